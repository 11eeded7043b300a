// The module-wide state, defined in one place so that creation at load and
// teardown at unload follow one fixed order.
#include "plugin/module_state.h"

#include "records/records.h"
#include "relay/relay.h"

std::mutex g_csRealPlay;
std::mutex g_csDvrLogin;
DVR_LOGIN_LIST g_lstDvrLogin;
DVR_LOGIN_LIST g_lstFileLogin;
CQorString g_strLogText;
std::mutex g_csLogText;
char* g_pFileListText = nullptr;
std::atomic<CQOR_IRIVurAzivuz*> g_pCurrentClient{nullptr};

namespace {

// Destroyed first at unload (declared last): no receive thread may run on
// into unloaded code, and the file-list text goes before the lists. Logins
// still held are not logged out.
struct ModuleTeardown {
    ~ModuleTeardown() {
        QOR_RelayShutdown();
        QOR_FreeFileListText();
    }
} g_moduleTeardown;

}  // namespace
