// The host's time text, read once for both roads that pass it on (the device
// SDK's record query and the storage server's file-list request).
#include "base/host_time.h"

#include <cstdio>

namespace qor::base {

HOST_TIME ParseHostTime(const char* pszText) {
    HOST_TIME t;
    if (pszText != nullptr)
        std::sscanf(pszText, "%d-%d-%d-%d-%d-%d", &t.nYear, &t.nMonth, &t.nDay, &t.nHour, &t.nMinute, &t.nSecond);
    return t;
}

}  // namespace qor::base
