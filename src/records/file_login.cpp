// The shared device logins for recorded-file work (g_lstFileLogin). A device
// is logged in once per set of credentials and the handle is shared, with a
// use count, by list queries, playbacks and downloads; it is a list of its
// own, apart from the live logins, so a device used for both is logged in
// twice. Entries match as the live ones do: address, port, user name and a
// SHA-256 digest of the password, never the password itself.
//
// g_csFileLogin is held for the whole of a login or logout, the SDK call and
// the log call included: the host calls from several threads.
#include <algorithm>
#include <mutex>

#include "device/device.h"
#include "plugin/module_state.h"
#include "plugin/netsdk_api.h"
#include "plugin/plugin_log.h"
#include "records/records.h"

namespace {

std::mutex g_csFileLogin;  // guards g_lstFileLogin

}  // namespace

int QOR_FilePlayLoginByDvr(QOR_FILEPLAY* p) {
    std::lock_guard<std::mutex> lock(g_csFileLogin);

    // The record's texts as the host gave them, before any trimming.
    auto it = std::find_if(g_lstFileLogin.begin(), g_lstFileLogin.end(), [&](const DVR_LOGIN_ENTRY& e) {
        return QOR_LoginEntryMatches(e, p->strDvrIP, p->nDvrPort, p->strDvrUserName, p->strDvrPassWord);
    });
    if (it != g_lstFileLogin.end()) {
        p->lLoginHandle = it->lLoginHandle;
        ++it->nRefCount;
        return 1;
    }

    // Trimmed in place, so the host sees what was given to the SDK.
    p->strDvrExtra.Trim();
    p->strDvrIP.Trim();
    p->strDvrUserName.Trim();
    p->strDvrPassWord.Trim();

    // Made before the SDK call and spliced in on success: nothing after a
    // successful device login can fail and strand it.
    DVR_LOGIN_LIST lstNew;
    lstNew.push_back(QOR_MakeLoginEntry(p->strDvrIP, p->nDvrPort, p->strDvrUserName, p->strDvrPassWord, 0));

    std::uint8_t abyDeviceInfo[NETSDK_DEVICEINFO_SIZE] = {};
    std::int32_t nError = 0;
    const std::int32_t lHandle = NETSDK_Login(p->strDvrIP.GetString(), p->nDvrPort, p->strDvrUserName.GetString(),
                                              p->strDvrPassWord.GetString(), abyDeviceInfo, &nError);
    p->lLoginHandle = lHandle;
    if (lHandle <= 0) return 0;  // this road logs nothing
    lstNew.front().lLoginHandle = lHandle;
    g_lstFileLogin.splice(g_lstFileLogin.end(), lstNew);
    return 1;
}

int QOR_FilePlayLogoutByDvr(QOR_FILEPLAY* p) {
    std::lock_guard<std::mutex> lock(g_csFileLogin);

    const std::int32_t lHandle = p->lLoginHandle;
    auto it = std::find_if(g_lstFileLogin.begin(), g_lstFileLogin.end(),
                           [&](const DVR_LOGIN_ENTRY& e) { return e.lLoginHandle == lHandle; });
    if (it == g_lstFileLogin.end()) return 0;

    // No floor: an entry left at 0 by a failed logout goes below 0 here.
    if (--it->nRefCount != 0) return 1;

    if (NETSDK_Logout(lHandle)) {
        // The record keeps its handle value on this road.
        g_lstFileLogin.erase(it);
        return 1;
    }
    // The entry stays at count 0; the next login of the device reuses it.
    QOR_LogSdkError(1006, "Dvr Logout error[NETSDK_Logout()]:%s", QOR_GetDvrErrorText());
    return 0;
}

int QOR_FileLoginUseCount(const char* pszIP, int nPort) {
    std::lock_guard<std::mutex> lock(g_csFileLogin);
    for (const DVR_LOGIN_ENTRY& e : g_lstFileLogin)
        if (e.nDvrPort == nPort && e.strDvrIP == pszIP) return e.nRefCount;
    return -1;
}
