// The cause and the next step beside an error number: the system's own
// text for it and, where one helps, what to check ("connection refused: is
// the server running on that port?"). The plug-in's socket log entries end
// in the system's error number; qor-host shows them with this beside them.
#pragma once

#include <string>

namespace qorhost {

// "Connection refused: is the server running on that port?"; "error N"
// when the system has no text for it.
std::string SocketErrorCause(int nCode);
// A log entry's UTF-8 text with the cause of the error number it ends in
// (log codes of the socket and thread failures: 1011, 1012, 1019); other
// texts unchanged.
std::string ExplainLogText(unsigned int nCode, const std::string& strUtf8);

}  // namespace qorhost
