// Module-wide state of the plug-in. Created when the module is loaded, in
// the order declared here, and torn down in reverse at unload: first the
// receive threads are ended and the file-list text freed, then the shared log
// text, the file-login list, the live-login list and the two locks.
#pragma once

#include <atomic>
#include <mutex>

#include <qor/QOR_String.h>

#include "device/login_entry.h"

class CQOR_IRIVurAzivuz;

extern std::mutex g_csRealPlay;        // held only around the SDK's live-view start
extern std::mutex g_csDvrLogin;        // guards g_lstDvrLogin for a whole login or logout
extern DVR_LOGIN_LIST g_lstDvrLogin;   // shared live logins
extern DVR_LOGIN_LIST g_lstFileLogin;  // shared recorded-file logins (guarded by the records' own lock)
extern CQorString g_strLogText;        // log texts with an SDK error text are formatted here
extern std::mutex g_csLogText;         // formatting into g_strLogText and taking its copy never interleave
extern char* g_pFileListText;          // the file list last handed to the host (owned by the records)

// The object that receives log entries: the one constructed last, withdrawn
// when it is destroyed.
extern std::atomic<CQOR_IRIVurAzivuz*> g_pCurrentClient;
