// The task control file (TASK.TCF and every event's HHHH0000.TSK/.RCV/.LOG), its 128-byte file
// records, the group control file, the CAS 15h single-file block, and the 17-byte queue
// index records of TASK.Q, RECV.Q and LOG.Q. FAX and HOTSEND write control files, QSERVE
// checks and keeps them. Built on records/field.h only.
//
// The header and file records carry bytes no field names, and programs update single fields
// in place, so they are handled as byte arrays with the offsets below (GetU16/PutU16...).
// The two 17-byte index records are full records (ParseRecord / SerializeRecord).
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "records/field.h"

namespace records {

// --- ControlFileHeader, 383 bytes
namespace tcf {
inline constexpr size_t kHeaderSize = 383;
inline constexpr size_t kEventType = 0;        // 8: 0 send, 1 receive, 2 polled send, 3 polling receive, 4 group send, 5 group poll
inline constexpr size_t kTransferType = 1;     // 8: 0 fine, 1 standard, 2 file transfer, 3 (type 3 only)
inline constexpr size_t kStatus = 2;           // 16 signed
inline constexpr size_t kTime = 4;             // 16 DOS time
inline constexpr size_t kDate = 6;             // 16 DOS date
inline constexpr size_t kFileCount = 8;        // 16 signed
inline constexpr size_t kRecordOffset = 10;    // 16
inline constexpr size_t kPhone = 12;           // 47: phone, or the group file name (types 4, 5)
inline constexpr size_t kPhoneWidth = 47;
inline constexpr size_t kAppTag = 59;          // 64
inline constexpr size_t kConnectSeconds = 124; // 8
inline constexpr size_t kConnectMinutes = 125; // 8
inline constexpr size_t kConnectHours = 126;   // 8
inline constexpr size_t kTotalPages = 127;     // 32
inline constexpr size_t kPagesDone = 131;      // 32
inline constexpr size_t kFilesDone = 135;      // 16
inline constexpr size_t kCoverFlag = 137;      // 8
inline constexpr size_t kBoardStatus = 138;    // 16
inline constexpr size_t kDeleteAfterSend = 140;  // 8: 0 keep, 1 after a successful send, 2 after any send
inline constexpr size_t kEngineWord = 141;     // 16
inline constexpr size_t kRetryCount = 144;     // 8 signed
inline constexpr size_t kCoverStatus = 216;    // 8
inline constexpr size_t kRemoteId = 218;       // 21
inline constexpr size_t kRemoteIdWidth = 21;
inline constexpr size_t kDestName = 239;       // 32
inline constexpr size_t kSenderName = 271;     // 32
inline constexpr size_t kNameWidth = 32;
inline constexpr size_t kLogoPath = 303;       // 80
inline constexpr size_t kLogoWidth = 80;
inline constexpr size_t kPrefixSize = 137;     // the part the date and time functions rewrite
static_assert(kLogoPath + kLogoWidth == kHeaderSize);
static_assert(kDestName + kNameWidth == kSenderName && kRemoteId + kRemoteIdWidth == kDestName);

// --- FileTransferRecord, 128 bytes
inline constexpr size_t kRecordSize = 128;
inline constexpr size_t kFileType = 0;         // 8: 0 text, 1 PCX, 2 DCX
inline constexpr size_t kTextSize = 1;         // 8: 1 compressed
inline constexpr size_t kFileStatus = 2;       // 8: 0 untouched, 1 opened, 2 moved, 3 deleted, 4 not received
inline constexpr size_t kBytesDone = 3;        // 32
inline constexpr size_t kFileSize = 7;         // 32
inline constexpr size_t kFilePagesDone = 11;   // 16
inline constexpr size_t kFilePages = 13;       // 16
inline constexpr size_t kPath = 15;            // 80
inline constexpr size_t kPathWidth = 80;
inline constexpr size_t kPageEighths = 95;     // 8
inline constexpr size_t kPageInches = 96;      // 8 signed: 0 = 11, -1 = no length
inline constexpr size_t kFileTime = 97;        // 32: DOS time low, date high
static_assert(kFileTime + 4 <= kRecordSize && kPath + kPathWidth == kPageEighths);

// --- GroupRecord, 128 bytes
inline constexpr size_t kGroupRecordSize = 128;
inline constexpr size_t kGroupTransferType = 0;  // 8
inline constexpr size_t kGroupStatus = 1;        // 16
inline constexpr size_t kGroupPhone = 3;         // 47
inline constexpr size_t kGroupName = 50;         // 32
inline constexpr size_t kGroupWord = 82;         // 16
static_assert(kGroupWord + 2 <= kGroupRecordSize && kGroupPhone + kPhoneWidth == kGroupName);

// --- SingleFileBlock (CAS 15h)
inline constexpr size_t kSfTransferType = 0;   // 8
inline constexpr size_t kSfTextSize = 1;       // 8
inline constexpr size_t kSfTime = 2;           // 16
inline constexpr size_t kSfDate = 4;           // 16
inline constexpr size_t kSfDestName = 6;       // 32
inline constexpr size_t kSfPath = 38;          // 80
inline constexpr size_t kSfPhone = 118;        // 47
inline constexpr size_t kSfAppTag = 165;       // 64
inline constexpr size_t kSfCoverFlag = 230;    // 8
inline constexpr size_t kSfCoverText = 254;    // ASCIIZ
static_assert(kSfDestName + 32 == kSfPath && kSfPath + 80 == kSfPhone && kSfPhone + 47 == kSfAppTag);
}  // namespace tcf

// The dial rule of the manager's check: 1 to 46 characters holding a digit, or beginning with
// "M" or "m" (a number dialled by hand).
inline bool IsDialString(std::string_view phone) {
  if (phone.empty() || phone.size() > 46) return false;
  if (phone[0] == 'M' || phone[0] == 'm') return true;
  for (char c : phone)
    if (c >= '0' && c <= '9') return true;
  return false;
}

// --- queue index records (17 bytes)
inline constexpr size_t kQueueRecordSize = 17;
inline constexpr uint8_t kFreedRecordType = 0xFF;

struct EventRecord {
  static constexpr size_t kSize = kQueueRecordSize;
  std::array<uint8_t, kSize> raw{};
  uint32_t Next = 0;      // +0: offset of the next record, 0 = the head
  uint32_t Previous = 0;  // +4
  uint32_t DateTime = 0;  // +8: DOS date high, DOS time low
  uint16_t Handle = 0;    // +12
  uint16_t Status = 0;    // +14: signed EventStatus
  uint8_t Type = 0;       // +16: event type; FFh in a freed record
};

struct QueueHead {
  static constexpr size_t kSize = kQueueRecordSize;
  std::array<uint8_t, kSize> raw{};
  uint32_t First = 0;      // +0
  uint32_t Last = 0;       // +4
  uint32_t FirstFree = 0;  // +8
  uint16_t Count = 0;      // +12
  uint16_t FreeCount = 0;  // +14
  uint8_t Reserved = 0;    // +16
};

template <class R, class V>
  requires std::same_as<std::remove_const_t<R>, EventRecord>
constexpr void VisitFields(R& r, V&& v) {
  v("Next", 0, r.Next);
  v("Previous", 4, r.Previous);
  v("DateTime", 8, r.DateTime);
  v("Handle", 12, r.Handle);
  v("Status", 14, r.Status);
  v("Type", 16, r.Type);
}

template <class R, class V>
  requires std::same_as<std::remove_const_t<R>, QueueHead>
constexpr void VisitFields(R& r, V&& v) {
  v("First", 0, r.First);
  v("Last", 4, r.Last);
  v("FirstFree", 8, r.FirstFree);
  v("Count", 12, r.Count);
  v("FreeCount", 14, r.FreeCount);
  v("Reserved", 16, r.Reserved);
}

static_assert(LayoutIsSound<EventRecord>() && NamedByteMap<EventRecord>()[16]);
static_assert(LayoutIsSound<QueueHead>() && NamedByteMap<QueueHead>()[16]);

}  // namespace records
