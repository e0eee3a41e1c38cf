// HOTSEND's memory image: where every variable of the resident kernel and of the swap region
// lives in simulated memory, at fixed offsets from the kernel's segment (the program's PSP +
// 10h), and the names of its state bits. The kernel, the install program, a resident copy
// reached through its segment and the pop-up application all use this one layout.
// Calls nothing.
#pragma once

#include <cstdint>

namespace popup {

// --- kernel state word
constexpr uint16_t KS_REQUEST = 0x0001;
constexpr uint16_t KS_PROGRAM_REQUEST = 0x0002;
constexpr uint16_t KS_POPPED_UP = 0x0004;
constexpr uint16_t KS_IN_ALERT_POLL = 0x0008;
constexpr uint16_t KS_IDLE_POPUP = 0x0010;
constexpr uint16_t KS_CAPTURE_ATTENTION = 0x0020;
constexpr uint16_t KS_EXTRA_KEYS = 0x0080;
constexpr uint16_t KS_ENABLED = 0x0200;
constexpr uint16_t KS_REMOVAL_PENDING = 0x0400;
constexpr uint16_t KS_USER_CRITERR = 0x0800;
constexpr uint16_t KS_TEXT_ONLY = 0x1000;

// Busy byte and activity byte.
constexpr uint8_t kBusyDisk = 0x04, kBusyDos = 0x08;
constexpr uint8_t kActKeyboard = 0x10, kActIdle = 0x20, kActTimer = 0x40;

// --- CaptureBlock mode bits
constexpr uint8_t CM_CAPTURE_ON = 0x01;
constexpr uint8_t CM_ALERT_ON = 0x02;
constexpr uint8_t CM_POPUP_DUE = 0x04;
constexpr uint8_t CM_ALERT_NEWS = 0x08;
constexpr uint8_t CM_ALERT_SNOOZED = 0x10;

// --- capture states (signed byte)
constexpr int8_t CAPTURE_IDLE = 0;
constexpr int8_t CAPTURE_OPEN_PENDING = 1;
constexpr int8_t CAPTURE_ACTIVE = 2;
constexpr int8_t CAPTURE_TIMED_OUT = 3;
constexpr int8_t CAPTURE_READY = 4;
constexpr int8_t CAPTURE_DISCARD = 5;
constexpr int8_t CAPTURE_DISCARD_END = 6;
constexpr int8_t CAPTURE_ERR_FILE = -3;
constexpr int8_t CAPTURE_ERR_OVERFLOW = -2;
constexpr int8_t CAPTURE_ERR_WRITE = -1;

constexpr uint8_t kPortNone = 4, kPortAny = 0xFF;

// --- swap media
constexpr uint8_t kMediumNone = 0, kMediumDisk = 1, kMediumEms = 2, kMediumXms = 3,
                  kMediumOff = 4;

// CaptureBlock: one record, fields in this order, offsets from the record's start.
namespace cb {
constexpr uint16_t kState = 0;             // int8
constexpr uint16_t kConfiguredPort = 1;    // 0-3, 4 none, FFh first used
constexpr uint16_t kCurrentPort = 2;
constexpr uint16_t kIdleTimeout = 3;       // ticks
constexpr uint16_t kMode = 5;
constexpr uint16_t kDisplayKind = 6;
constexpr uint16_t kFill = 7;
constexpr uint16_t kBufferSegment = 9;
constexpr uint16_t kFlushThreshold = 11;
constexpr uint16_t kHandle = 13;
constexpr uint16_t kIdleCountdown = 15;
constexpr uint16_t kFlushPending = 17;
constexpr uint16_t kOwnerPsp = 18;
constexpr uint16_t kPatchMarks = 20;
constexpr uint16_t kSavedPrinterCount = 21;
constexpr uint16_t kPrintScreen = 22;
constexpr uint16_t kAlertCountdown = 23;
constexpr uint16_t kAlertInterval = 25;
constexpr uint16_t kBaseline1 = 27;  // failed sends
constexpr uint16_t kBaseline2 = 29;  // received file transfers
constexpr uint16_t kBaseline3 = 31;  // received faxes
constexpr uint16_t kPath = 33;       // 80
constexpr uint16_t kPathSize = 80;
constexpr uint16_t kLogDir = 113;    // 17
constexpr uint16_t kLogDirSize = 17;
constexpr uint16_t kBaselineRequest = 130;
// Behind the last field: the capture's serial number, counted per job, so that the pop-up
// application can tell one job from the next.
constexpr uint16_t kSerial = 131;
constexpr uint16_t kSize = 133;
static_assert(kPath + kPathSize == kLogDir && kLogDir + kLogDirSize == kBaselineRequest);
}  // namespace cb

constexpr uint16_t kBufferBytes = 512, kFlushAt = 208;
constexpr uint16_t kAlertTicks = 91;
constexpr uint16_t kFailureRecordBytes = 384;

// A vector table entry: previous vector (far), interrupt number, handler offset.
namespace vt {
constexpr uint16_t kPrevious = 0, kNumber = 4, kHandler = 5, kSize = 7;
constexpr int kMainEntries = 11, kPopupEntries = 3;
}  // namespace vt

// --- the kernel segment (K = PSP + 10h)
namespace k {
constexpr uint16_t kThunks = 0x0000;  // the resident hooks' thunks
constexpr uint16_t kThunksSize = 0x0400;
constexpr uint16_t kSignature = 0x0400;  // "HOTSENDX", then the instance word
constexpr uint16_t kInstance = 0x0408;
constexpr uint16_t kState = 0x040A;
constexpr uint16_t kBusy = 0x040C, kActivity = 0x040D, kInDosSeen = 0x040E;
constexpr uint16_t kRequestTicks = 0x040F, kIdleTicks = 0x0410, kTries = 0x0411;
constexpr uint16_t kDosMajor = 0x0412, kWindowsMark = 0x0414, kFlag55 = 0x0415;
constexpr uint16_t kRequestCode = 0x0416, kZeroByte = 0x0417;
constexpr uint16_t kInDosPtr = 0x0418, kCritPtr = 0x041C;
constexpr uint16_t kMainKeyScan = 0x0420, kMainKeyShift = 0x0421;
constexpr uint16_t kExtraTable = 0x0422, kExtraCount = 0x0426;
constexpr uint16_t kStuffSlot = 0x042A;
constexpr uint16_t kSwapMedium = 0x042C;   // SetKernelValue index 0
constexpr uint16_t kHotKeyEntry = 0x042D;  // indexes 1-3: scan, shift, request code
constexpr uint16_t kMediumChosen = 0x0430;  // what install set up; kept when swapping fails
constexpr uint16_t kSwapFailed = 0x0431;
constexpr uint16_t kEmsVersion = 0x0432, kEmsFrame = 0x0434;
constexpr uint16_t kEmsImage = 0x0436, kEmsVideo = 0x0438;
constexpr uint16_t kXmsEntry = 0x043A;
constexpr uint16_t kXmsImage = 0x043E, kXmsForeground = 0x0440, kXmsVideo = 0x0442;
constexpr uint16_t kEmsPages = 0x0444, kResident = 0x0446, kRegion = 0x0448, kTotal = 0x044A;
constexpr uint16_t kPsp = 0x044C, kSwapSegment = 0x044E;
constexpr uint16_t kMainTable = 0x0450;   // 11 entries
constexpr uint16_t kPopupTable = 0x04A0;  // 3 entries
constexpr uint16_t kMcbImage = 0x04B8;    // 16 bytes
constexpr uint16_t kFgPsp = 0x04C8, kFgDta = 0x04CA, kFgBreak = 0x04CE, kFgVerify = 0x04CF;
constexpr uint16_t kFgExtError = 0x04D0;  // AX, BX, CX of 59h
constexpr uint16_t kOwnPsp = 0x04D6, kOwnDta = 0x04D8;
constexpr uint16_t kAppData = 0x04DC, kAppStack = 0x04DE;  // stack: far
constexpr uint16_t kAppCritErr = 0x04E2;
constexpr uint16_t kFgMask = 0x04E6, kPopupMask = 0x04E7, kRestartIdle = 0x04E8;
constexpr uint16_t kHandle4Sft = 0x04E9;
constexpr uint16_t kGate = 0x04EA, kAlertEntry = 0x04EE, kMainEntry = 0x04F2;  // far
constexpr uint16_t kFileCritErr = 0x04F6;  // far: the kernel's INT 24h for its file work
constexpr uint16_t kCaptureBlock = 0x0500;
constexpr uint16_t kVideoMode = 0x0590, kCgaSelect = 0x0591;
constexpr uint16_t kPaletteShadow = 0x0592;  // 24 bytes
constexpr uint16_t kSavePtrInstall = 0x05AA, kSavePtrPopup = 0x05AE;
constexpr uint16_t kSaveTable = 0x05B2;  // 28 bytes
constexpr uint16_t kPointing = 0x05CE, kHercules = 0x05CF;
constexpr uint16_t kMouseStateSize = 0x05D0;
constexpr uint16_t kSwapMessageCells = 0x05D2;  // 44 bytes
constexpr uint16_t kDynamicArea = 0x0600;       // 256 bytes
constexpr uint16_t kSwapPath = 0x0700;          // 80
constexpr uint16_t kWorkDir = 0x0750;           // 68, overlapped by the stack once resident
constexpr uint16_t kStackArea = 0x0750, kStackTop = 0x0818;
constexpr uint16_t kCaptureBuffer = 0x0820;  // 512; the failure record shares it
constexpr uint16_t kMouseState = 0x0A20;     // the driver's state, up to 1500 + 16 bytes
constexpr uint16_t kMouseStateMax = 1516;
constexpr uint16_t kResidentEnd = kMouseState;  // without the mouse state
static_assert(kCaptureBlock + cb::kSize <= kVideoMode);
static_assert(kMainTable + vt::kMainEntries * vt::kSize <= kPopupTable);
static_assert(kPopupTable + vt::kPopupEntries * vt::kSize <= kMcbImage);
static_assert(kSwapMessageCells + 44 <= kDynamicArea);
static_assert(kWorkDir + 68 <= kStackTop && kStackTop <= kCaptureBuffer);
static_assert(kCaptureBuffer + kBufferBytes <= kMouseState);

// The swap region's contents, at fixed offsets behind the largest resident part.
constexpr uint16_t kSwapBase = 0x1100;
static_assert(kMouseState + kMouseStateMax <= kSwapBase);
constexpr uint16_t kSwapThunks = 0x1100;  // call gate and the application's entries
constexpr uint16_t kSwapThunksSize = 0x0100;  // the application's own from +40h
constexpr uint16_t kVectorBuffer = 0x1200;  // 1 KB of pop-up code lent to the vector slots
constexpr uint16_t kScreenRecord = 0x1600;  // the screen state of one pop-up
constexpr uint16_t kVideoBuffer = 0x1C00;   // 16 KB for the disk video store
constexpr uint16_t kAppDataOffset = 0x5C00;  // the application's data segment, 12 KB
constexpr uint16_t kAppDataBytes = 0x3000;
constexpr uint16_t kAppStackTop = 0x9400;    // 2 KB stack below
constexpr uint16_t kArenaParagraph = 0x0940;  // 256 KB overlay arena
constexpr uint16_t kArenaParagraphs = 0x4000;
constexpr uint16_t kImageParagraphs = kArenaParagraph + kArenaParagraphs;
static_assert(kVideoBuffer + 0x4000 <= kAppDataOffset && kAppDataOffset + kAppDataBytes + 0x800 == kAppStackTop);
static_assert(kAppStackTop == kArenaParagraph * 16);
constexpr uint16_t kAppThunks = 0x1140;  // the application's callbacks
static_assert(kAppThunks >= kSwapThunks + 0x40 && kAppThunks < kSwapThunks + kSwapThunksSize);
}  // namespace k

// The screen record (in the swap region), offsets from k::kScreenRecord.
namespace sr {
constexpr uint16_t kMode = 0, kPage = 1, kCursor = 2, kCursor0 = 4, kShape = 6, kEgaInfo = 8;
constexpr uint16_t kRegen = 9, kEgaMark = 11, kCgaPalette = 12, kVgaMark = 13;
constexpr uint16_t kStoreUsed = 14;  // bytes of the video store written so far
constexpr uint16_t kSavedMode49 = 16;
constexpr uint16_t kVgaState = 0x20;  // 1280 bytes
}  // namespace sr

constexpr const char kSignature[] = "HOTSENDX";

}  // namespace popup
