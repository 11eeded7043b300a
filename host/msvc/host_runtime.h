// How a host library built by Microsoft's compiler frees the interface
// object that the host releases through slot 0, as its import table shows
// it. Shared by the plug-in's heap finder (host_calls.cpp), which reads the
// loaded host library, and by qor-host's import check, which reads the file,
// so both name a host library's set-up alike. Plain C++, no system headers.
//
// Set-ups:
//   - runtime DLL: the release (free, or Microsoft's operator delete as the
//     older runtimes export it) is imported from a C runtime DLL (msvcrt,
//     msvcr71 ... msvcr120, ucrtbase, the api-ms-win-crt-heap set), by name
//     or by ordinal. The plug-in allocates with that runtime's own matching
//     allocator (found through the address the import is bound to, so an
//     ordinal or an api set name works like a plain name), which also keeps
//     a debug runtime's header in front of each block right.
//   - static runtime: no release is imported; the runtime is linked into the
//     host library and frees with HeapFree on its heap: the process heap
//     (/MT from Visual Studio 2012 on) or one it created for itself (/MT up
//     to Visual Studio 2010). The plug-in finds that heap as the one holding
//     a text block the host library allocated, and allocates there.
//   - static debug runtime (/MTd): its free accepts only blocks of its own
//     list, each with the runtime's header in front and guard bytes around,
//     which the plug-in cannot make. The heap finder sees those marks around
//     the host library's text; the plug-in then allocates its objects on the
//     process heap, destroys and frees them itself at slot 0 instead of
//     through the host's release, and logs once (kHeapNoteLogCode) that the
//     host library is better built with /MT, /MD or /MDd. The import table
//     does not show such a runtime; the file may, by the debug heap's own
//     texts (kDebugHeapTexts), which the import check looks for.
#pragma once

#include <cstring>
#include <string>

namespace qor::hostheap {

// A release function of a C runtime and the allocator whose blocks it frees.
struct ReleasePair {
    const char* pszRelease;
    const char* pszAllocate;
};
inline constexpr ReleasePair kReleasePairs[] = {
    {"free", "malloc"},
    {"??3@YAXPAX@Z", "??2@YAPAXI@Z"},   // operator delete / new as a runtime DLL exports them
    {"??3@YAXPAXI@Z", "??2@YAPAXI@Z"},  // sized operator delete
};

// The pair whose release is pszName, or null.
inline const ReleasePair* FindReleasePair(const char* pszName) {
    for (const ReleasePair& pair : kReleasePairs)
        if (std::strcmp(pszName, pair.pszRelease) == 0) return &pair;
    return nullptr;
}

inline bool EqualNoCase(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        char ca = a[i], cb = b[i];
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb) return false;
        if (ca == '\0') return true;
    }
    return true;
}
inline bool StartsWithNoCase(const char* psz, const char* pszPrefix) {
    return EqualNoCase(psz, pszPrefix, std::strlen(pszPrefix));
}

// Whether a DLL name (as an import table names it) is one of Microsoft's C
// runtimes whose heap functions a host library may import: msvcrt.dll,
// msvcrNN[d].dll, ucrtbase[d].dll, api-ms-win-crt-heap-l1-*.dll.
inline bool IsRuntimeDll(const char* pszDll) {
    return StartsWithNoCase(pszDll, "msvcr") || StartsWithNoCase(pszDll, "ucrtbase") ||
           StartsWithNoCase(pszDll, "api-ms-win-crt-heap-");
}

// Whether that runtime is a debug build (a header in front of each block):
// msvcrtd.dll, msvcrNNd.dll, ucrtbased.dll.
inline bool IsDebugRuntimeDll(const char* pszDll) {
    std::size_t n = std::strlen(pszDll);
    if (n < 5 || !EqualNoCase(pszDll + n - 4, ".dll", 4)) return false;
    char ch = pszDll[n - 5];
    return IsRuntimeDll(pszDll) && (ch == 'd' || ch == 'D') && !StartsWithNoCase(pszDll, "api-ms-");
}

// The log code of the plug-in's note that it cannot place its objects on the
// host library's heap (a static debug runtime), and the note.
inline constexpr unsigned int kHeapNoteLogCode = 1020;
inline std::string HeapNoteText(const char* pszHostLibrary) {
    return std::string("The host library ") + pszHostLibrary +
           " has a static debug C runtime (/MTd), whose heap takes only blocks it made itself: the plug-in cannot "
           "place its objects there, so it places them on the process heap and frees them itself at slot 0. "
           "Build the host library with /MT, /MD or /MDd.";
}

// Texts that the debug heap of Microsoft's static debug runtime brings into
// the file it is linked into (its assertions), from Visual Studio 2005 to
// 2022; none is in a release runtime. A file with one of them has a debug
// runtime, or code that asks one.
inline constexpr const char* kDebugHeapTexts[] = {
    "_CrtIsValidHeapPointer",  // every version's free
    "_CrtCheckMemory",         // every version's heap check
};

enum class Setup {
    kRuntimeByName,     // the release imported by name from a runtime DLL
    kRuntimeByOrdinal,  // imported by ordinal from a runtime DLL (no release by name)
    kStatic,            // no release imported: a static runtime
};

// Text for reports: the set-up and whether the plug-in matches its heap.
inline const char* Describe(Setup setup) {
    switch (setup) {
        case Setup::kRuntimeByName:
            return "C runtime DLL, release imported by name: the plug-in allocates with that runtime";
        case Setup::kRuntimeByOrdinal:
            return "C runtime DLL, release imported by ordinal: the plug-in allocates with that runtime "
                   "(found through the bound import)";
        case Setup::kStatic:
            return "static C runtime: the plug-in allocates on the heap that holds the host library's texts "
                   "(the process heap or the runtime's own)";
    }
    return "";
}

// Classifies a host library from its import table, one import at a time:
// Add(dll, name) for an import by name, Add(dll, nullptr) for one by
// ordinal. An ordinal import from a runtime DLL counts as a possible release
// when no release is imported by name (which ordinal is free cannot be told
// without the runtime DLL's export table).
class SetupFinder {
public:
    void Add(const char* pszDll, const char* pszName) {
        if (!IsRuntimeDll(pszDll)) return;
        if (pszName != nullptr && FindReleasePair(pszName) != nullptr) {
            if (m_pszByName == nullptr) m_pszByName = pszDll;
        } else if (pszName == nullptr && m_pszByOrdinal == nullptr) {
            m_pszByOrdinal = pszDll;
        }
    }
    Setup Result() const {
        if (m_pszByName != nullptr) return Setup::kRuntimeByName;
        if (m_pszByOrdinal != nullptr) return Setup::kRuntimeByOrdinal;
        return Setup::kStatic;
    }
    // The runtime DLL of a runtime set-up, or null.
    const char* RuntimeDll() const { return m_pszByName != nullptr ? m_pszByName : m_pszByOrdinal; }

private:
    const char* m_pszByName = nullptr;
    const char* m_pszByOrdinal = nullptr;
};

}  // namespace qor::hostheap
