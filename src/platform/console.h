// Console and text helpers for the host tools (qor-host and its tests): the
// host's GBK texts shown on a UTF-8 terminal, and the terminal itself. The
// plug-in never uses these.
#pragma once

#include <string>

namespace qor::platform {

// Code page 936 (GBK) bytes as UTF-8. A byte sequence that is no GBK
// character comes out as U+FFFD, so a damaged text still prints.
std::string GbkToUtf8(const std::string& strGbk);
// UTF-8 as code page 936; false (and *pstrGbk untouched) when the text is
// no valid UTF-8 or holds a character that GBK cannot write.
bool Utf8ToGbk(const std::string& strUtf8, std::string* pstrGbk);

// Makes standard output take bytes unchanged (no CR added before LF on
// Windows) and, on a Windows console, shows them as UTF-8.
void PrepareConsoleOutput();
// Whether standard output / standard input is an interactive terminal.
bool IsOutputTerminal();
bool IsInputTerminal();
// Switches the terminal's echo of typed characters (for reading a
// password from it); false when standard input is no terminal.
bool SetInputEcho(bool bOn);

}  // namespace qor::platform
