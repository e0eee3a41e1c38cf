// The conversion job driver and the progress bridge.
#include <memory>
#include <utility>

#include "overlays/laser/fonts/font.h"
#include "overlays/laser/fonts/soft_font.h"
#include "overlays/laser/fonts/width_table.h"
#include "overlays/laser/lzr.h"
#include "overlays/laser/macro.h"
#include "overlays/laser/menu.h"
#include "overlays/laser/messages.h"
#include "overlays/laser/page.h"
#include "overlays/laser/reader.h"
#include "overlays/laser/writer.h"

namespace lzr {

namespace {

constexpr uint16_t kDefaultInterval = 16;
constexpr uint32_t kBytesPerStep = 12500;
constexpr uint16_t kReportsPerPage = 5;
constexpr uint32_t kHpglBytes = 384;
constexpr uint16_t kMaxPages = 99;
constexpr uint16_t kExitTooManyPages = 119;
// The heap block each object's record takes, so that a full arena fails where it would.
constexpr uint16_t kRecordBytes = 64;

// What the bridge keeps from one call to the next: the loader reuses a loaded overlay.
struct BridgeMemory {
  // Above kMaxPages, so the first call of all goes through the branch for a changed page.
  uint16_t last_page = 999;
  uint16_t same_page_calls = 0;
};
BridgeMemory& Memory() {
  static BridgeMemory m;
  return m;
}

struct Bridge {
  Job& job;
  const EntryFlags& f;
  uint8_t invalid_reports = 0, hpgl_reports = 0;
  uint16_t traced_page = 0;
  uint16_t forced = 0;

