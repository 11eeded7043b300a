// The shared device logins for recorded-file work (g_lstFileLogin). A device
// is logged in once per set of credentials and the handle is shared, with a
// use count, by list queries, playbacks and downloads; it is a list of its
// own, apart from the live logins, so a device used for both is logged in
// twice. Entries match as the live ones do: address, port, user name and a
// SHA-256 digest of the password, never the password itself.
//
// g_csFileLogin is held for the whole of a login or logout, the SDK call
// included, as the host calls from several threads; a refused logout is
// logged after it is released, since no lock of ours may wait on the host's
// log.
#include <mutex>

#include "device/device.h"
#include "records/records.h"

qor::base::CModuleObject<DVR_LOGIN_LIST> g_lstFileLogin;

namespace {

qor::platform::Lock g_csFileLogin;  // guards g_lstFileLogin

}  // namespace

int QOR_FilePlayLoginByDvr(QOR_FILEPLAY* p) {
    std::lock_guard<qor::platform::Lock> lock(g_csFileLogin);
    p->lLoginHandle = QOR_ShareDvrLogin(
        *g_lstFileLogin, {p->strDvrIP, p->nDvrPort, p->strDvrUserName, p->strDvrPassWord, p->strDvrExtra});
    return p->lLoginHandle > 0 ? 1 : 0;  // this road logs no refused login
}

// The record keeps its handle value on this road, also after the last use.
int QOR_FilePlayLogoutByDvr(QOR_FILEPLAY* p) {
    CQorString strError;
    DVR_LOGOUT_RESULT eResult;
    {
        std::lock_guard<qor::platform::Lock> lock(g_csFileLogin);
        eResult = QOR_ReleaseDvrLogin(*g_lstFileLogin, p->lLoginHandle, &strError);
    }
    switch (eResult) {
        case DVR_LOGOUT_SHARE_BACK:
        case DVR_LOGOUT_DONE: return 1;
        case DVR_LOGOUT_NO_ENTRY: break;
        case DVR_LOGOUT_REFUSED: QOR_LogDvrLogoutRefused(strError); break;
    }
    return 0;
}

int QOR_FileLoginUseCount(const char* pszIP, int nPort) {
    std::lock_guard<qor::platform::Lock> lock(g_csFileLogin);
    for (const DVR_LOGIN_ENTRY& e : *g_lstFileLogin)
        if (e.nDvrPort == nPort && e.strDvrIP == pszIP) return e.nRefCount;
    return -1;
}
