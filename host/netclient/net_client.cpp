// Stand-in for the host library: the interface base class, its logging
// (routed to whatever sink the host installed) and the five base slots.
#include <qor/QOR_NetClient.h>

#include <algorithm>
#include <new>
#include <mutex>
#include <vector>

namespace {

std::mutex g_sinkLock;
QOR_PFN_LOGSINK g_pfnSink = nullptr;
void* g_pSinkContext = nullptr;

std::mutex g_hookLock;
std::vector<QOR_PFN_DESTROYHOOK>& Hooks() {
    static std::vector<QOR_PFN_DESTROYHOOK>* hooks = new std::vector<QOR_PFN_DESTROYHOOK>;  // lives to exit
    return *hooks;
}

}  // namespace

extern "C" void QOR_NetClient_SetLogSink(QOR_PFN_LOGSINK pfnSink, void* pContext) {
    std::lock_guard<std::mutex> lock(g_sinkLock);
    g_pfnSink = pfnSink;
    g_pSinkContext = pContext;
}

extern "C" void QOR_NetClient_AddDestroyHook(QOR_PFN_DESTROYHOOK pfnHook) {
    std::lock_guard<std::mutex> lock(g_hookLock);
    Hooks().push_back(pfnHook);
}

extern "C" void QOR_NetClient_RemoveDestroyHook(QOR_PFN_DESTROYHOOK pfnHook) {
    std::lock_guard<std::mutex> lock(g_hookLock);
    auto& hooks = Hooks();
    hooks.erase(std::remove(hooks.begin(), hooks.end(), pfnHook), hooks.end());
}

CQOR_INetClient::CQOR_INetClient() = default;

namespace {
void NotifyDestroyed(CQOR_INetClient* pClient) {
    std::vector<QOR_PFN_DESTROYHOOK> hooks;
    {
        std::lock_guard<std::mutex> lock(g_hookLock);
        hooks = Hooks();
    }
    for (QOR_PFN_DESTROYHOOK hook : hooks) hook(pClient);
}
}  // namespace

CQOR_INetClient::~CQOR_INetClient() { NotifyDestroyed(this); }

int CQOR_INetClient::QOR_WriteLogInfo(unsigned int nCode, CQorString strText) {
    std::lock_guard<std::mutex> lock(g_sinkLock);
    if (g_pfnSink == nullptr) return 0;
    g_pfnSink(g_pSinkContext, this, nCode, strText.GetString());
    return 1;
}

// The host's own release: runs the base destructor and frees the object.
// The base has no virtual destructor (the binary contract has none), so a
// plug-in's destructor does not run here; the destroy hooks tell the plug-in,
// first while the object is still whole, and again from the destructor.
void CQOR_INetClient::QOR_Release() {
    NotifyDestroyed(this);
    this->~CQOR_INetClient();
    ::operator delete(this);
}

const char* CQOR_INetClient::QOR_GetClassID() const { return "CQOR_INetClient"; }

CQOR_INetClient* CQOR_INetClient::QOR_CreateInstance() const { return nullptr; }

PLUGIN_INFO* CQOR_INetClient::QOR_GetPluginInfo() const { return nullptr; }

short CQOR_INetClient::QOR_GetLastError() { return 0; }
