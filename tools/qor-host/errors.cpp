// Causes and next steps for error numbers; see errors.h.
#include "errors.h"

#include <cstdlib>

#include "host_platform/console.h"

namespace qorhost {

std::string SocketErrorCause(int nCode) {
    std::string text = qor::platform::SocketErrorText(nCode);
    if (text.empty()) text = "error " + std::to_string(nCode);
    std::string hint = qor::platform::SocketErrorHint(nCode);
    return hint.empty() ? text : text + ": " + hint;
}

std::string ExplainLogText(unsigned int nCode, const std::string& strUtf8) {
    if (nCode != 1011 && nCode != 1012 && nCode != 1019) return strUtf8;
    std::size_t at = strUtf8.size();
    while (at > 0 && strUtf8[at - 1] >= '0' && strUtf8[at - 1] <= '9') --at;
    if (at == strUtf8.size()) return strUtf8;
    int nError = std::atoi(strUtf8.c_str() + at);
    // -1 stands for "not sent whole", no system error.
    if (nError <= 0 || (at > 0 && strUtf8[at - 1] == '-')) return strUtf8;
    return strUtf8 + " (" + SocketErrorCause(nError) + ")";
}

}  // namespace qorhost
