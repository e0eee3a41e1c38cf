// QSERVE's state: the resident control block, the configuration it took from QSERVE.CFG, the
// data segment in simulated memory (conventional, or QSERVE's four EMS pages) that holds the
// blocks CAS hands out and the file layer's buffers, and the engine's shared state.
// Every QSERVE module works on one Qserve; this header calls nothing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "manager/dos_files.h"
#include "manager/engine.h"
#include "records/task_control.h"

namespace manager {

constexpr const char* kVersionText = "1.42";

// Layout of the data segment. Everything a CAS client can be handed or DOS reads into lives
// here, so that with EMS it is really in QSERVE's pages.
namespace data {
constexpr uint16_t kScratch = 0x0000;              // file layer: paths, DTA, I/O chunk
constexpr uint16_t kExternalData = 0x0A00;         // 150 bytes
constexpr uint16_t kExternalDataSize = 150;
constexpr uint16_t kHardwareStatus = 0x0B00;       // 96 bytes kept
constexpr uint16_t kHardwareStatusKept = 96;
constexpr uint16_t kEventStatus = 0x0C00;          // 511: engine header + current record
constexpr uint16_t kEventStatusSize = 511;
constexpr uint16_t kConsoleLine = 0x0E00;            // 131: max, count, 128 characters, CR, LF
constexpr uint16_t kEngineStateWord = 0x0EA0;        // 2: EngineState as INT 68h sees it
constexpr uint16_t kBoardCommand = 0x0F00;           // 256: board request and reply
constexpr uint16_t kSize = 0x1000;
static_assert(kScratch + DosFiles::kScratchSize <= kExternalData);
static_assert(kConsoleLine + 131 <= kBoardCommand && kBoardCommand + 0x100 <= kSize);
}  // namespace data

constexpr int kQueues = 3;
constexpr int kFindSlots = 10;

struct FindContext {
  uint16_t psp = 0;
  uint16_t int23_offset = 0;
  uint8_t queue = 0xFF;   // FFh = free
  uint8_t direction = 0;
  uint16_t filter = 0xFFFF;
  int32_t position = -1;  // -1 not started, 0 end of list
  uint8_t age = 0;
};

struct QueueCounters {
  std::array<uint16_t, kQueues> changes{};
  std::array<uint16_t, kQueues> events{};
  uint16_t received_files = 0;
  uint16_t received_faxes = 0;
  uint16_t received_transfers = 0;
  uint16_t completed_sends = 0;
  uint16_t failed_sends = 0;
  uint16_t rings = 0;
  uint16_t second_answer = 0;
};

// The resident control block and the context kept around each run and CAS call.
struct Resident {
  uint8_t busy = 1;        // engine step or installation in progress
  uint8_t disk_busy = 0;   // a BIOS disk call is in progress (kept apart from busy)
  uint8_t in_cas = 0;
  int64_t countdown = 7;   // 40 bits signed in the original; due when negative
  uint8_t wake_counter = 0;
  uint8_t trace = 0;
  uint8_t flags = 0;       // bit 0 in EMS, bit 1 map saved, bit 2 pages mapped, bit 7 no EMS
  int16_t critical_countdown = -1;
  int16_t pending = 0;
  FarPtr indos;
  FarPtr dos_critical;
  uint16_t psp = 0;
  uint16_t code_segment = 0;  // the resident handlers' segment
  uint16_t ems_frame = 0, ems_handle = 0;
  bool int28_hooked = true;
  bool keyboard_idling = false;
  // Old vectors: INT 13h, 1Ch, 21h, 2Fh, 28h (the handlers' chaining targets) and the
  // handlers themselves.
  std::array<FarPtr, 5> old_vectors{};
  std::array<FarPtr, 5> handlers{};
  FarPtr int24_handler;
  FarPtr int23_working;
  // Context of the interrupted program during a run or a call.
  uint16_t caller_psp = 0;
  FarPtr caller_dta, caller_int23, caller_int24, saved_int21;
  uint8_t break_seen = 0;
  uint8_t multiplex = 0xCB;
};
constexpr uint8_t kInEms = 0x01, kMapSaved = 0x02, kPagesMapped = 0x04, kNoEms = 0x80;
enum VectorSlot { kV13 = 0, kV1C = 1, kV21 = 2, kV2F = 3, kV28 = 4 };
constexpr uint8_t kVectorNumbers[5] = {0x13, 0x1C, 0x21, 0x2F, 0x28};

// The settings QSERVE keeps from QSERVE.CFG.
struct Settings {
  std::string fax_dir = "C:\\FAX\\";
  std::array<std::string, kQueues> queue_dirs{"C:\\FAX\\QUEUE\\", "C:\\FAX\\QUEUE\\",
                                              "C:\\FAX\\QUEUE\\"};
  std::string history_path = "C:\\FAX\\HISTORY.TXT";
  std::string errors_path = "C:\\FAX\\QSERVE.ERR";
  std::string sender_name;
  std::string logo_name;
  bool history_on = true;
  bool keep_name = false;  // +704 = 0
  bool retries_on = false; // +704 = 0 too
  bool beeps_on = false;   // +570
  uint8_t retries = 0;
  uint8_t board_type = 0;
  uint16_t log_limit = 0;
  std::array<uint8_t, 768> raw{};  // the record, for the engine's settings
};

// QSERVE.ERR's index tables: 7 pairs of offset and length arrays.
struct MessageIndex {
  static constexpr int kTables = 7;
  static constexpr int kSizes[kTables] = {8, 37, 13, 12, 32, 10, 3};
  std::array<std::array<uint16_t, 37>, kTables> offsets{};
  std::array<std::array<uint16_t, 37>, kTables> lengths{};
};

// What the console line read holds between two handle reads of the console.
struct ConsoleLine {
  std::array<uint8_t, 131> bytes{};
  uint16_t size = 0, taken = 0;
};

struct Qserve {
  explicit Qserve(Machine& m) : machine(m), files(m) {}
  Machine& machine;
  DosFiles files;
  Settings settings;
  Resident res;
  EngineState engine;
  QueueCounters counters;
  std::array<FindContext, kFindSlots> finds{};
  uint8_t finds_handed_out = 0;
  std::array<bool, kQueues> rebuilt{};
  std::array<int, kQueues> index_handle{-1, -1, -1};
  std::array<uint32_t, kQueues> index_records{};  // records the open index can hold (walk bound)
  bool progress_dots = false;
  uint16_t previous_handle = 0;
  MessageIndex messages;
  ConsoleLine console;
  int driver_handle = -1;
  std::unique_ptr<BoardChannel> board;
  FarPtr block_buffer;        // the engine's 2 KB block buffer in conventional memory
  uint8_t pool_capacity = 0;  // free page blocks the board reported at install
  uint8_t dos_major = 3, dos_minor = 30;
  uint16_t data_segment = 0;  // conventional copy, or the EMS frame once moved
  // A test hook standing in for the engine: called by EngineRun.
  std::function<void(Qserve&)> engine_hook;

  FarPtr Data(uint16_t off) const { return FarPtr{data_segment, off}; }
  void UseDataSegment(uint16_t seg) {
    data_segment = seg;
    files.SetScratch(Data(data::kScratch));
  }
};

}  // namespace manager
