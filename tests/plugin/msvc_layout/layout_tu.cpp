// Compiled by clang for an MSVC target only to dump the interface's table
// as an MSVC-built host lays it out; the record offset checks of the
// contract headers run in the same compile.
#include <qor/QOR_NetClient.h>

// Using a slot makes clang lay the table out.
QOR_ULONG UseInterface(CQOR_INetClient* pClient) { return pClient->QOR_GetSDKVersion(); }
