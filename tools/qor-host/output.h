// qor-host's output: every line goes through here, so lines written by the
// log sink on the plug-in's receive threads never cut into a report line,
// and a closed output (`qor-host demo | head`) becomes a clean stop instead
// of an end by SIGPIPE.
#pragma once

#include <string>

namespace qorhost {

// printf to standard output, whole, under one lock. --quiet turns it off
// for everything but what must be shown (PrintAlways).
void Print(const char* pszFormat, ...);
void PrintAlways(const char* pszFormat, ...);
void SetQuiet(bool bQuiet);
// A progress line redrawn in place while something runs, on a terminal only
// (elsewhere it is not shown: a log keeps the step's own lines). The next
// Print or ClearStatusLine removes it.
void StatusLine(const char* pszFormat, ...);
void ClearStatusLine();
// printf into a std::string.
std::string Fmt(const char* pszFormat, ...);

}  // namespace qorhost
