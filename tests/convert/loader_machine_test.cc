// The loader inside a host program: loading, reusing, replacing and unloading overlays in one
// process, the callbacks, the service hook and the room behind the argument list.
#include "convert/loader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dos/process.h"
#include "tests/convert/fixture.h"
#include "tests/convert/test_overlay.h"

namespace convert_test {
namespace {

namespace fs = std::filesystem;
using convert::FarPtr;
using convert::LoadResult;
using platform::Regs;

constexpr uint16_t kHostImage = 0x100;
constexpr uint16_t kRequestAt = 0x400, kRequestBytes = 0x200;
constexpr uint16_t kScratchAt = 0x600;
constexpr uint16_t kStackTop = 0x1000;
constexpr int kOptionSlots = 2 + convert::kSpareSlots;

TEST(Loader, LoadsReusesReplacesAndUnloads) {
  ConvertPc t;
  t.root.Write("A.OVL", ElfFixture(0x40));
  t.root.Write("B.OVL", ElfFixture(0x80));
  t.root.Write("HOST.EXE", "MZ");
  t.pc->dos().RegisterOverlay("a.ovl", &TestOverlayEntry);
  t.pc->dos().RegisterOverlay("b.ovl", &OtherOverlayEntry);
  bool ran = false;
  t.pc->RegisterProgram({"HOST.EXE", kHostImage, [&](platform::dos::Process& p) -> uint16_t {
    ran = true;
    platform::Machine& m = p.machine();
    uint16_t ds = p.image_segment();
    convert::OverlayLoader loader;
    EXPECT_TRUE(convert::InitOverlayLoader(loader, m, p.thunks(), FarPtr{ds, kScratchAt},
                                           convert::kLoaderScratchBytes));
    std::vector<uint16_t> hook_answers;
    FarPtr progress = convert::InstallProgressCallback(m, p.thunks(), [&](uint16_t) {
      hook_answers.push_back(convert::CallServiceHook(loader, m));
      return uint16_t{0};
    });
    uint16_t load_seg = static_cast<uint16_t>(ds + kHostImage);
    uint16_t arena_end = static_cast<uint16_t>(m.mem().Read16(FarPtr{p.psp(), 2}) - 1);
    FarPtr sentinel;
    auto load = [&](const std::string& name, std::vector<std::string> options) {
      convert::OverlayRequestText text{name, "C:\\", "C:\\IN.PRN", "C:\\OUT.DCX", options};
      FarPtr req = convert::BuildOverlayRequest(m, FarPtr{ds, kRequestAt}, kRequestBytes, text,
                                                kOptionSlots);
      EXPECT_FALSE(req.IsNull());
      // The word behind the last slot must survive whatever the overlay appends.
      sentinel = req + uint16_t((convert::kFixedSlots + kOptionSlots) * convert::kSlotBytes);
      uint16_t saved = m.mem().Read16(sentinel);
      convert::LoadRequest r;
      r.request = req;
      r.load_segment = load_seg;
      r.arena_end = arena_end;
      r.progress = progress;
      r.host.ds = ds;
      r.host.ss = ds;
      r.host.sp = kStackTop;
      LoadResult res = convert::LoadOverlay(loader, m, r);
      EXPECT_EQ(m.mem().Read16(sentinel), saved) << name;
      return res;
    };

    // First load: slots rewritten and appended, a hook registered and left behind.
    LoadResult a = load("a.ovl", {"rewrite", "hook=keep"});
    TestOverlaySeen& seen = LastSeen();
    EXPECT_EQ(a.status, 0);
    EXPECT_FALSE(a.message.has_value());
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.args, (std::vector<std::string>{"a.ovl", "C:\\", "C:\\IN.PRN", "C:\\OUT.DCX"}));
    EXPECT_TRUE(seen.spare_slots_empty);
    EXPECT_EQ(seen.arena_start, load_seg + 0x40);
    EXPECT_EQ(seen.arena_end, arena_end);
    EXPECT_EQ(seen.service_register, 0);
    EXPECT_EQ(seen.service_other, convert::kServiceUnknown);
    EXPECT_FALSE(hook_answers.empty());
    EXPECT_EQ(hook_answers.empty() ? 0 : hook_answers.front(), 1);  // answered while it ran
    EXPECT_EQ(loader.hook.seg, 0);       // and was cleared when it returned
    EXPECT_EQ(convert::CallServiceHook(loader, m), 0);

    // Same name: called again without opening the file.
    fs::remove(t.root.C("A.OVL"));
    hook_answers.clear();
    LoadResult again = load("a.ovl", {"hook=remove", "status=8014", "msg=Wrong_format."});
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(again.status, 0x8014);
    EXPECT_EQ(again.message, "Wrong format.");
    EXPECT_EQ(hook_answers, std::vector<uint16_t>(4, 0));  // removed by the overlay itself

    // Another name loads over it; the first message was copied before.
    LoadResult b = load("b.ovl", {});
    EXPECT_EQ(b.status, 0x8014);
    EXPECT_EQ(b.message, "Other overlay.");
    EXPECT_EQ(again.message, "Wrong format.");
    std::string image(0x80 * 16, '\0');
    m.mem().Read(FarPtr{load_seg, 0}, std::span(reinterpret_cast<uint8_t*>(image.data()), image.size()));
    EXPECT_EQ(image.find("Wrong format."), std::string::npos);

    // The first one is gone: a request loads it from the file, which is missing now, and
    // after the failure nothing counts as loaded.
    LoadResult gone = load("a.ovl", {});
    EXPECT_EQ(gone.status, 0x0C00);
    EXPECT_TRUE(loader.loaded_name.empty());
    EXPECT_EQ(seen.calls, 2);

    t.root.Write("A.OVL", ElfFixture(0x40));
    EXPECT_EQ(load("a.ovl", {}).status, 0);
    EXPECT_EQ(seen.calls, 3);
    convert::UnloadOverlay(loader);
    fs::remove(t.root.C("A.OVL"));
    EXPECT_EQ(load("a.ovl", {}).status, 0x0C00);
    EXPECT_EQ(seen.calls, 3);
    return 0;
  }});
  EXPECT_EQ(t.Run("HOST"), 0);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(t.pc->machine().faults().empty());
}

}  // namespace
}  // namespace convert_test
