// FAX's error and warning texts: every failure is one 16-bit code (a DOS error 1-36, one of
// FAX's own 256-299, or a negative CAS code whose negated high byte names a class), turned
// into one message by ReportError and shown in a message box whose F1 opens the matching page
// of the error help file. The CAS-class texts are generated from QSERVE.ERR's text source.
// Calls fax/ui/boxes.h (the message box) and the DOS layer (the history file's size).
#pragma once

#include <cstdint>
#include <string>

#include "fax/ui/ui.h"

namespace fax::ui {

// The CAS client's own code: no manager answers.
constexpr int16_t kCasNotInstalled = static_cast<int16_t>(0xF800);
constexpr int kTopicUnknown = 160, kTopicNotInstalled = 159;

// The message text of a code, as ReportError shows it (without the name and the prompt).
std::string ErrorText(const Ui& ui, int16_t code);
// Shows the code's message (with `name` before it when not null); returns the code, -1 for 0.
int16_t ReportError(Ui& ui, int16_t code, const char* name);
// 1 with prefix and text (and the topic) for a negative code of a listed class, else 0.
int CasErrorText(const Ui& ui, std::string& out, int16_t code, int& topic);
int ErrorHelpTopic(const Ui& ui, int16_t code);
int NoticeHelpTopic(int number);
void CheckHistorySize(Ui& ui);

}  // namespace fax::ui
