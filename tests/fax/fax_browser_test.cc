// The file browser over a fixture tree on the simulated PC: "..", directories and files in
// collating order (checked against Python's sort), roots without "..", the entry limit, a
// missing directory keeping the old one, and earlier picks marked again.
#include <gtest/gtest.h>

#include "fax/file_browser.h"
#include "tests/fax/shell_output.h"
#include "tests/manager/qserve_rig.h"

namespace {

using manager::testing::Client;
using manager::testing::QserveRig;
using platform::FarPtr;

// The name is the first 13 bytes of an entry, room for an 8.3 name and its terminating zero.
std::vector<std::string> Names(const std::vector<fax::ListEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(records::GetText(e, 0, 13));
  return out;
}

// Runs a body inside a client program on the simulated PC, with a DOS library whose buffer lies
// 80h paragraphs, 2,048 bytes, past the start of the image.
struct BrowseRig : QserveRig {
  template <class F>
  void Browse(F body) {
    RunClient([&](Client& c) {
      fax::DosLibrary dos(c.m, FarPtr{static_cast<uint16_t>(c.p.image_segment() + 0x80), 0});
      // Loaded before the body, so that every listing is built with the country settings in place.
      dos.LoadCountrySettings();
      body(dos);
    });
  }
};

TEST(FaxBrowser, DirectoriesThenFilesInCollatingOrder) {
  BrowseRig rig;
  // Written out of order, with names that tell orderings apart: B10 comes before B9 because
  // characters are compared, not numbers, and _U comes after ZED because the underscore lies above
  // Z.
  const char* files[] = {"ZED.TXT", "ALPHA.TXT", "MID.PB", "B10.TXT", "B9.TXT", "_U.TXT", "1ST.PCX"};
  for (const char* f : files) rig.Write(std::string("TREE\\") + f, "x");
  for (const char* d : {"SUBB", "SUBA", "A_DIR"}) rig.Write(std::string("TREE\\") + d + "\\KEEP.TXT", "x");
  std::vector<std::string> listed, root, books;
  // One vector serves all three calls; the check that the root has no ".." also shows that each
  // call replaces the old entries.
  rig.Browse([&](fax::DosLibrary& dos) {
    std::vector<fax::ListEntry> list;
    ASSERT_EQ(fax::BuildFileList(dos, "C:\\TREE\\*.*", fax::kBrowseSend, {}, 0, list), 0);
    listed = Names(list);
    ASSERT_EQ(fax::BuildFileList(dos, "C:\\*.*", fax::kBrowseSend, {}, 0, list), 0);
    root = Names(list);
    ASSERT_EQ(fax::BuildFileList(dos, "C:\\TREE\\*.*", fax::kBrowsePhonebooks, {}, 0, list), 0);
    books = Names(list);
  });
  // A failed ASSERT inside the lambda leaves only the lambda, so the list may still be empty here
  // and must be checked before it is indexed.
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed[0], "..");
  // Entry 0 is "..", entries 1 to 3 are the three directories and the seven files follow.
  std::vector<std::string> dirs(listed.begin() + 1, listed.begin() + 4);
  std::vector<std::string> rest(listed.begin() + 4, listed.end());
  auto python_sorted = [](const std::vector<std::string>& v) {
    std::string args;
    for (const auto& s : v) args += " '" + s + "'";
    std::string out = fax::testing::Output(
        "/usr/bin/python3 -c \"import sys; print(' '.join(sorted(sys.argv[1:], key=str.upper)))\"" + args);
    std::vector<std::string> names;
    size_t at = 0;
    // Splits at spaces and the final newline, skipping empty pieces; this works because none of
    // the fixture's names holds a space.
    while (at < out.size()) {
      size_t end = out.find_first_of(" \n", at);
      if (end == std::string::npos) end = out.size();
      if (end > at) names.push_back(out.substr(at, end - at));
      at = end + 1;
    }
    return names;
  };
  EXPECT_EQ(dirs, python_sorted({"SUBB", "SUBA", "A_DIR"}));
  EXPECT_EQ(rest, python_sorted(std::vector<std::string>(std::begin(files), std::end(files))));
  EXPECT_TRUE(std::find(root.begin(), root.end(), "..") == root.end());
  EXPECT_NE(std::find(root.begin(), root.end(), "TREE"), root.end());
  // The phonebook listing keeps every directory, so the user can still move about, but of the
  // seven files only MID.PB.
  EXPECT_EQ(books, (std::vector<std::string>{"..", "A_DIR", "SUBA", "SUBB", "MID.PB"}));
}

