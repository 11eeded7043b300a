// qor-host's output: every line goes through here, so lines written by the
// log sink on the plug-in's receive threads never cut into a report line,
// and a closed output (`qor-host demo | head`) becomes a clean stop instead
// of an end by SIGPIPE. The text goes to standard output, or to standard
// error when standard output carries a report.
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

// Standard output carries a report (--json -): the text goes to standard
// error from now on, so the report stays whole for the program reading it.
void SendTextToStandardError();
// Whether the text goes to a terminal (progress lines, colours).
bool TextToTerminal();
// Writes a report's bytes to its file, or to standard output for "-";
// throws RunError naming the file (strWhat: "JSON report") and the reason.
void WriteOutputFile(const std::string& strPath, const std::string& strWhat, const std::string& strBytes);

// Colours of the step marks: on a terminal (a console on Windows) unless
// NO_COLOR is set to anything or TERM is "dumb"; never into a pipe or file.
enum class Colour { kGreen, kRed, kYellow };
// The text in the colour when colours are on, else as it is.
std::string Coloured(const std::string& strText, Colour colour);
bool ColoursOn();

}  // namespace qorhost
