// The host framework's reference-counted 8-bit text object. It is one
// pointer wide: the pointer addresses the NUL-terminated characters, and the
// reference count, length and capacity are kept in a block in front of them.
// Copies share the characters; a change makes the object's own copy first,
// so trimming a text in a host record changes that record's text only.
#pragma once

#include "QOR_Types.h"

#if defined(QOR_NETCLIENT_BUILD)
#  define QOR_NETCLIENT_API QOR_EXPORT
#elif defined(QOR_NETCLIENT_MSVC_IMPORTS)
// A mingw-built module on Windows reaches the host library, built by
// Microsoft's compiler, through forwarders of its own that call the host
// under Microsoft's names and rules (host/msvc), not through GNU imports.
#  define QOR_NETCLIENT_API
#else
#  define QOR_NETCLIENT_API QOR_IMPORT
#endif

// Binaries built in Microsoft's ABI carry the host's own class names (a
// build setting: cmake/QorHostNames.cmake renames the class and may put it
// in a namespace); everything else knows it as CQorString.
#if !defined(QOR_HOST_STRING_BEGIN)
#  define QOR_HOST_STRING_BEGIN
#  define QOR_HOST_STRING_END
#endif

QOR_HOST_STRING_BEGIN
class QOR_NETCLIENT_API CQorString {
public:
    CQorString();
    CQorString(const char* psz);
    CQorString(const char* pch, int nLength);
    CQorString(const CQorString& other);
    CQorString& operator=(const CQorString& other);
    CQorString& operator=(const char* psz);
    ~CQorString();

    const char* GetString() const { return m_pchData; }
    operator const char*() const { return m_pchData; }
    int GetLength() const;
    bool IsEmpty() const { return GetLength() == 0; }

    // White space here is the six ASCII spaces (space, tab, CR, LF, VT, FF);
    // double-byte characters of code page 936 are stepped over whole.
    CQorString& TrimRight();
    CQorString& TrimLeft();
    CQorString& Trim() { TrimRight(); return TrimLeft(); }

    // printf-style formatting into this text (vsnprintf semantics).
    void Format(const char* pszFormat, ...);

    bool operator==(const char* psz) const;

private:
    void Assign(const char* pch, int nLength);
    void Release();
    void MakeUnique();
    char* m_pchData;
};
QOR_HOST_STRING_END

static_assert(sizeof(CQorString) == sizeof(void*), "the text object is one pointer wide");