TEST(FaxBrowser, MoreThanTheLimitGivesOutOfMemoryAndAnEmptyList) {
  BrowseRig rig;
  // 1,422 files and ".." make 1,423 entries, the longest list that still succeeds; LAST.TXT below
  // is the one too many.
  for (int i = 0; i < 1422; ++i) rig.Write("MANY\\F" + std::to_string(i) + ".TXT", "x");
  rig.Browse([&](fax::DosLibrary& dos) {
    std::vector<fax::ListEntry> list;
    EXPECT_EQ(fax::BuildFileList(dos, "C:\\MANY\\*.*", fax::kBrowseSend, {}, 0, list), 0);
    EXPECT_EQ(list.size(), 1423u);  // with ".."
  });
  rig.Write("MANY\\LAST.TXT", "x");
  rig.Browse([&](fax::DosLibrary& dos) {
    std::vector<fax::ListEntry> list;
    EXPECT_EQ(fax::BuildFileList(dos, "C:\\MANY\\*.*", fax::kBrowseSend, {}, 0, list), fax::kErrOutOfMemory);
    // On overflow the caller gets no partial list, only the error.
    EXPECT_TRUE(list.empty());
  });
}

TEST(FaxBrowser, AMissingDirectoryKeepsTheOldAndPicksAreMarkedAgain) {
  BrowseRig rig;
  rig.Write("WORK\\A.TXT", "x");
  rig.Write("WORK\\B.TXT", "x");
  rig.Write("WORK\\SUB\\C.TXT", "x");
  rig.Browse([&](fax::DosLibrary& dos) {
    int error = 0;
    // A directory that does not exist returns the old pattern with DOS error 3, path not found.
    // The next call succeeds and must set the error back to 0.
    EXPECT_EQ(fax::ChangedPattern(dos, "C:\\WORK\\*.*", "NOWHERE", error), "C:\\WORK\\*.*");
    EXPECT_EQ(error, 3);
    EXPECT_EQ(fax::ChangedPattern(dos, "C:\\WORK\\*.*", "SUB", error), "C:\\WORK\\SUB\\*.*");
    EXPECT_EQ(error, 0);
    // A full path replaces the directory and the file pattern together, whereas the bare name SUB
    // above kept *.*.
    EXPECT_EQ(fax::ChangedPattern(dos, "C:\\WORK\\SUB\\*.*", "C:\\WORK\\*.TXT", error), "C:\\WORK\\*.TXT");
    fax::SendState s;
    // The pick is written through this view straight into s.files, so file_count has to be set by
    // hand before the listing can match it.
    auto pick = fax::Selected(s.files, 0);
    records::PutText(pick, fax::sel::kName, 13, "B.TXT");
    records::PutText(pick, fax::sel::kDirectory, 79, "C:\\WORK\\");
    s.file_count = 1;
    std::vector<fax::ListEntry> list;
    ASSERT_EQ(fax::BuildFileList(dos, "C:\\WORK\\*.*", fax::kBrowseSend, s.files, s.file_count, list), 0);
    ASSERT_EQ(Names(list), (std::vector<std::string>{"..", "SUB", "A.TXT", "B.TXT"}));
    // FFh marks a file that is not picked; B.TXT instead carries 0, the index of its pick. The
    // ASSERT on the names above makes these positions certain.
    EXPECT_EQ(list[2][fax::file_entry::kOrder], 0xFF);
    EXPECT_EQ(list[3][fax::file_entry::kOrder], 0);
    EXPECT_EQ(records::GetU32(list[3], fax::file_entry::kSize), 1u);
  });
}

}  // namespace
