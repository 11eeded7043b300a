// One shared device login. Both login lists (live view, recorded files)
// hold entries of this shape.
#pragma once

#include <cstdint>
#include <list>

#include <qor/QOR_String.h>

struct DVR_LOGIN_ENTRY {
    CQorString strDvrIP;       // address as given to the SDK (trimmed)
    std::int32_t nDvrPort = 0;
    std::int32_t lLoginHandle = 0;  // > 0 in a stored entry
    std::int32_t nRefCount = 0;     // logins sharing the handle; no floor
    // A login is shared only with the same credentials: the user name as
    // given to the SDK, and a SHA-256 digest of the password (never the
    // password itself).
    CQorString strDvrUserName;
    std::uint8_t abyPasswordDigest[32] = {};
};

typedef std::list<DVR_LOGIN_ENTRY> DVR_LOGIN_LIST;
