// Inside the pop-up application: its data segment (AppState and the scratch areas the host
// objects of one pop-up work in) and the Session that runs one pop-up over them.
// Calls fax/ui/screen.h, fax/dos_library.h, fax/cas_client.h, convert/loader.h.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "convert/loader.h"
#include "fax/cas_client.h"
#include "fax/dos_library.h"
#include "fax/ui/screen.h"
#include "popup/app.h"

namespace popup::app {

// Key codes: the character, or minus the scan code of a key without one.
namespace key {
constexpr int kEsc = 27, kEnter = 13, kTab = 9, kBackspace = 8, kSpace = 32;
constexpr int kF1 = -0x3B, kF2 = -0x3C, kF3 = -0x3D, kF4 = -0x3E, kF5 = -0x3F, kF6 = -0x40,
              kF7 = -0x41, kF8 = -0x42, kF9 = -0x43, kF10 = -0x44;
constexpr int kUp = -0x48, kDown = -0x50, kLeft = -0x4B, kRight = -0x4D, kHome = -0x47,
              kEnd = -0x4F, kPgUp = -0x49, kPgDn = -0x51, kInsert = -0x52, kDelete = -0x53,
              kShiftTab = -0x0F;
constexpr int kAltW = -0x11, kAltF = -0x21, kAltT = -0x14, kAltP = -0x19, kAltI = -0x17,
              kAltC = -0x2E, kAltX = -0x2D, kAltL = -0x26, kAltR = -0x13, kAltE = -0x12;
}  // namespace key

// FAX.CFG offsets the pop-up reads and writes.
namespace cfg {
constexpr size_t kPhonebook = 164, kColours = 181, kCover = 194, kResolution = 195,
                 kTextSize = 196, kSender = 203, kLogo = 303, kAlert = 464, kPort = 466,
                 kScan = 467, kShift = 468, kVersion = 472, kKeepCopy = 478, kEmulation = 480;
}  // namespace cfg

// Emulation codes. The preview overlay's 99 is decimal; FAX.CFG's "not chosen yet" is 99h.
constexpr uint16_t kEmuAscii = 0, kEmuPcx = 1, kEmuDcx = 2, kEmuDotMatrix = 0x11,
                   kEmuLaser = 0x12, kEmuPreview = 99, kEmuNotChosen = 0x99;

constexpr int kMaxSelections = 10;
struct Selection {
  char book[13];
  uint32_t offset;
  uint16_t kind;  // 1 individual, 2 group
  char name[32];
};

// Everything the application keeps across pop-ups, in its data segment.
struct AppState {
  uint16_t installed;  // set at install
  uint16_t first_popup;
  uint16_t pending;  // handle of the last submitted task
  uint16_t form_ready;
  uint16_t form_serial;  // the capture FormReady was validated for
  uint16_t user_file_mode;
  uint16_t port_index;
  uint16_t emulation, text_size, keep_copy;
  uint16_t lzr_present, preview_present, manager_present;
  uint16_t kernel_segment;
  uint16_t ack_failed, ack_faxes, ack_files;
  uint16_t cfg_valid;
  uint16_t datalink;
  char fax_dir[68];
  uint8_t cfg[512];
  // The send form.
  uint16_t when;
  uint32_t scheduled;  // DOS date high, time low
  char from[32], to[32];
  uint16_t dest_kind;  // 0 GROUP, 1 several from the phonebook, 2 typed or one individual
  char phone[47];
  uint16_t cover;
  uint16_t file_enabled;
  char file[80];
  char logo[13];
  uint16_t sel_count;
  Selection sel[kMaxSelections];
  char cover_text[36 * 80 + 8];
  char last_tested[81];
  char last_file[80];  // the cover editor's file name
};
static_assert(std::is_trivially_copyable_v<AppState>);

// The data segment: the state, then the scratch areas of one pop-up.
namespace ds {
constexpr uint16_t kState = 0x0000;
constexpr uint16_t kDosScratch = 0x1400;
constexpr uint16_t kCasPath = 0x1E00;    // 128
constexpr uint16_t kCasReply = 0x1E80;   // 512
constexpr uint16_t kLoader = 0x2080;     // convert::kLoaderScratchBytes
constexpr uint16_t kRequest = 0x2280;    // the overlay request, 0x600
constexpr uint16_t kRequestBytes = 0x0600;
constexpr uint16_t kEnd = 0x2880;
static_assert(sizeof(AppState) <= kDosScratch);
static_assert(kDosScratch + fax::DosLibrary::kScratchSize <= kCasPath);
static_assert(kLoader + convert::kLoaderScratchBytes <= kRequest);
}  // namespace ds

template <size_t N>
std::string Str(const char (&a)[N]) {
  return std::string(a, strnlen(a, N));
}
template <size_t N>
void SetText(char (&a)[N], std::string_view s) {
  std::memset(a, 0, N);
  std::memcpy(a, s.data(), std::min(s.size(), N - 1));
}

struct Attrs {
  uint8_t normal = 0x07, field = 0x07, selected = 0x70, error = 0x0F, key = 0x0F,
          highlight = 0x0F, label = 0x0F;
};

// One entry of a key bar.
struct KeyLabel {
  int key;
  std::string label;
};

struct MessageSpec {
  std::string title;
  std::vector<std::string> lines;
  int style = 0;   // 0 any key; 1 F10 or ESC, in the error attribute
  int limit = 0;   // seconds; above 1000: limit - 1000 seconds without the prompt
};

class Session {
 public:
  Session(Machine& m, uint16_t data_segment);
  ~Session();

