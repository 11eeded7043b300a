// The three shapes of a log entry, all sent by QOR_SendLog to the registered
// object, and the shared log text with its lock.
#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/log_target.h"

qor::base::CModuleObject<CQorString> g_strLogText;
qor::platform::Lock g_csLogText;

void QOR_LogText(unsigned int nCode, const char* pszText) { QOR_SendLog(nCode, CQorString(pszText)); }

void QOR_LogFormat(unsigned int nCode, const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    std::vector<char> buf(n > 0 ? static_cast<std::size_t>(n) + 1 : 1, '\0');
    if (n > 0) std::vsnprintf(buf.data(), buf.size(), pszFormat, args);
    va_end(args);
    QOR_SendLog(nCode, CQorString(buf.data()));
}

void QOR_LogSdkError(unsigned int nCode, const char* pszFormat, const CQorString& strErrorText) {
    CQorString strCopy;
    {
        std::lock_guard<qor::platform::Lock> lock(g_csLogText);
        g_strLogText->Format(pszFormat, strErrorText.GetString());
        strCopy = CQorString(g_strLogText->GetString(), g_strLogText->GetLength());
    }
    QOR_SendLog(nCode, strCopy);
}
