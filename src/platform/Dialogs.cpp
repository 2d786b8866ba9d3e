#include "Dialogs.h"

#include <QCoreApplication>

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace {

// Without a screen hooked in, a box is written to the error stream and answered OK.
int DefaultMessageBox(const MessageBoxRequest& r) {
  std::fprintf(stderr, "[%s] %s\n", r.Caption.c_str(), r.Text.c_str());
  return IDOK;
}

// The application's normal shutdown: every running event loop ends, nested ones (a box) too, so
// the program's main goes on, destroys its windows and returns the failure. The exit is also
// posted, for an end asked for before the main loop has started. Without an application there
// is nothing to shut down.
void DefaultTerminate() {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application) std::exit(EXIT_FAILURE);
  QCoreApplication::exit(EXIT_FAILURE);
  QMetaObject::invokeMethod(application, [] { QCoreApplication::exit(EXIT_FAILURE); }, Qt::QueuedConnection);
}

struct Hooks {
  MessageBoxHook Box = DefaultMessageBox;
  TerminateHook End = DefaultTerminate;
  std::string Title = "Korvane";
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

}  // namespace

int ShowMessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
  return hooks().Box(MessageBoxRequest{Text, Caption, Flags});
}

void SetApplicationTitle(const std::string& Title) { hooks().Title = Title; }
const std::string& ApplicationTitle() { return hooks().Title; }

void ShowErrorBox(const std::string& Message) {
  ShowMessageBox(Message, hooks().Title, MB_OK | MB_ICONERROR);
}

void TerminateProgram() { hooks().End(); }

MessageBoxHook SetMessageBoxHook(MessageBoxHook Hook) {
  auto old = std::move(hooks().Box);
  hooks().Box = Hook ? std::move(Hook) : MessageBoxHook(DefaultMessageBox);
  return old;
}

TerminateHook SetTerminateHook(TerminateHook Hook) {
  auto old = std::move(hooks().End);
  hooks().End = Hook ? std::move(Hook) : TerminateHook(DefaultTerminate);
  return old;
}

int StrToInt(const std::string& Text) {
  std::string_view s(Text);
  // Leading blanks are accepted, as is a sign; anything else, trailing blanks too, is an error.
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int value = 0;
  const auto* first = digits.data();
  const auto* last = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (digits.empty() || ec != std::errc() || ptr != last)
    throw EConvertError("'" + Text + "' is not a valid integer value");
  return value;
}
