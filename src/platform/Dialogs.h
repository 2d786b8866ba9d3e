#pragma once
// Message boxes, the standard error box and the end of the program, each through one
// replaceable hook so that tests can see and answer every box without a screen.

#include <functional>
#include <stdexcept>
#include <string>

// Buttons and icon of a message box, as flags that can be or-ed.
enum : unsigned {
  MB_OK = 0x0000,
  MB_OKCANCEL = 0x0001,
  MB_ICONERROR = 0x0010,
};
enum : int { IDOK = 1, IDCANCEL = 2 };

struct MessageBoxRequest {
  std::string Text;
  std::string Caption;
  unsigned Flags = MB_OK;
};

using MessageBoxHook = std::function<int(const MessageBoxRequest&)>;
using TerminateHook = std::function<void()>;

// Shows a modal message box and returns the button pressed (IDOK, IDCANCEL).
int ShowMessageBox(const std::string& Text, const std::string& Caption, unsigned Flags);

// The application's title: caption of the standard error box.
void SetApplicationTitle(const std::string& Title);
const std::string& ApplicationTitle();

// The standard error box: the error's message, the application title, an error icon, one OK.
void ShowErrorBox(const std::string& Message);

// Ends the program through its normal shutdown: the event loop stops, nested loops too, and the
// program's main destroys its windows and returns a failure. Returns to the caller at once, as
// the end comes when control is back in the loop; the caller does not go on with what failed.
void TerminateProgram();

// Replace the hooks; each returns the previous one so a test can put it back.
MessageBoxHook SetMessageBoxHook(MessageBoxHook Hook);
TerminateHook SetTerminateHook(TerminateHook Hook);

// Errors the platform's calls raise, by kind.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// Runs a handler so that no exception leaves it: an error ends only that handler and is shown
// in the standard error box, and the event loop goes on.
template <class F>
void Guarded(F&& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  } catch (...) {
    ShowErrorBox("Unknown error");
  }
}

// Parses a whole decimal integer as the platform's string-to-integer conversion does (leading
// blanks and a sign accepted, nothing after the digits); throws
// EConvertError "'TEXT' is not a valid integer value" for anything else.
int StrToInt(const std::string& Text);