  // One progress call: takes a pending report code, works out percent and page, and passes them to
  // the host. False tells the caller to end the job.
  bool Call() {
    uint16_t& w7 = job.fax[kFaxCode];
    BridgeMemory& mem = Memory();
    if (w7 >= kFirstInvalidTokenCode) {
      uint16_t code = w7;
      w7 = 0;
      if (f.trace) job.host.Print("Invalid token code" + Field5(code) + "\r\n");
      // The count starts again at each new page, so it takes five reports on one page to stop the
      // job. With override_errors set nothing is counted.
      if (!f.override_errors && ++invalid_reports >= kReportsPerPage) return Stop(kExitNotPcl);
    } else if (w7 & kFaxHpglReport) {
      uint16_t code = w7;
      w7 = 0;
      if (f.trace) job.host.Print("LZR-GL command code" + Field5(code) + "\r\n");
      ++hpgl_reports;
      // This count is not reset by a new page: the third report of the job stops it, or any report
      // once 384 bytes have been consumed.
      if (!f.override_errors && (hpgl_reports >= 3 || job.Consumed() >= kHpglBytes))
        return Stop(kExitHpgl);
    }
    uint32_t length = job.Length();
    // Longer inputs are reported less often: 1,000,000 bytes give an interval of 80 steps, and
    // anything below 212,500 bytes keeps 16.
    job.fax[kFaxInterval] = uint16_t(std::max<uint32_t>(length / kBytesPerStep, kDefaultInterval));
    uint32_t consumed = std::min(job.Consumed(), length);
    // Below 65536 the product fits 32 bits, so multiplying first keeps the precision. Longer
    // inputs divide the length first: 50,000 of 100,000 is 50,000 / 1000 = 50.
    uint32_t percent = length < 65536 ? consumed * 100 / length : consumed / (length / 100);
    if (percent > 100) percent = 100;
    uint16_t page = job.fax[kFaxPages];
    if (page != mem.last_page) {
      mem.last_page = page;
      mem.same_page_calls = 0;
      invalid_reports = 0;
    } else if (mem.same_page_calls < 3) {
      // The call that first sees a count of 4 and the next three report page 4; from the fifth on
      // the bridge reports page 5, as work on it must have begun.
      ++mem.same_page_calls;
    } else {
      page = uint16_t(page + 1);
      if (f.trace && traced_page != page) {
        traced_page = page;
        job.host.Print("Begin page" + Field5(page) + "\r\n");
      }
    }
    // This tests the raised number too, so a job can stop here while its page count is still 99.
    if (page > kMaxPages) return Stop(kExitTooManyPages);
    // Percent goes in the high byte and page in the low: 50 percent on page 3 is 0x3203. The host
    // answers true to stop.
    bool stop = job.host.progress && job.host.progress(uint16_t((percent << 8) | (page & 0xFF)));
    return !stop;
  }
  // The first stop code is kept; KMTfaxProcess lets it replace the job's own exit code.
  bool Stop(uint16_t code) {
    if (forced == 0) forced = code;
    return false;
  }
};

// The object itself lives on the C++ heap; the arena block just takes up its share and must be
// freed by the caller through `record`. When the block cannot be had, the exit code is set and the
// null result ends the chain of construction.
template <class T, class... Args>
std::unique_ptr<T> Make(Job& job, uint16_t code, FarPtr& record, Args&&... args) {
  record = job.host.MemAlloc(kRecordBytes);
  if (record.IsNull()) {
    job.SetExit(code);
    return nullptr;
  }
  return std::make_unique<T>(job, std::forward<Args>(args)...);
}

// The ServiceHook comes in without a job, so it finds the page here. The pointer is set for the
// step loop and the last callback, and cleared before the Page is destroyed.
Page*& CurrentPage() {
  static Page* page = nullptr;
  return page;
}

}  // namespace

int EMSremapCurrent() { return CurrentPage() ? CurrentPage()->EMSremap() : 1; }

// Shares `count` with the step loop in KMTfaxProcess. With an interval of 16 the 17th step makes
// the call; false means stop.
bool Job::CountStep() {
  if (++count <= fax[kFaxInterval]) return true;
  count = 0;
  return callback ? callback() : true;
}

JobResult KMTfaxProcess(Host& host, const std::vector<std::string>& argv, const EntryFlags& f) {
  Job job(host);
  job.trace = f.trace;
  job.fax[kFaxInterval] = kDefaultInterval;
  job.gbuffer = host.MemAlloc(kGBufferBytes);
  if (!job.gbuffer.IsNull()) host.mem().Fill(job.gbuffer.Linear(), 0, kGBufferBytes);
  Bridge bridge{job, f};
  // The callback refers to the local bridge, so it must not outlive this function.
  job.callback = [&bridge] { return bridge.Call(); };

  FarPtr rec_menu, rec_reader, rec_writer, rec_page, rec_mac, rec_wid, rec_sft, rec_font;
  std::unique_ptr<Menu> mnu = Make<Menu>(job, 10, rec_menu);
  std::unique_ptr<Reader> red;
  std::unique_ptr<Writer> wrt;
  std::unique_ptr<Page> pag;
  std::unique_ptr<Macro> mac;
  std::unique_ptr<WidthTable> wid;
  std::unique_ptr<SoftFont> sft;
  std::unique_ptr<Font> fnt;
  job.mnu = mnu.get();
  if (mnu && job.gbuffer.IsNull()) job.SetExit(10);
  if (mnu && job.exit_code == 0 && !mnu->StartUp(argv)) job.SetExit(1);
  if (mnu && job.exit_code == 0) {
    red = Make<Reader>(job, 11, rec_reader);
    job.red = red.get();
    if (red && red->usable()) {
      wrt = Make<Writer>(job, 12, rec_writer);
      job.wrt = wrt.get();
      if (wrt && wrt->usable()) {
        pag = Make<Page>(job, 13, rec_page);
        job.pag = pag.get();
        if (pag && pag->usable() && job.exit_code == 0) {
          // The font modules set the page's motion index unless ESC &k#H locked it.
          MotionIndex hmi{&pag->cur.hmi, &pag->flags};
          static_assert(MotionIndex::kLocked == kPageHmiLocked);
          mac = Make<Macro>(job, 17, rec_mac);
          job.mac = mac.get();
          if (mac) wid = Make<WidthTable>(job, 16, rec_wid, hmi);
          job.wid = wid.get();
          if (wid) sft = Make<SoftFont>(job, 14, rec_sft, hmi);
          job.sft = sft.get();
          if (sft && !sft->usable()) job.SetExit(14);
          if (sft) fnt = Make<Font>(job, 15, rec_font, hmi);
          job.fnt = fnt.get();
          if (fnt && fnt->status() != 0) fnt->Error();
        }
      }
    }
  }
  // Each object is made only after the one before it, so a non-null fnt means that all the others
  // exist.
  if (fnt && job.exit_code == 0) {
    CurrentPage() = pag.get();
    // The step loop.
    for (int r = red->Step(); r == 1; r = red->Step()) {
      if (job.exit_code != 0) {
        // A job that fails still puts out a page with marks on it, and even an unmarked one when
        // no page has gone out yet.
        if (pag->marked() || wrt->pages() == 0) wrt->PageOut(true);
        break;
      }
      ++job.fax[kFaxSteps];
      if (++job.count > job.fax[kFaxInterval]) {
        if (!job.callback()) {
          job.SetExit(3);
          break;
        }
        job.count = 0;
      }
    }
    // A last report after the loop. Its answer is dropped, but a stop inside it still sets
    // bridge.forced, which is read below.
    job.callback();
    CurrentPage() = nullptr;
  }
  // A stop the bridge asked for wins over what the job did after it.
  if (bridge.forced != 0) job.exit_code = bridge.forced;
  uint16_t pages = job.fax[kFaxPages];
  // Read now, because the flags go with the Page in the tear-down.
  uint16_t medium = pag ? uint16_t(pag->flags & (kPageEms | kPageXms | kPageUmb | kPageHma)) : 0;
  if (red && red->invalid_tokens() != 0 && job.exit_code == 0) job.exit_code = 2;
  // Tear-down in reverse order; the Writer deletes its file on failure. A job that stopped
  // inside a macro still reads its file: the input closes first, so that the Macro can
  // delete it.
  if (red) red->CloseInput();
  fnt.reset();
  job.fnt = nullptr;
  sft.reset();
  job.sft = nullptr;
  wid.reset();
  job.wid = nullptr;
  mac.reset();
  job.mac = nullptr;
  pag.reset();
  job.pag = nullptr;
  wrt.reset();
  red.reset();
  for (FarPtr p : {rec_font, rec_sft, rec_wid, rec_mac, rec_page, rec_writer, rec_reader})
    host.MemFree(p);
  JobResult result;
  // KMTfaxData words 8-9: the file the last file operation concerned.
  if (mnu) result.name = mnu->current_file;
  mnu.reset();
  host.MemFree(rec_menu);
  host.MemFree(job.gbuffer);
  result.exit_code = job.exit_code;
  result.word7 = job.fax[kFaxCode];
  result.pages = pages;
  result.medium = medium;
  return result;
}

}  // namespace lzr
