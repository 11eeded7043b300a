// The check an integrator runs before shipping the win32 plug-in into a
// host: every name and ordinal that QOR_RIVurAzivuz.dll imports from the
// host's libraries and the vendor's SDKs must be exported by the library of
// that file name, or Windows refuses to load the plug-in. It also reads the
// host library's C-runtime set-up (how the plug-in puts its object on the
// heap the host's release frees into), and recognises a host whose
// classes or library carry other names than the plug-in was built for,
// with the build setting that fits it.
#pragma once

#include <string>
#include <vector>

#include "modules/pe_image.h"

namespace qorhost {

// How a host library gets its C run-time heap, read from its import table.
struct RuntimeSetup {
    enum Kind {
        kRuntimeDll,       // a C-runtime DLL whose heap functions it imports by name
        kRuntimeOrdinal,   // a C-runtime DLL whose heap functions it imports by ordinal only
        kStaticProcess,    // a static C runtime on the process heap (GetProcessHeap)
        kStaticPrivate,    // a static C runtime on a heap of its own (HeapCreate)
        kUnknown,          // no C runtime seen
    } kind = kUnknown;
    std::string strDll;                  // the runtime DLL, for the first two kinds
    std::vector<std::string> functions;  // heap functions imported (names, or "ordinal N")
    bool bDebug = false;                 // a debug runtime (a header in front of each block)
};

RuntimeSetup ReadRuntimeSetup(const PeImage& library);
// One line: which runtime, and how the plug-in puts its object on the heap
// that the host frees into (in the words of the plug-in's heap finder,
// host/msvc/host_runtime.h).
std::string DescribeRuntime(const RuntimeSetup& setup);

// Runs the check; the report goes to *pstrReport. Returns 0 when everything
// is there, 1 when something is missing, 2 when a file cannot be read as a
// Windows module.
int CheckImports(const std::string& strPlugin, const std::vector<std::string>& libraries, std::string* pstrReport);

}  // namespace qorhost
