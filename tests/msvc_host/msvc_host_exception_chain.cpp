// The thread's chain of exception frames after a host exception, checked
// from the MSVC-ABI test host. When the host library's operation throws
// inside a slot, the plug-in's forwarder stops the exception in an exception
// frame of its own and raises it again inside the plug-in, whose slot then
// fails. The forwarder's frame lives on the stack of a call that is over by
// then: the head of the chain (FS:[0]) must be what it was before the slot
// call, or the next structured exception on the thread is dispatched
// through a dead frame and never reaches the host's handler.
#include "msvc_host_exception_chain.h"

#include <stdio.h>
#include <string.h>

#include "msvc_runtime.h"

extern "C" __declspec(dllimport) void __stdcall RaiseException(unsigned long nCode, unsigned long nFlags,
                                                              unsigned long nArgs, const unsigned long* pArgs);

namespace {

// An exception code of the test host's own (bit 29: not the system's).
constexpr unsigned long kProbeCode = 0xE0514F52;

void* ChainHead() {
    void* p;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(p));
    return p;
}

// Writes over the stack below the caller, where the frames of the slot call
// just made lay: a dead frame left at the head of the chain then points
// nowhere, as it would in a host that has made other calls since.
__declspec(noinline) void OverwriteStackBelow(int nDepth) {
    volatile unsigned char aBytes[2048];
    for (unsigned i = 0; i < sizeof aBytes; ++i) aBytes[i] = 0xCD;
    if (nDepth > 0) OverwriteStackBelow(nDepth - 1);
    aBytes[0] = aBytes[1];
}

struct ChainOutcome {
    int nSlotResult;
    void* pHeadBefore;
    void* pHeadAfter;
    bool bReachedHandler;
};

// A function with __try may hold no C++ object to unwind: the record is the
// caller's. The host's filter takes only its own exception.
__declspec(noinline) void ThrowThenRaise(CQOR_INetClient* p, QOR_REALPLAY* pRecord, const char* pszOperation,
                                         ChainOutcome* pOut) {
    __try {
        pOut->pHeadBefore = ChainHead();
        QOR_NetClient_ThrowFromNext(pszOperation);
        pOut->nSlotResult = p->QOR_RealPlayLogin(pRecord);
        QOR_NetClient_ThrowFromNext(nullptr);
        pOut->pHeadAfter = ChainHead();
        if (pOut->pHeadAfter != pOut->pHeadBefore) {
            // What follows may end the process: say it first.
            printf("FAIL: after %s threw, the exception chain's head is %p, not %p as before the slot call\n",
                   pszOperation, pOut->pHeadAfter, pOut->pHeadBefore);
            fflush(stdout);
        }
        OverwriteStackBelow(8);
        RaiseException(kProbeCode, 0, 0, nullptr);
    } __except (_exception_code() == kProbeCode ? 1 /* execute handler */ : 0 /* continue search */) {
        pOut->bReachedHandler = true;
    }
}

}  // namespace

int CheckExceptionChainAfterHostThrows(CQOR_INetClient* p, const char* pszDeviceIP, int nDevicePort) {
    // The same three throwing operations as the login lock's check: the 1005
    // entry of a refused login, and the trimming of a new login's texts.
    const char* const kOperations[] = {"QOR_WriteLogInfo", "TrimLeft", "TrimRight"};
    int nFailures = 0;
    for (const char* pszOperation : kOperations) {
        QOR_REALPLAY rec{};
        if (strcmp(pszOperation, "QOR_WriteLogInfo") == 0) {
            rec.strDvrIP = pszDeviceIP;
            rec.strDvrUserName = "admin";
            rec.strDvrPassWord = "wrong";
        } else {
            char szPadded[64];
            _snprintf(szPadded, sizeof szPadded - 1, " %s ", pszDeviceIP);
            szPadded[sizeof szPadded - 1] = '\0';
            rec.strDvrIP = szPadded;
            rec.strDvrUserName = " admin ";
            rec.strDvrPassWord = " pw ";
            rec.strDvrExtra = " x ";
        }
        rec.nDvrPort = nDevicePort;
        ChainOutcome outcome = {-1, nullptr, nullptr, false};
        ThrowThenRaise(p, &rec, pszOperation, &outcome);
        if (outcome.nSlotResult != 0) {
            printf("FAIL: the login in which %s threw returned %d, not 0\n", pszOperation, outcome.nSlotResult);
            ++nFailures;
        }
        if (outcome.pHeadAfter != outcome.pHeadBefore) ++nFailures;  // reported above
        if (!outcome.bReachedHandler) {
            printf("FAIL: after %s threw, a structured exception did not reach the host's handler\n", pszOperation);
            ++nFailures;
        }
    }
    return nFailures;
}
