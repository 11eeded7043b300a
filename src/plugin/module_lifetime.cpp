// The one place that orders the module's load and unload, and the end of the
// plug-in's work. Each module-wide object lives beside the subsystem that
// owns it, with the lock that guards it; the locks, the relay-link table,
// the position tables, the record cache, the file-list pointer and the
// tables of running work need no construction, and the objects that do are
// created here at load, in this order, and torn down here at unload in the
// reverse order, after every receive thread has ended and the file-list text
// has been freed. Logins still held at unload are not logged out.
//
// What the plug-in started (relays, live views, talks, playbacks,
// downloads, local-file playbacks) is ended when the host releases its last
// object, or calls QOR_Cleanup on it: on the host's own thread, where the
// receive threads can be waited for until they are gone. On Windows the
// loader's lock is held while a module is unloaded, and a thread cannot
// leave the system while another holds it, so nothing of that could be
// waited for at unload; each receive thread and each device playback holds
// the module instead, which keeps a host that unloads without releasing
// from unmapping code that still runs. On POSIX unloading ends whatever is
// left itself.
#include "plugin/module_lifetime.h"

#include <atomic>

#include "base/log.h"
#include "device/device.h"
#include "platform/platform.h"
#include "records/records.h"
#include "relay/relay.h"

namespace {

std::atomic<int> g_nLiveObjects{0};

struct ModuleLifetime {
    ModuleLifetime() {
        g_lstDvrLogin.Create();   // shared live logins (device/)
        g_lstFileLogin.Create();  // shared recorded-file logins (records/)
        g_strLogText.Create();    // shared log text (base/)
    }
    ~ModuleLifetime() {
        // No receive thread may run on into unloaded code, and the file-list
        // text goes before the lists.
        if (!qor::platform::ModuleThreadsHoldTheModule() && !qor::platform::ProcessIsExiting())
            QOR_EndEverything();
        QOR_RelayShutdown();
        QOR_FreeFileListText();
        g_strLogText.Destroy();
        g_lstFileLogin.Destroy();
        g_lstDvrLogin.Destroy();
    }
} g_moduleLifetime;

}  // namespace

void QOR_ObjectMade() { ++g_nLiveObjects; }

void QOR_ObjectGone() {
    if (--g_nLiveObjects != 0) return;
    try {
        QOR_EndEverything();
    } catch (...) {
        // Exhausted memory: what could not be ended runs on, the module held.
    }
}

int QOR_LiveObjects() { return g_nLiveObjects.load(); }

// Relays first: their threads are the plug-in's own. Playbacks before the
// rest: they call into the plug-in.
void QOR_EndEverything() {
    QOR_EndRelays();
    QOR_EndPlaybacks();
    QOR_EndDownloads();
    QOR_EndLocalFilePlaybacks();
    QOR_EndLiveViews();
    QOR_EndTalks();
    qor::platform::StopSockets();
}
