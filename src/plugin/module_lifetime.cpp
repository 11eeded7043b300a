// The one place that orders the module's load and unload. Each module-wide
// object lives beside the subsystem that owns it, with the lock that guards
// it; the locks, the relay-link table, the position tables, the record cache
// and the file-list pointer need no construction, and the objects that do
// are created here at load, in this order, and torn down here at unload in
// the reverse order, after every receive thread has ended and the file-list
// text has been freed. Logins still held at unload are not logged out and
// relay links are not closed.
#include "base/log.h"
#include "device/device.h"
#include "records/records.h"
#include "relay/relay.h"

namespace {

struct ModuleLifetime {
    ModuleLifetime() {
        g_lstDvrLogin.Create();   // shared live logins (device/)
        g_lstFileLogin.Create();  // shared recorded-file logins (records/)
        g_strLogText.Create();    // shared log text (base/)
    }
    ~ModuleLifetime() {
        // No receive thread may run on into unloaded code, and the file-list
        // text goes before the lists.
        QOR_RelayShutdown();
        QOR_FreeFileListText();
        g_strLogText.Destroy();
        g_lstFileLogin.Destroy();
        g_lstDvrLogin.Destroy();
    }
} g_moduleLifetime;

}  // namespace
