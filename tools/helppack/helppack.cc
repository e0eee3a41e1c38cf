// Build-time tool: packs FAX's help text into the help files of both board models, or one
// program's help text into one file.
//   helppack <source.txt> <output folder>
//   helppack --one <source.txt> <output file>   (topics and pages only, no @file lines)
// The source: "@file NAME" starts one of the four files (general, onhelp, keys, errors),
// "@topic N" a topic, "@page" a further page of it; "@full " and "@faxonly " before a line
// keep it for that model only, and "{MANAGER}" names the manager as the model does. Each file
// is an index of 205 entries {topic id (16 bits), offset (32 bits)} - a further page has
// topic id -2 - followed by pages of at most 14 lines of at most 52 characters, each ending in
// a line feed and padded to 14 lines. A source that does not fit fails the build.
#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 205, kLines = 14, kWidth = 52;
constexpr int16_t kContinued = -2, kUnused = -1;

struct Page {
  int16_t topic;
  std::vector<std::string> lines;
};

bool Pack(const std::vector<Page>& pages, const std::string& path, std::string& error) {
  if (pages.size() > size_t(kEntries)) {
    error = "more than 205 pages";
    return false;
  }
  std::vector<uint8_t> out(kEntries * 6, 0);
  for (int i = 0; i < kEntries; ++i) {
    out[i * 6] = static_cast<uint8_t>(kUnused);
    out[i * 6 + 1] = static_cast<uint8_t>(kUnused >> 8);
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    uint32_t offset = static_cast<uint32_t>(out.size());
    uint16_t topic = static_cast<uint16_t>(pages[i].topic);
    uint8_t* e = out.data() + i * 6;
    e[0] = static_cast<uint8_t>(topic);
    e[1] = static_cast<uint8_t>(topic >> 8);
    for (int b = 0; b < 4; ++b) e[2 + b] = static_cast<uint8_t>(offset >> (8 * b));
    for (int l = 0; l < kLines; ++l) {
      std::string line = l < int(pages[i].lines.size()) ? pages[i].lines[l] : "";
      out.insert(out.end(), line.begin(), line.end());
      out.push_back('\n');
    }
  }
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!f) error = "cannot write " + path;
  return static_cast<bool>(f);
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// One file from a source of @topic and @page sections.
int PackOne(const char* source, const std::string& output) {
  std::ifstream in(source);
  if (!in) {
    std::cerr << "helppack: cannot read " << source << "\n";
    return 1;
  }
  std::vector<Page> pages;
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("#", 0) == 0) continue;
    std::string why;
    if (line.rfind("@topic ", 0) == 0) {
      int topic = std::stoi(line.substr(7));
      if (topic < 0 || topic >= kEntries) why = "topic outside 0-204";
      else pages.push_back({static_cast<int16_t>(topic), {}});
    } else if (line == "@page") {
      if (pages.empty()) why = "@page before @topic";
      else pages.push_back({kContinued, {}});
    } else if (pages.empty()) {
      if (!line.empty()) why = "text before @topic";
    } else if (line.size() > size_t(kWidth)) {
      why = "line longer than 52 characters";
    } else {
      pages.back().lines.push_back(line);
      if (pages.back().lines.size() > size_t(kLines)) why = "page longer than 14 lines";
    }
    if (!why.empty()) {
      std::cerr << source << ":" << line_no << ": " << why << "\n";
      return 1;
    }
  }
  for (Page& p : pages)
    while (!p.lines.empty() && p.lines.back().empty()) p.lines.pop_back();
  std::string error;
  if (!Pack(pages, output, error)) {
    std::cerr << "helppack: " << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--one") return PackOne(argv[2], argv[3]);
  if (argc != 3) {
    std::cerr << "usage: helppack <source.txt> <output folder>\n";
    return 2;
  }
  const std::map<std::string, int> kFiles = {{"general", 0}, {"onhelp", 1}, {"keys", 2}, {"errors", 3}};
  const char* kNames[2][4] = {{"MA.HLP", "MAHELP.HLP", "MAKEYS.HLP", "MAERR.HLP"},
                              {"C1MA.HLP", "C1MAHELP.HLP", "C1MAKEYS.HLP", "C1MAERR.HLP"}};
  for (int model = 0; model < 2; ++model) {
    std::ifstream in(argv[1]);
    if (!in) {
      std::cerr << "helppack: cannot read " << argv[1] << "\n";
      return 1;
    }
    std::array<std::vector<Page>, 4> files;
    int file = -1;
    std::string line;
    int line_no = 0;
    auto fail = [&](const std::string& why) {
      std::cerr << argv[1] << ":" << line_no << ": " << why << "\n";
      return 1;
    };
    while (std::getline(in, line)) {
      ++line_no;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("#", 0) == 0) continue;
      if (line.rfind("@full ", 0) == 0) {
        if (model != 0) continue;
        line.erase(0, 6);
      } else if (line.rfind("@faxonly ", 0) == 0) {
        if (model != 1) continue;
        line.erase(0, 9);
      }
      if (line.rfind("@file ", 0) == 0) {
        auto it = kFiles.find(line.substr(6));
        if (it == kFiles.end()) return fail("unknown file");
        file = it->second;
        continue;
      }
      if (file < 0) {
        if (line.empty()) continue;
        return fail("text before @file");
      }
      std::vector<Page>& pages = files[file];
      if (line.rfind("@topic ", 0) == 0) {
        int topic = std::stoi(line.substr(7));
        if (topic < 0 || topic >= kEntries) return fail("topic outside 0-204");
        pages.push_back({static_cast<int16_t>(topic), {}});
        continue;
      }
      if (line == "@page") {
        if (pages.empty()) return fail("@page before @topic");
        pages.push_back({kContinued, {}});
        continue;
      }
      if (pages.empty()) {
        if (line.empty()) continue;
        return fail("text before @topic");
      }
      line = Replace(line, "{MANAGER}", model == 0 ? "QSERVE" : "DATALINK");
      if (line.size() > size_t(kWidth)) return fail("line longer than 52 characters");
      pages.back().lines.push_back(line);
      if (pages.back().lines.size() > size_t(kLines)) return fail("page longer than 14 lines");
    }
    for (int f = 0; f < 4; ++f) {
      // Blank lines at the end of a page are the source's spacing.
      for (Page& p : files[f])
        while (!p.lines.empty() && p.lines.back().empty()) p.lines.pop_back();
      std::string error;
      if (!Pack(files[f], std::string(argv[2]) + "/" + kNames[model][f], error)) {
        std::cerr << "helppack: " << kNames[model][f] << ": " << error << "\n";
        return 1;
      }
    }
  }
  return 0;
}
