// The host's two classes as the plug-in uses them, under names given by the
// build (QOR_FIXTURE_STRING, QOR_FIXTURE_CLIENT, optionally inside the
// namespace QOR_FIXTURE_NAMESPACE), so clang in Microsoft's mode decorates
// their members exactly as Microsoft's compiler does for a host whose
// classes carry those names. Exported by the host fixtures, imported by
// the plug-in fixture.
#pragma once

#ifdef QOR_FIXTURE_HOST
#  define QOR_FIXTURE_API __declspec(dllexport)
#else
#  define QOR_FIXTURE_API __declspec(dllimport)
#endif

struct PLUGIN_INFO;

// QOR_FIXTURE_OTHER_SIGNATURES: a host whose members have the contract's
// names but other signatures (another argument type, no const, another
// calling convention), as a site's older or newer host library may have.
#ifdef QOR_FIXTURE_OTHER_SIGNATURES
#  define QOR_FIXTURE_LOG_TEXT const char*
#  define QOR_FIXTURE_LENGTH_CONST
#  define QOR_FIXTURE_TRIM_CALL __cdecl
#else
#  define QOR_FIXTURE_LOG_TEXT QOR_FIXTURE_STRING
#  define QOR_FIXTURE_LENGTH_CONST const
#  define QOR_FIXTURE_TRIM_CALL
#endif

#ifdef QOR_FIXTURE_NAMESPACE
namespace QOR_FIXTURE_NAMESPACE {
#endif

class QOR_FIXTURE_API QOR_FIXTURE_STRING {
public:
    QOR_FIXTURE_STRING();
    QOR_FIXTURE_STRING(const char* psz);
    QOR_FIXTURE_STRING(const char* pch, int nLength);
    QOR_FIXTURE_STRING(const QOR_FIXTURE_STRING& other);
    ~QOR_FIXTURE_STRING();
    QOR_FIXTURE_STRING& operator=(const QOR_FIXTURE_STRING& other);
    QOR_FIXTURE_STRING& operator=(const char* psz);
    int GetLength() QOR_FIXTURE_LENGTH_CONST;
    QOR_FIXTURE_STRING& TrimRight();
    QOR_FIXTURE_STRING& QOR_FIXTURE_TRIM_CALL TrimLeft();
    void Format(const char* pszFormat, ...);
    bool operator==(const char* psz) const;

private:
    char* m_pchData;
};

class QOR_FIXTURE_API QOR_FIXTURE_CLIENT {
public:
    QOR_FIXTURE_CLIENT();
    ~QOR_FIXTURE_CLIENT();
    int QOR_WriteLogInfo(unsigned int nCode, QOR_FIXTURE_LOG_TEXT strText);
    virtual void QOR_Release();
    virtual const char* QOR_GetClassID() const;
    virtual QOR_FIXTURE_CLIENT* QOR_CreateInstance() const;
    virtual PLUGIN_INFO* QOR_GetPluginInfo() const;
    virtual short QOR_GetLastError();
};

#ifdef QOR_FIXTURE_NAMESPACE
}  // namespace QOR_FIXTURE_NAMESPACE
#endif
