// In the mingw build every module carries its own static copy of the C++
// unwinder, which knows the frames of its own module only: an exception that
// the simulated play SDK throws inside playsdk.dll cannot unwind into this
// program. So the relay's PLAYSDK_InputData is routed, in this program's
// import table, through a function of this program that throws when armed
// and otherwise passes the call on to the play SDK: the exception then comes
// out of the very call it would come out of, and unwinds in one module.
#include "handover_throw.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "sdk/playsdk_api.h"

namespace relaytest {
namespace {

using PFN_INPUTDATA = QOR_BOOL(PLAYSDK_CALL*)(std::int32_t, std::uint8_t*, std::uint32_t);

PFN_INPUTDATA g_pfnInputData = nullptr;
std::atomic<bool> g_bThrowNext{false};

QOR_BOOL PLAYSDK_CALL InputDataThatMayThrow(std::int32_t nPort, std::uint8_t* pBuf, std::uint32_t nSize) {
    if (g_bThrowNext.exchange(false)) throw std::runtime_error("simulated failure in PLAYSDK_InputData");
    return g_pfnInputData(nPort, pBuf, nSize);
}

// Replaces this program's import of playsdk.dll's PLAYSDK_InputData.
bool RouteInputDataThroughThisProgram() {
    auto* pBase = reinterpret_cast<unsigned char*>(::GetModuleHandleA(nullptr));
    auto* pDos = reinterpret_cast<IMAGE_DOS_HEADER*>(pBase);
    auto* pNt = reinterpret_cast<IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return false;
    for (auto* pDesc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(pBase + dir.VirtualAddress); pDesc->Name != 0;
         ++pDesc) {
        if (::lstrcmpiA(reinterpret_cast<const char*>(pBase + pDesc->Name), "playsdk.dll") != 0) continue;
        auto* pName = reinterpret_cast<IMAGE_THUNK_DATA*>(pBase + pDesc->OriginalFirstThunk);
        auto* pAddress = reinterpret_cast<IMAGE_THUNK_DATA*>(pBase + pDesc->FirstThunk);
        for (; pName->u1.AddressOfData != 0; ++pName, ++pAddress) {
            if (IMAGE_SNAP_BY_ORDINAL(pName->u1.Ordinal)) continue;
            auto* pByName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(pBase + pName->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(pByName->Name), "PLAYSDK_InputData") != 0) continue;
            DWORD nOld = 0;
            if (!::VirtualProtect(&pAddress->u1.Function, sizeof pAddress->u1.Function, PAGE_READWRITE, &nOld))
                return false;
            g_pfnInputData = reinterpret_cast<PFN_INPUTDATA>(pAddress->u1.Function);
            pAddress->u1.Function = reinterpret_cast<ULONG_PTR>(&InputDataThatMayThrow);
            ::VirtualProtect(&pAddress->u1.Function, sizeof pAddress->u1.Function, nOld, &nOld);
            ::FlushInstructionCache(::GetCurrentProcess(), nullptr, 0);
            return true;
        }
    }
    return false;
}

// Routed when the program starts, before any relay thread runs: a thread's
// loop may read the import once and keep the function's address.
const bool g_bRouted = RouteInputDataThroughThisProgram();

}  // namespace

bool ThrowFromNextHandOver() {
    if (!g_bRouted) return false;
    g_bThrowNext = true;
    return true;
}

}  // namespace relaytest
