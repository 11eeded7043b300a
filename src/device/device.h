// Device access: the device SDK's error texts, the shared registry of live
// device logins, live view, live sound and voice talk, pan-tilt-zoom and
// picture parameters. Every operation here is the device road (nMode 0) of a
// live slot; the plug-in class routes to it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <qor/QOR_NetClient.h>

#include "base/module_object.h"
#include "device/login_entry.h"
#include "platform/platform.h"

// The device SDK's last error code of this thread as its Chinese (GBK) text;
// the empty text for a code without one.
CQorString QOR_GetDvrErrorText();

// ---- shared device logins ----------------------------------------------
// A login entry is shared only with a record that names the same device with
// the same credentials. The entry holds the address and user name as they
// were given to the SDK (trimmed) and a SHA-256 digest of the password as
// given to the SDK; a record matches when its texts as it holds them now
// (untrimmed) equal these. The password itself is never kept.

// SHA-256 of a password text (null counts as empty). Throws std::bad_alloc
// when the crypto library cannot run (exhausted memory).
void QOR_DigestPassword(const char* pszPassword, std::uint8_t out[32]);
// Address and user name byte for byte, port, and the digest of the record's
// password compared in constant time.
bool QOR_LoginEntryMatches(const DVR_LOGIN_ENTRY& entry, const CQorString& strIP, int nPort,
                           const CQorString& strUser, const CQorString& strPassword);
// A new entry {address, port, handle, count 1, user name, password digest}
// from the texts given to the SDK. Throws like QOR_DigestPassword: make it
// before the SDK login so a failure never strands a device login.
DVR_LOGIN_ENTRY QOR_MakeLoginEntry(const CQorString& strIP, int nPort, const CQorString& strUser,
                                   const CQorString& strPassword, std::int32_t lLoginHandle);

// The texts of a record that a device login reads and trims in place.
struct DVR_LOGIN_TEXTS {
    CQorString& strDvrIP;
    std::int32_t nDvrPort;
    CQorString& strDvrUserName;
    CQorString& strDvrPassWord;
    CQorString& strDvrExtra;
};

// One login share from `list` (the caller holds the list's lock for the whole
// call): an entry with the record's credentials hands out its handle and one
// more use; otherwise the texts are trimmed in place, the device SDK logs in,
// and a successful login becomes a new entry at the back. Returns the handle,
// which the caller stores whatever it is; greater than 0 is success.
std::int32_t QOR_ShareDvrLogin(DVR_LOGIN_LIST& list, const DVR_LOGIN_TEXTS& texts);

enum DVR_LOGOUT_RESULT {
    DVR_LOGOUT_NO_ENTRY,     // no entry holds the handle
    DVR_LOGOUT_SHARE_BACK,   // one use given back, the device stays logged in
    DVR_LOGOUT_DONE,         // the last use: the device SDK logged out, the entry is gone
    DVR_LOGOUT_REFUSED,      // the SDK refused the logout; entry kept at count 0
};
// Gives one use of `lLoginHandle` back to `list` (the caller holds its lock).
// On a refusal *pstrError receives the SDK's error text, fetched at once;
// the caller logs it (QOR_LogDvrLogoutRefused) where its lock rules allow.
DVR_LOGOUT_RESULT QOR_ReleaseDvrLogin(DVR_LOGIN_LIST& list, std::int32_t lLoginHandle, CQorString* pstrError);
// The 1006 entry of a refused device logout.
void QOR_LogDvrLogoutRefused(const CQorString& strError);

// ---- live logins (g_lstDvrLogin under g_csDvrLogin) ----------------------
// The shared live logins (login_registry.cpp), created at load and destroyed
// at unload by the module's lifetime; logins still held at unload are not
// logged out.
extern qor::base::CModuleObject<DVR_LOGIN_LIST> g_lstDvrLogin;
// Guards g_lstDvrLogin for the whole of a login or logout.
extern qor::platform::Lock g_csDvrLogin;

int QOR_RealPlayLoginByDvr(QOR_REALPLAY* pRealPlay);
int QOR_RealPlayLogoutByDvr(QOR_REALPLAY* pRealPlay);

// Held only while the device SDK's live-view start runs (live_view.cpp).
extern qor::platform::Lock g_csRealPlay;

int QOR_RealPlayStartByDvr(QOR_REALPLAY* pRealPlay, QOR_PFN_REALDATA pfnRealData);
int QOR_RealPlayStopByDvr(QOR_REALPLAY* pRealPlay);
int QOR_StartCaptureFileByDvr(QOR_REALPLAY* pRealPlay, const char* pszPath);

int QOR_SetRealPlayAudioVolumeByDvr(QOR_REALPLAY* pRealPlay, unsigned short wVolume);
int QOR_RealPlayAudioStartByDvr(QOR_REALPLAY* pRealPlay);
int QOR_RealPlayAudioStopByDvr(QOR_REALPLAY* pRealPlay);
int QOR_SetRealPlayVoiceComVolumeByDvr(QOR_REALPLAY* pRealPlay, unsigned short wVolume);
int QOR_RealPlayVoiceComStartByDvr(QOR_REALPLAY* pRealPlay);
int QOR_RealPlayVoiceComStopByDvr(QOR_REALPLAY* pRealPlay);

// The end of the plug-in's work (its last object released): every live view
// and talk that the plug-in started and the host has not stopped is stopped
// through the device SDK.
void QOR_EndLiveViews();
void QOR_EndTalks();

int QOR_PTZControlByDvr(int nCommand, QOR_REALPLAY* pRealPlay, int nStart, int nValue);
int QOR_SetVideoParaByDvr(QOR_REALPLAY* pRealPlay, int nBrightness, int nContrast, int nSaturation, int nHue);
int QOR_GetVideoParaByDvr(QOR_REALPLAY* pRealPlay, int* pnBrightness, int* pnContrast, int* pnSaturation,
                          int* pnHue);
