// The import check; see import_check.h. Each library given is matched to
// the plug-in's import table by file name, as the Windows loader matches
// it. For each, every import is listed with ok or missing: decorated C++
// names with their readable form, plain C names, and ordinals with the SDK
// operation the contract gives them.
#include "import_check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "msvc_names.h"
#include "sdk/netsdk_ordinals.h"

namespace qorhost {

namespace {

// Formats into a buffer of 2048 bytes and appends the result to *p. vsnprintf cuts a longer text
// at 2047 characters, so an over-long line would lose its end, its newline included. The arguments
// are C varargs: a std::string has to be passed as c_str().
void Add(std::string* p, const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    char buf[2048];
    std::vsnprintf(buf, sizeof buf, pszFormat, args);
    va_end(args);
    *p += buf;
}

// Changes ASCII letters only, so the result doesn't depend on the locale. CheckImports and
// LibraryUnderOtherName use this form as the key of the matched set; both sides must go through
// it.
std::string Lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Takes either kind of slash as separator: "C:\host/a.dll" gives "a.dll". A path without one comes
// back whole, and a path that ends in one gives an empty name.
std::string BaseName(const std::string& strPath) {
    std::size_t n = strPath.find_last_of("/\\");
    return n == std::string::npos ? strPath : strPath.substr(n + 1);
}

// ---- the host library's C runtime ------------------------------------------------

bool IsRuntimeDll(const std::string& strName, bool* pbDebug) {
    std::string s = Lowered(strName);
    *pbDebug = false;
    // The length is tested first because size() is unsigned: for a name shorter than the tail,
    // s.size() - n would wrap round.
    auto ends = [&](const char* pszTail) {
        std::size_t n = std::strlen(pszTail);
        return s.size() >= n && s.compare(s.size() - n, n, pszTail) == 0;
    };
    // The API set names through which programs import the Universal C Runtime; none of them counts
    // as a debug runtime here.
    if (s.rfind("api-ms-win-crt-", 0) == 0) return true;
    if (s == "ucrtbase.dll" || s == "msvcrt.dll" || s == "crtdll.dll") return true;
    // The assignment is also the return value: it sets the debug flag and answers true.
    if (s == "ucrtbased.dll" || s == "msvcrtd.dll") return *pbDebug = true;
    // The prefix has 5 characters and the tail 4, and they can't overlap, so the name has at least
    // 9 and the subtraction below can't wrap. Example: "msvcr100d.dll" has 13 characters, so the
    // middle is the 4 from position 5, "100d"; without its d, "100" is left, all digits, and the
    // answer is true with the debug flag set.
    if (s.rfind("msvcr", 0) == 0 && ends(".dll")) {
        // msvcr71.dll, msvcr90.dll, msvcr100.dll and their debug forms ...d.dll
        std::string middle = s.substr(5, s.size() - 9);
        if (!middle.empty() && middle.back() == 'd') {
            *pbDebug = true;
            middle.pop_back();
        }
        // The empty test is needed because all_of is true for an empty range. For "msvcrd.dll" the
        // answer is false although the debug flag is already set, so the flag means something only
        // when this function returns true.
        return !middle.empty() && std::all_of(middle.begin(), middle.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

// Compares the exact spelling, case included. The decorated entries are operator new and delete
// with their array forms, as 32-bit code names them.
bool IsHeapFunction(const std::string& strName) {
    static const char* const kNames[] = {
        "free", "malloc", "calloc", "realloc", "_free_dbg", "_malloc_dbg", "_free_base", "_malloc_base",
        "??2@YAPAXI@Z", "??3@YAXPAX@Z", "??3@YAXPAXI@Z", "??_U@YAPAXI@Z", "??_V@YAXPAX@Z",
    };
    for (const char* p : kNames)
        if (strName == p) return true;
    return false;
}

// ---- rename detection -------------------------------------------------------------

struct ExportIndex {
    // Export names exactly as they stand in the library, decorated or not; this is what an import
    // must equal to be found.
    std::set<std::string> names;
    std::set<std::string> readable;  // readable forms of the decorated exports
    std::set<std::string> classes;   // classes that own exported members
};

ExportIndex IndexExports(const PeImage& library) {
    ExportIndex index;
    for (const PeExport& e : library.Exports()) {
        // An export without a name can be reached by ordinal only; CheckLibrary asks the image
        // itself for those.
        if (e.strName.empty()) continue;
        index.names.insert(e.strName);
        MsvcName name;
        // A name that can't be read as a decorated one stays in names alone and takes no part in
        // the search for renamed classes.
        if (ReadMsvcName(e.strName, &name)) {
            index.readable.insert(name.strReadable);
            if (!name.strClass.empty()) index.classes.insert(name.strClass);
        }
    }
    return index;
}

// Without renames the raw names are compared. With renames the import is read with the class names
// replaced, and its readable form is looked up, since the raw name still carries the old class. A
// name that can't be read falls back to the raw comparison.
bool Present(const std::string& strImport, const ExportIndex& index, const ClassRenames& renames) {
    if (renames.empty()) return index.names.count(strImport) != 0;
    MsvcName name;
    if (!ReadMsvcName(strImport, &name, &renames)) return index.names.count(strImport) != 0;
    return index.readable.count(name.strReadable) != 0;
}

// For each class whose members the plug-in imports and the library lacks,
// a class of the library under which every one of those members is
// exported. Classes that mention each other (a member taking the other
// class as an argument) are found in turns.
ClassRenames FindRenamedClasses(const std::vector<std::string>& imports, const ExportIndex& index) {
    std::map<std::string, std::vector<std::string>> byClass;
    std::set<std::string> missingClasses;
    for (const std::string& n : imports) {
        MsvcName name;
        if (!ReadMsvcName(n, &name) || name.strClass.empty()) continue;
        // Members the library does have are collected too, not just the missing ones: if 1 of a
        // class's 5 imports is missing, a candidate class must still export all 5.
        byClass[name.strClass].push_back(n);
        if (index.names.count(n) == 0) missingClasses.insert(name.strClass);
    }
    ClassRenames renames;
    // Each pass builds on the renames found so far. If a member of class A takes class B and A is
    // tried first, A fails while B is unresolved; B is found later in the pass, and A in the next
    // one. The loop ends after four passes, or sooner when a pass finds nothing new.
    for (int pass = 0; pass < 4; ++pass) {
        bool bFound = false;
        for (const std::string& c : missingClasses) {
            if (renames.count(c)) continue;
            for (const std::string& k : index.classes) {
                if (k == c) continue;
                // Works on a copy, so a candidate that fails leaves no trace in the renames
                // already accepted.
                ClassRenames trial = renames;
                trial[c] = k;
                const auto& members = byClass[c];
                if (std::all_of(members.begin(), members.end(),
                                [&](const std::string& n) { return Present(n, index, trial); })) {
                    // The first candidate that fits wins, in the sorted order of the set; later
                    // ones aren't tried.
                    renames[c] = k;
                    bFound = true;
                    break;
                }
            }
        }
        if (!bFound) break;
    }
    return renames;
}

// The build setting that carries a host class's name, from the members the
// plug-in uses of it.
const char* SettingForClass(const std::string& strClass, const std::vector<std::string>& imports) {
    // The class is recognised by its member names, as its own name is what differs. Names are read
    // here without renames, so strClass must be the name the plug-in uses. The first telling
    // member decides; with none the result is null and CheckLibrary prints no build line.
    for (const std::string& n : imports) {
        MsvcName name;
        if (!ReadMsvcName(n, &name) || name.strClass != strClass) continue;
        if (name.strMember == "QOR_WriteLogInfo" || name.strMember == "QOR_Release") return "QOR_HOST_CLIENT_CLASS";
        if (name.strMember == "GetLength" || name.strMember == "TrimRight" || name.strMember == "Format")
            return "QOR_HOST_STRING_CLASS";
    }
    return nullptr;
}

// Decorated C++ names begin with "?". One such import by name is enough to have the library's
// runtime examined and to make it a candidate for LibraryUnderOtherName; a library imported only
// by ordinal or by plain C names gets neither.
bool HasClassNames(const PeImportedLibrary& imports) {
    return std::any_of(imports.imports.begin(), imports.imports.end(),
                       [](const PeImport& i) { return !i.bByOrdinal && i.strName.rfind("?", 0) == 0; });
}

struct Given {
    std::string strPath;
    PeImage image;
};

// Checks what the plug-in imports from one library against one given file;
// returns the number of imports missing.
int CheckLibrary(const PeImportedLibrary& imported, const Given& given, std::string* r, bool* pbHeapProblem) {
    ExportIndex index = IndexExports(given.image);
    std::vector<std::string> names;
    for (const PeImport& i : imported.imports)
        if (!i.bByOrdinal) names.push_back(i.strName);
    ClassRenames renames = FindRenamedClasses(names, index);

    int nMissing = 0, nNames = 0, nOrdinals = 0;
    for (const PeImport& i : imported.imports) {
        if (i.bByOrdinal) {
            ++nOrdinals;
            bool bHere = given.image.ExportsOrdinal(i.nOrdinal);
            // The contract's ordinals belong to netsdk.dll alone, so the same number in another
            // library gets no description.
            const NETSDK_ORDINAL* pSdk = SameFileName(imported.strName, "netsdk.dll") ? FindNetSdkOrdinal(i.nOrdinal) : nullptr;
            std::string what = pSdk ? std::string(pSdk->pszName) + " (" + pSdk->pszRole + ")" : "";
            Add(r, "  %-8s ordinal %-4u %s\n", bHere ? "ok" : "missing", i.nOrdinal, what.c_str());
            if (!bHere) ++nMissing;
            continue;
        }
        ++nNames;
        // Tested against the raw names on purpose, without the renames: the loader looks for the
        // exact name, so members found under another class still count as missing until the
        // plug-in is built again.
        bool bHere = index.names.count(i.strName) != 0;
        MsvcName name;
        bool bDecorated = ReadMsvcName(i.strName, &name);
        Add(r, "  %-8s %s\n", bHere ? "ok" : "missing", i.strName.c_str());
        if (bDecorated) Add(r, "           %s\n", name.strReadable.c_str());
        if (!bHere) ++nMissing;
    }
    // With 40 imports of which 3 are missing this prints "37 of 40 imports present"; the word is
    // "ordinals" only when nothing is imported by name.
    Add(r, "  %d of %d %s present\n", (nNames + nOrdinals) - nMissing, nNames + nOrdinals,
        nOrdinals > 0 && nNames == 0 ? "ordinals" : "imports");

    if (!renames.empty()) {
        for (const auto& [from, to] : renames) {
            std::size_t nMembers = 0;
            for (const std::string& n : names) {
                MsvcName one;
                if (ReadMsvcName(n, &one) && one.strClass == from) ++nMembers;
            }
            Add(r, "  class %s is missing, but %s exports its %zu members under the class %s\n", from.c_str(),
                BaseName(given.strPath).c_str(), nMembers, to.c_str());
            if (const char* pszSetting = SettingForClass(from, names))
                Add(r, "  build the plug-in with the setting %s=%s (cmake -D%s=%s)\n", pszSetting, to.c_str(),
                    pszSetting, to.c_str());
        }
        // Counts only to print the heading once, before the first name. These imports are already
        // in nMissing from the loop above and mustn't be added again.
        int nStill = 0;
        for (const std::string& n : names)
            if (!Present(n, index, renames)) {
                if (nStill++ == 0) Add(r, "  missing even under those class names:\n");
                MsvcName one;
                // Read with the renames so that the text shows the class names the library would
                // have to export; if that yields nothing, the raw name is printed.
                ReadMsvcName(n, &one, &renames);
                Add(r, "           %s\n", one.strReadable.empty() ? n.c_str() : one.strReadable.c_str());
            }
    }

    if (HasClassNames(imported)) {
        bool bMatched = false;
        Add(r, "  runtime: %s\n", DescribeRuntime(ReadRuntimeSetup(given.image), &bMatched).c_str());
        // The flag is only ever raised here, never cleared, so the caller must start it at false
        // and it then covers all the libraries checked.
        if (!bMatched) *pbHeapProblem = true;
    }
    return nMissing;
}

// A given library that no import names by file name, but that exports
// most of what the plug-in imports from one of its libraries: the host's
// library under another file name.
const PeImportedLibrary* LibraryUnderOtherName(const PeImage& plugin, const Given& given,
                                               const std::set<std::string>& matched) {
    ExportIndex index = IndexExports(given.image);
    for (const PeImportedLibrary& l : plugin.Imports()) {
        // A library already paired with a given file isn't offered again.
        if (matched.count(Lowered(l.strName)) || !HasClassNames(l)) continue;
        std::vector<std::string> names;
        for (const PeImport& i : l.imports)
            if (!i.bByOrdinal) names.push_back(i.strName);
        ClassRenames renames = FindRenamedClasses(names, index);
        // Counts with the renames applied, so a library whose file name and class names both
        // differ is still recognised.
        std::size_t nHere = static_cast<std::size_t>(std::count_if(
            names.begin(), names.end(), [&](const std::string& n) { return Present(n, index, renames); }));
        // At least half must be there: of 7 names, 4 are enough (8 >= 7) and 3 are not (6 < 7).
        // The first library in import order that reaches this is taken.
        if (!names.empty() && nHere * 2 >= names.size()) return &l;
    }
    return nullptr;
}

}  // namespace

// Evidence is ranked: heap functions imported by name from a runtime DLL come first, then a
// runtime DLL imported by ordinal, and only without either the kernel32 imports.
RuntimeSetup ReadRuntimeSetup(const PeImage& library) {
    RuntimeSetup setup;
    bool bHeapCreate = false, bProcessHeap = false;
    for (const PeImportedLibrary& l : library.Imports()) {
        bool bDebug = false;
        if (IsRuntimeDll(l.strName, &bDebug)) {
            std::vector<std::string> byName, byOrdinal;
            for (const PeImport& i : l.imports) {
                if (i.bByOrdinal)
                    byOrdinal.push_back("ordinal " + std::to_string(i.nOrdinal));
                else if (IsHeapFunction(i.strName))
                    byName.push_back(i.strName);
            }
            // The first DLL with heap functions by name is kept. It replaces an ordinal finding
            // made earlier in the loop, and the reset drops that finding's fields.
            if (!byName.empty() && setup.kind != RuntimeSetup::kRuntimeDll) {
                setup = RuntimeSetup();
                setup.kind = RuntimeSetup::kRuntimeDll;
                setup.strDll = l.strName;
                setup.functions = byName;
                setup.bDebug = bDebug;
            } else if (byName.empty() && !byOrdinal.empty() && setup.kind == RuntimeSetup::kUnknown) {
                setup.kind = RuntimeSetup::kRuntimeOrdinal;
                setup.strDll = l.strName;
                setup.functions = byOrdinal;
                setup.bDebug = bDebug;
            }
        } else if (SameFileName(l.strName, "kernel32.dll")) {
            // Only noted here and judged after the loop, since a runtime DLL may come later in the
            // import table.
            for (const PeImport& i : l.imports) {
                if (i.strName == "HeapCreate") bHeapCreate = true;
                if (i.strName == "GetProcessHeap") bProcessHeap = true;
            }
        }
    }
    if (setup.kind == RuntimeSetup::kUnknown) {
        // HeapCreate is tested first because it outweighs GetProcessHeap: a library that imports
        // both counts as having a private heap.
        if (bHeapCreate)
            setup.kind = RuntimeSetup::kStaticPrivate;
        else if (bProcessHeap)
            setup.kind = RuntimeSetup::kStaticProcess;
    }
    return setup;
}

// Sets *pbMatched on each path, so the caller needn't rely on its earlier value. False means that
// the plug-in's object and the host's release would use different heaps.
std::string DescribeRuntime(const RuntimeSetup& setup, bool* pbMatched) {
    // What the plug-in's allocator (host/msvc/host_calls.cpp) does in each
    // set-up: it takes the heap functions of the runtime DLL from which the
    // host library imports them by name; without one, the process heap.
    auto list = [&] {
        // Lists at most six functions: with eight, the first six are followed by ", ...".
        std::string s;
        for (std::size_t i = 0; i < setup.functions.size() && i < 6; ++i) s += (i ? ", " : "") + setup.functions[i];
        if (setup.functions.size() > 6) s += ", ...";
        return s;
    };
    std::string debug = setup.bDebug ? " (a debug runtime: a header in front of each block, which its own allocator writes)" : "";
    switch (setup.kind) {
        case RuntimeSetup::kRuntimeDll:
            *pbMatched = true;
            return setup.strDll + debug + ", heap functions by name (" + list() +
                   "): the plug-in allocates its object with this runtime, on the heap the host frees into";
        case RuntimeSetup::kRuntimeOrdinal:
            *pbMatched = false;
            return setup.strDll + debug + ", imported by ordinal only (" + list() +
                   "): cannot be matched: the plug-in cannot tell this runtime's allocator and would put its object "
                   "on the process heap, which the host's release does not free into";
        case RuntimeSetup::kStaticProcess:
            *pbMatched = true;
            return "a static C runtime on the process heap (it imports GetProcessHeap, not HeapCreate): the plug-in "
                   "allocates its object on the process heap";
        case RuntimeSetup::kStaticPrivate:
            *pbMatched = false;
            return "a static C runtime on a heap of its own (it imports HeapCreate; /MT up to Visual Studio 2010): "
                   "cannot be matched: the plug-in would put its object on the process heap, and the host's "
                   "release frees it on the runtime's own heap";
        // Leaves the switch for the common ending below, which counts as matched.
        case RuntimeSetup::kUnknown:
            break;
    }
    *pbMatched = true;
    return "no C runtime seen (no runtime DLL, neither HeapCreate nor GetProcessHeap): the plug-in allocates its "
           "object on the process heap";
}

// Returns 0 when nothing is missing and the heaps match, 1 when either fails, and 2 when a file
// can't be loaded. The report is appended to *r in each case.
int CheckImports(const std::string& strPlugin, const std::vector<std::string>& libraries, std::string* r) {
    PeImage plugin;
    std::string why;
    if (!plugin.Load(strPlugin, &why)) {
        Add(r, "check-imports: %s\n", why.c_str());
        return 2;
    }
    std::vector<Given> given(libraries.size());
    // All files are loaded before the first is checked, so one that can't be read ends the run
    // with its error line and no partial report.
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        given[i].strPath = libraries[i];
        if (!given[i].image.Load(libraries[i], &why)) {
            Add(r, "check-imports: %s\n", why.c_str());
            return 2;
        }
    }

    PeFileVersion version;
    std::string strVersion = plugin.FileVersion(&version) ? ", file version " + version.Text() : "";
    Add(r, "%s (%s%s) imports from %zu libraries\n", BaseName(strPlugin).c_str(), plugin.Is64Bit() ? "64-bit" : "32-bit",
        strVersion.c_str(), plugin.Imports().size());

    int nMissing = 0;
    bool bHeapProblem = false;
    std::set<std::string> matched;
    // Matches by file name go first, over all the files. Otherwise a file under another name could
    // claim a library that a file later in the list matches exactly.
    for (const Given& g : given) {
        const PeImportedLibrary* pImported = plugin.FindImports(BaseName(g.strPath));
        if (pImported == nullptr) continue;
        matched.insert(Lowered(pImported->strName));
        Add(r, "\n%s  (%s)\n", pImported->strName.c_str(), g.strPath.c_str());
        nMissing += CheckLibrary(*pImported, g, r, &bHeapProblem);
    }
    for (const Given& g : given) {
        // The same test as in the first loop, so each file is handled in just one of the two.
        if (plugin.FindImports(BaseName(g.strPath)) != nullptr) continue;
        const PeImportedLibrary* pOther = LibraryUnderOtherName(plugin, g, matched);
        if (pOther == nullptr) {
            Add(r, "\n%s: the plug-in imports nothing from a library of this name\n", g.strPath.c_str());
            continue;
        }
        // Marked at once, so a second file under another name can't be paired with the same
        // library.
        matched.insert(Lowered(pOther->strName));
        Add(r, "\n%s  (%s, given for %s)\n", pOther->strName.c_str(), g.strPath.c_str(), pOther->strName.c_str());
        Add(r, "  the plug-in imports from %s; %s exports those names under its own file name\n",
            pOther->strName.c_str(), BaseName(g.strPath).c_str());
        Add(r, "  build the plug-in with the setting QOR_HOST_LIBRARY=%s (cmake -DQOR_HOST_LIBRARY=%s)\n",
            BaseName(g.strPath).c_str(), BaseName(g.strPath).c_str());
        ++nMissing;  // under its present name the library is not found at all
        // Added to the one counted above, so such a file leads to status 1 even when each of its
        // names is present.
        nMissing += CheckLibrary(*pOther, g, r, &bHeapProblem);
    }

    // Libraries nobody gave are only listed; they don't change the status.
    std::string unchecked;
    for (const PeImportedLibrary& l : plugin.Imports())
        if (!matched.count(Lowered(l.strName))) unchecked += (unchecked.empty() ? "" : ", ") + l.strName;
    if (!unchecked.empty()) Add(r, "\nnot checked (not given): %s\n", unchecked.c_str());

    if (nMissing == 0 && !bHeapProblem) {
        Add(r, "\nresult: every import from the given libraries is there\n");
        return 0;
    }
    if (nMissing > 0)
        Add(r, "\nresult: %d missing: Windows would refuse to load the plug-in with these libraries\n", nMissing);
    // The blank line before the results is printed here only if the missing count hasn't already
    // printed it; both results can appear.
    if (bHeapProblem)
        Add(r, "%sresult: the host library's heap cannot be matched: its release would free the plug-in's object "
               "on another heap than the one it was allocated on\n", nMissing > 0 ? "" : "\n");
    return 1;
}

}  // namespace qorhost
