// Run-time binding of the simulators' controls and the host library's log
// sink; see extras.h.
#include "extras.h"

#include <map>
#include <mutex>

#include "host_platform/host_platform.h"
#include "sdk/netsdk_ordinals.h"

namespace qorhost {

namespace {

// The modules the plug-in uses, by the names its imports give them. The
// host library's name is a build setting where the host calls it otherwise.
#ifndef QOR_HOST_LIBRARY_NAME
#  define QOR_HOST_LIBRARY_NAME "QOR_NetClient"
#endif

// Keeps one process-wide table of the modules the plug-in has brought in and of the symbols found
// in them by name. BindLoadedExtras fills it once, after the plug-in is loaded; later calls for
// controls, SDK operations and the log sink go through it. Binding must come before the first
// request for a control, because a miss is remembered as firmly as a hit. The lock guards the
// lookups and the sink's two halves, the wanted one and the bound setter.
struct Bindings {
    std::mutex lock;
    bool bBound = false;
    void* hNet = nullptr;
    void* hPlay = nullptr;
    void* hWindow = nullptr;
    void* hHost = nullptr;
    ExtrasFound found;
    std::map<std::string, void*> controls;  // looked up once each
    decltype(&::QOR_NetClient_SetLogSink) pfnSetLogSink = nullptr;
    QOR_PFN_LOGSINK pfnWantedSink = nullptr;
    void* pWantedContext = nullptr;
};

// Never deleted, so code running while the process shuts down can still reach it, for instance to
// withdraw the log sink.
Bindings& B() {
    static Bindings* b = new Bindings;  // used until the process ends
    return *b;
}

std::string ModuleName(const char* pszBase) { return std::string(pszBase) + qor::platform::ModuleExtension(); }

// Leaves *pstrFile untouched when the module is not loaded; an empty file name therefore means
// "not loaded" to SimulatorsMissingText. That is why a held module without a known path gets its
// plain name instead.
void* Hold(const char* pszBase, std::string* pstrFile) {
    void* h = qor::platform::HoldLoadedModule(ModuleName(pszBase).c_str());
    if (h != nullptr) {
        *pstrFile = qor::platform::ModuleFilePath(h);
        if (pstrFile->empty()) *pstrFile = ModuleName(pszBase);
    }
    return h;
}

// With the lock held.
void* LookUp(Bindings& b, const std::string& strName) {
    auto it = b.controls.find(strName);
    if (it != b.controls.end()) return it->second;
    void* p = nullptr;
    // The prefix picks the module: "SimPlay_Reset" is sought in hPlay alone, and a name with none
    // of the three prefixes gives null.
    void* h = strName.rfind("SimNet_", 0) == 0    ? b.hNet
              : strName.rfind("SimPlay_", 0) == 0 ? b.hPlay
              : strName.rfind("SimWindow_", 0) == 0 ? b.hWindow
                                                    : nullptr;
    if (h != nullptr) p = qor::platform::FindSymbol(h, strName.c_str());
    b.controls[strName] = p;
    return p;
}

}  // namespace

void BindLoadedExtras() {
    Bindings& b = B();
    std::lock_guard<std::mutex> lock(b.lock);
    if (b.bBound) return;
    // Set before the search, so a later call does not search again, whatever this one finds.
    b.bBound = true;
    b.hNet = Hold("netsdk", &b.found.strNetSdk);
    b.hPlay = Hold("playsdk", &b.found.strPlaySdk);
    b.hWindow = Hold("simwindow", &b.found.strWindows);
    b.hHost = Hold(QOR_HOST_LIBRARY_NAME, &b.found.strHostLibrary);
    // One control stands for its whole family here; a single control that is absent still makes
    // SimControl throw.
    b.found.bNetSim = LookUp(b, "SimNet_Reset") != nullptr;
    b.found.bPlaySim = LookUp(b, "SimPlay_Reset") != nullptr;
    b.found.bWindowSim = LookUp(b, "SimWindow_Create") != nullptr;
    if (b.hHost != nullptr)
        b.pfnSetLogSink = reinterpret_cast<decltype(&::QOR_NetClient_SetLogSink)>(
            qor::platform::FindSymbol(b.hHost, "QOR_NetClient_SetLogSink"));
    b.found.bLogSink = b.pfnSetLogSink != nullptr;
    // A sink wanted before binding is installed now; one wanted later goes straight through
    // SetWantedLogSink.
    if (b.pfnSetLogSink != nullptr && b.pfnWantedSink != nullptr) b.pfnSetLogSink(b.pfnWantedSink, b.pWantedContext);
}

const ExtrasFound& Found() { return B().found; }

bool SimulatorsFound() {
    const ExtrasFound& f = Found();
    return f.bNetSim && f.bPlaySim && f.bWindowSim;
}

std::string SimulatorsMissingText(const char* pszCommand) {
    const ExtrasFound& f = Found();
    std::string which;
    // An empty file name gives "no ... is loaded", a loaded module without controls gives "...
    // exports no SimNet_ controls"; several causes are joined by "; ".
    auto add = [&](bool bSim, const std::string& strFile, const char* pszName, const char* pszControls) {
        if (bSim) return;
        if (!which.empty()) which += "; ";
        which += strFile.empty() ? std::string("no ") + pszName + " is loaded"
                                 : strFile + " exports no " + pszControls + " controls";
    };
    add(f.bNetSim, f.strNetSdk, ModuleName("netsdk").c_str(), "SimNet_");
    add(f.bPlaySim, f.strPlaySdk, ModuleName("playsdk").c_str(), "SimPlay_");
    add(f.bWindowSim, f.strWindows, ModuleName("simwindow").c_str(), "SimWindow_");
    return std::string(pszCommand) + " needs the simulated SDKs, and these are not them (" + which +
           "); against a real recorder run 'qor-host check'";
}

void SetWantedLogSink(QOR_PFN_LOGSINK pfnSink, void* pContext) {
    Bindings& b = B();
    std::lock_guard<std::mutex> lock(b.lock);
    b.pfnWantedSink = pfnSink;
    b.pWantedContext = pContext;
    if (b.pfnSetLogSink != nullptr) b.pfnSetLogSink(pfnSink, pContext);
}

void* NetSdkOperation(std::uint16_t nOrdinal) {
    Bindings& b = B();
    std::lock_guard<std::mutex> lock(b.lock);
    const NETSDK_ORDINAL* o = FindNetSdkOrdinal(nOrdinal);
    if (b.hNet == nullptr || o == nullptr) return nullptr;
    return qor::platform::FindOperation(b.hNet, nOrdinal, o->pszName);
}

void* SimControl(const char* pszName) {
    Bindings& b = B();
    void* p = nullptr;
    {
        // Held for the lookup alone: the caller runs the control after this returns, so a slow
        // control does not block other lookups.
        std::lock_guard<std::mutex> lock(b.lock);
        p = LookUp(b, pszName);
    }
    if (p == nullptr)
        throw SimulatorMissing(std::string("the loaded SDKs have no ") + pszName +
                               ": this needs the simulated SDKs next to the plug-in");
    return p;
}

bool HasSimControl(const char* pszName) {
    Bindings& b = B();
    std::lock_guard<std::mutex> lock(b.lock);
    return LookUp(b, pszName) != nullptr;
}

}  // namespace qorhost
