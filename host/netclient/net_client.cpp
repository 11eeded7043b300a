// Stand-in for the host library: the interface base class, its logging
// (routed to whatever sink the host installed) and the five base slots.
// Built by g++ for Linux and, without the C++ standard library, in
// Microsoft's ABI for Windows, where the real host library comes from
// Microsoft's compiler.
#include <qor/QOR_NetClient.h>

#include "host_faults.h"
#include "host_heap.h"

#if defined(QOR_MSVC_BINARY)
#  include "msvc_runtime.h"
using SinkLock = QorMsvcLock;
using SinkLockGuard = QorMsvcLockGuard;
using SinkSharedLockGuard = QorMsvcSharedLockGuard;
#else
#  include <mutex>
#  include <shared_mutex>
using SinkLock = std::shared_mutex;
using SinkLockGuard = std::lock_guard<std::shared_mutex>;
using SinkSharedLockGuard = std::shared_lock<std::shared_mutex>;
#endif

namespace {

// Log calls hold it shared, so entries from several threads reach the sink
// at once (a real host's log does not serialise its callers either); a new
// sink takes it exclusively, so it is installed only once no call is still
// in the old one.
SinkLock g_sinkLock;
QOR_PFN_LOGSINK g_pfnSink = nullptr;
void* g_pSinkContext = nullptr;

}  // namespace

extern "C" void QOR_NetClient_SetLogSink(QOR_PFN_LOGSINK pfnSink, void* pContext) {
    SinkLockGuard lock(g_sinkLock);
    g_pfnSink = pfnSink;
    g_pSinkContext = pContext;
}

CQOR_INetClient::CQOR_INetClient() = default;

CQOR_INetClient::~CQOR_INetClient() = default;

int CQOR_INetClient::QOR_WriteLogInfo(unsigned int nCode, CQorString strText) {
    QorHost_ThrowIfArmed("QOR_WriteLogInfo");
    SinkSharedLockGuard lock(g_sinkLock);
    if (g_pfnSink == nullptr) return 0;
    g_pfnSink(g_pSinkContext, this, nCode, strText.GetString());
    return 1;
}

// The host's own release: runs the base destructor and frees the object
// with the host's global operator delete, once it has checked that the
// object lies on the heap that operator frees on (host_heap.h).
// The base has no virtual destructor (the binary contract has none), so a
// plug-in's destructor does not run here, and nobody is told that the object
// goes: a plug-in that must know overrides this slot.
void CQOR_INetClient::QOR_Release() {
    this->CQOR_INetClient::~CQOR_INetClient();
    if (!QorHost_ReleasableHere(this)) return;
    ::operator delete(this);
}

const char* CQOR_INetClient::QOR_GetClassID() const { return "CQOR_INetClient"; }

CQOR_INetClient* CQOR_INetClient::QOR_CreateInstance() const { return nullptr; }

PLUGIN_INFO* CQOR_INetClient::QOR_GetPluginInfo() const { return nullptr; }

short CQOR_INetClient::QOR_GetLastError() { return 0; }
