#pragma once
// A log line's bytes as plain UTF-8 text for whatever reads the log outside the window: the
// file kept on disk and standard output, both of which may be shown by a terminal. The text is
// what the screen shows (the screen's code page), with each control character but the tab
// written as '?': a terminal would take it for a command (a new title, a cleared screen, the
// cursor moved back over a line to fake another), so that whoever talks in the channel could
// rewrite the screen of whoever reads the log.

#include <string>
#include <string_view>

void AppendLogText(std::string& Out, std::string_view Bytes);
