// The companion configuration library: one entry, reached only through the
// plug-in's QOR_SetServerConfig slot.
#pragma once

#include "QOR_Types.h"

#if defined(QOR_DEVCONFIG_BUILD)
#  define QOR_DEVCONFIG_API QOR_EXPORT
#else
#  define QOR_DEVCONFIG_API QOR_IMPORT
#endif

extern "C" {
QOR_DEVCONFIG_API int QOR_SetDevConfig(char* pszServerIP, int nServerPort, char* pszUser, char* pszPassword);

// Stand-in controls for tests: the result the next calls give, and what the
// last call received.
QOR_DEVCONFIG_API void QOR_DevConfig_SetResult(int nResult);
QOR_DEVCONFIG_API int QOR_DevConfig_LastCall(char* pszIP, int nIPSize, int* pnPort, char* pszUser, int nUserSize,
                                             char* pszPassword, int nPasswordSize);
}
