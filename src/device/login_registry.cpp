// The registry of live device logins. A device is logged in once per set of
// credentials and its SDK login handle is shared by every record that names
// the same address, port, user name and password; each record holds one
// share, and the last share given back logs the device out.
//
// g_csDvrLogin is held for the whole of a login or logout, the SDK call and
// the log call included, so two first logins of one device never both reach
// the SDK. Passwords are never kept: an entry holds a SHA-256 digest of the
// password given to the SDK, compared in constant time.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "base/log.h"
#include "device/device.h"
#include "platform/crypto.h"
#include "sdk/netsdk_api.h"

qor::base::CModuleObject<DVR_LOGIN_LIST> g_lstDvrLogin;
qor::platform::Lock g_csDvrLogin;

namespace {

bool SameText(const CQorString& a, const CQorString& b) {
    int n = a.GetLength();
    return n == b.GetLength() && std::memcmp(a.GetString(), b.GetString(), static_cast<std::size_t>(n)) == 0;
}

// An own copy of the characters, so an entry never shares a text block with
// a host record that the host may change later.
CQorString OwnCopy(const CQorString& str) { return CQorString(str.GetString(), str.GetLength()); }

}  // namespace

// ---- entries shared by both login lists ----------------------------------

void QOR_DigestPassword(const char* pszPassword, std::uint8_t out[32]) {
    const char* psz = pszPassword != nullptr ? pszPassword : "";
    if (!qor::platform::Sha256(psz, std::strlen(psz), out)) throw std::bad_alloc();
}

bool QOR_LoginEntryMatches(const DVR_LOGIN_ENTRY& entry, const CQorString& strIP, int nPort,
                           const CQorString& strUser, const CQorString& strPassword) {
    if (entry.nDvrPort != nPort || !SameText(entry.strDvrIP, strIP) || !SameText(entry.strDvrUserName, strUser))
        return false;
    std::uint8_t abyDigest[qor::platform::kSha256Size];
    QOR_DigestPassword(strPassword.GetString(), abyDigest);
    return qor::platform::ConstantTimeEqual(abyDigest, entry.abyPasswordDigest, sizeof abyDigest);
}

DVR_LOGIN_ENTRY QOR_MakeLoginEntry(const CQorString& strIP, int nPort, const CQorString& strUser,
                                   const CQorString& strPassword, std::int32_t lLoginHandle) {
    DVR_LOGIN_ENTRY entry;
    entry.strDvrIP = OwnCopy(strIP);
    entry.nDvrPort = nPort;
    entry.lLoginHandle = lLoginHandle;
    entry.nRefCount = 1;
    entry.strDvrUserName = OwnCopy(strUser);
    QOR_DigestPassword(strPassword.GetString(), entry.abyPasswordDigest);
    return entry;
}

// ---- one shared login, for either list ------------------------------------

std::int32_t QOR_ShareDvrLogin(DVR_LOGIN_LIST& list, const DVR_LOGIN_TEXTS& t) {
    // The record's texts as the host gave them, before any trimming.
    auto it = std::find_if(list.begin(), list.end(), [&](const DVR_LOGIN_ENTRY& e) {
        return QOR_LoginEntryMatches(e, t.strDvrIP, t.nDvrPort, t.strDvrUserName, t.strDvrPassWord);
    });
    if (it != list.end()) {
        ++it->nRefCount;
        return it->lLoginHandle;
    }

    // Trimmed from the end and then from the start, in place, so the host
    // sees what was given to the SDK.
    t.strDvrExtra.Trim();
    t.strDvrIP.Trim();
    t.strDvrUserName.Trim();
    t.strDvrPassWord.Trim();
    // The entry is made before the SDK call, in a list of its own that is
    // spliced in on success: nothing after a successful SDK login can fail
    // and strand the device login.
    DVR_LOGIN_LIST lstNew;
    lstNew.push_back(QOR_MakeLoginEntry(t.strDvrIP, t.nDvrPort, t.strDvrUserName, t.strDvrPassWord, 0));

    std::uint8_t abyDeviceInfo[NETSDK_DEVICEINFO_SIZE] = {};
    std::int32_t nError = 0;
    const std::int32_t lHandle = NETSDK_Login(t.strDvrIP.GetString(), t.nDvrPort, t.strDvrUserName.GetString(),
                                              t.strDvrPassWord.GetString(), abyDeviceInfo, &nError);
    if (lHandle > 0) {
        lstNew.front().lLoginHandle = lHandle;
        list.splice(list.end(), lstNew);
    }
    return lHandle;
}

DVR_LOGOUT_RESULT QOR_ReleaseDvrLogin(DVR_LOGIN_LIST& list, std::int32_t lLoginHandle, CQorString* pstrError) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const DVR_LOGIN_ENTRY& e) { return e.lLoginHandle == lLoginHandle; });
    if (it == list.end()) return DVR_LOGOUT_NO_ENTRY;

    // No floor: an entry left at 0 by a failed logout goes below 0 here.
    if (--it->nRefCount != 0) return DVR_LOGOUT_SHARE_BACK;

    if (NETSDK_Logout(lLoginHandle)) {
        list.erase(it);
        return DVR_LOGOUT_DONE;
    }
    // The entry stays at count 0; the next login of the device reuses it.
    *pstrError = QOR_GetDvrErrorText();
    return DVR_LOGOUT_REFUSED;
}

void QOR_LogDvrLogoutRefused(const CQorString& strError) {
    QOR_LogSdkError(qor::log::kLogoutRefused, "Dvr Logout error[NETSDK_Logout()]:%s", strError);
}

// ---- live logins -----------------------------------------------------------

int QOR_RealPlayLoginByDvr(QOR_REALPLAY* p) {
    std::lock_guard<qor::platform::Lock> lock(g_csDvrLogin);
    p->lLoginHandle = QOR_ShareDvrLogin(
        *g_lstDvrLogin, {p->strDvrIP, p->nDvrPort, p->strDvrUserName, p->strDvrPassWord, p->strDvrExtra});
    if (p->lLoginHandle > 0) return 1;
    // Only a refused SDK login gives no handle: a shared entry's is above 0.
    QOR_LogSdkError(qor::log::kLoginRefused, "Dvr Login error[NETSDK_Login()]:%s", QOR_GetDvrErrorText());
    return 0;
}

int QOR_RealPlayLogoutByDvr(QOR_REALPLAY* p) {
    std::lock_guard<qor::platform::Lock> lock(g_csDvrLogin);
    CQorString strError;
    switch (QOR_ReleaseDvrLogin(*g_lstDvrLogin, p->lLoginHandle, &strError)) {
        case DVR_LOGOUT_SHARE_BACK: return 1;
        case DVR_LOGOUT_DONE:
            p->lLoginHandle = -1;  // only the record whose logout ended the device login
            return 1;
        case DVR_LOGOUT_NO_ENTRY: break;
        case DVR_LOGOUT_REFUSED:
            QOR_LogDvrLogoutRefused(strError);  // the login lock covers the log call too
            break;
    }
    return 0;
}