  Machine& m;
  const uint16_t seg;
  AppState st{};
  fax::DosLibrary dos;
  fax::ui::ScreenLib scr;
  fax::CasClient cas;
  Attrs at;
  int rows = 25;
  int help_context = -1;
  uint16_t saved_shape = 0x0607;
  uint8_t video_mode = 3;

  FarPtr Data(uint16_t off) const { return FarPtr{seg, off}; }
  void Load();
  void Store();
  std::string FaxDir() const { return Str(st.fax_dir); }
  // The kernel's CaptureBlock, through the far pointer kept from install.
  FarPtr Capture(uint16_t field) const {
    return FarPtr{st.kernel_segment, static_cast<uint16_t>(k::kCaptureBlock + field)};
  }
  int8_t CaptureState() const { return static_cast<int8_t>(m.mem().Read8(Capture(cb::kState))); }

  // --- UI services (app_ui.cc)
  void InitPopupScreen();
  void Put(int row, int col, std::string_view text, uint8_t attr);
  void Fill(int row, int col, int n, uint8_t ch, uint8_t attr);
  void CenterText(std::string_view text, int row, uint8_t attr);
  bool KeyWaiting();
  uint16_t ReadKeyRaw();
  int ReadKey(bool allow_help = true);
  // A key, or 0 when `seconds` ran out first (0: no limit).
  int ReadKeyUntil(uint32_t start, int seconds);
  void DropKeys();
  uint32_t SecondsOfDay();
  void Beep();
  void PlayFourTones();
  int MessageBox(const MessageSpec& box);
  int Message(std::vector<std::string> lines, int limit = 0) {
    return MessageBox({"", std::move(lines), 0, limit});
  }
  int ErrorBox(std::vector<std::string> lines) { return MessageBox({"", std::move(lines), 1, 0}); }
  void WrappedMessageBox(std::string_view text);
  int QuestionBox(const std::vector<std::string>& lines, std::string_view question,
                  const std::vector<std::string>& answers, int initial);
  // Enter (and F10 where it chooses) takes the current entry, ESC cancels: true when the
  // key ended the box.
  bool PickEnds(int k, int cur, int& result, bool f10_chooses = false);
  int AskYesNo(const std::vector<std::string>& lines, std::string_view question, bool default_yes);
  int ChoiceBox(std::string_view text, std::string_view title, int initial,
                const std::vector<std::string>& choices);
  // Modes: 0 single field, 1 form field, 3 form field without replace-on-first-key.
  // Classes: 0 any, 2 upper-cased, 3 digits.
  int EditField(std::string& text, int width, int max_len, int row, int col, int mode,
                int char_class, uint8_t fill_char, int& cursor);
  void DrawKeyLabel(const KeyLabel& k, int row, int col);
  std::vector<uint8_t> SaveRect(int row, int col, int h, int w);
  void RestoreRect(int row, int col, int h, int w, const std::vector<uint8_t>& cells);
  // 1 usable (the name made a full path), 0 refused (the reason shown).
  int TestSendFileName(std::string& name);
  int FileExists(std::string_view path);
  int DetectFileType(std::string_view path);
  void ShowDosError(int code, std::string_view name);

  // --- help (app_ui.cc)
  void ShowHelp(int context);

  // --- FAX.CFG, options, status (app_options.cc)
  int ReadFaxConfig();
  int WriteFaxConfig();
  void ApplyPopupOptions();
  void RunOptions();
  void ShowEventStatus();
  void ChooseHotKey(uint8_t& scan, uint8_t& shift);

  // --- the cover page editor (app_cover.cc): F10 or ESC
  int CoverEditor();
  int AskFileName(bool saving);
  int InsertTextFile(std::vector<std::string>& lines);
  void SaveTextToFile(const std::vector<std::string>& lines);

  // --- the form (app_form.cc)
  int RunAddressingForm(int variant, int& field, bool start);
  void DrawScreenFrame(int variant);
  void DrawKeyBar(bool show, int variant);
  void ShowInstruction(int number);
  void ResetSendForm();
  std::vector<std::string> LogoList();
  int SpecifyTimeBox(uint32_t& when);
  int ChooseFromList(std::string_view title, const std::vector<std::string>& choices, int current);

  // --- the send (app_send.cc)
  uint16_t PopupMain(int16_t code, FarPtr path, uint16_t flags, FarPtr port_byte);
  void PreparePopup(int16_t code, uint16_t flags);
  int PopupMenu();
  int AddressingLoop(int16_t code, std::string_view captured, uint16_t flags);
  int CheckDestination();
  int DetectSendFileType(uint16_t flags);
  int ConvertAndSubmit(int16_t code, std::string captured, uint16_t flags);
  int ShowCaptureFailure(int16_t code);
  std::string PortText() const;
  std::string MakeWorkFileName();
  int16_t WriteTaskFile(TaskFields t);
  int16_t WriteGroupFile(TaskFields t);
  bool IsEventPending(uint16_t handle);
  bool CancelEvent(uint16_t handle);
  // Conversion (8.121).
  struct Conversion {
    uint16_t status = 0;
    std::string message;
  };
  Conversion RunConversion(std::string_view input, std::string_view output, uint16_t code);
  void ShowProgressBox(uint16_t code);
  uint16_t ConversionProgress(uint16_t word);
  int WaitProgressBox();
  uint32_t progress_deadline = 0, progress_start = 0;

  // --- the alert (app_alert.cc)
  uint8_t FaxAlert(uint16_t failed, uint16_t faxes, uint16_t files);
  void TakeAlertBaseline();

  // Form fields while the form runs.
  int form_variant = 0;
  uint16_t popup_flags = 0;
  // The cursor and screen library's save areas of the boxes open now.
  struct Saved {
    int row, col, h, w;
    std::vector<uint8_t> cells;
  };
};

}  // namespace popup::app
