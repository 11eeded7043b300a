// The device SDK's error codes as the Chinese texts that end the plug-in's
// log entries; the table itself is the SDK folder's (netsdk_error_texts.h),
// which the tools read too.
#include "device/device.h"

#include "sdk/netsdk_api.h"
#include "sdk/netsdk_error_texts.h"

const char* QOR_DvrErrorTextOf(QOR_ULONG nCode) { return qor::sdk::DvrErrorTextOf(nCode); }

std::vector<QOR_ULONG> QOR_DvrErrorCodes() {
    std::vector<QOR_ULONG> codes;
    for (const qor::sdk::DVR_ERROR_TEXT& e : qor::sdk::g_arrDvrErrorText) codes.push_back(e.nCode);
    return codes;
}

CQorString QOR_GetDvrErrorText() { return CQorString(QOR_DvrErrorTextOf(NETSDK_GetLastError())); }
