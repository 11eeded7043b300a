// The import check; see import_check.h. Each library given is matched to
// the plug-in's import table by file name, as the Windows loader matches
// it. For each, every import is listed with ok or missing: decorated C++
// names with their readable form, plain C names, and ordinals with the SDK
// operation the contract gives them.
#include "modules/import_check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "host_runtime.h"
#include "modules/msvc_names.h"
#include "sdk/netsdk_ordinals.h"

namespace qorhost {

namespace {

void Add(std::string* p, const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    char buf[2048];
    std::vsnprintf(buf, sizeof buf, pszFormat, args);
    va_end(args);
    *p += buf;
}

std::string Lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string BaseName(const std::string& strPath) {
    std::size_t n = strPath.find_last_of("/\\");
    return n == std::string::npos ? strPath : strPath.substr(n + 1);
}

// ---- the host library's C runtime ------------------------------------------------

// Heap functions worth naming in the report, besides the release pairs.
bool IsHeapFunction(const std::string& strName) {
    if (qor::hostheap::FindReleasePair(strName.c_str()) != nullptr) return true;
    for (const qor::hostheap::ReleasePair& pair : qor::hostheap::kReleasePairs)
        if (strName == pair.pszAllocate) return true;
    for (const char* p : {"calloc", "realloc", "_free_dbg", "_malloc_dbg", "_get_heap_handle"})
        if (strName == p) return true;
    return false;
}

// ---- rename detection -------------------------------------------------------------

struct ExportIndex {
    std::set<std::string> names;
    std::set<std::string> readable;  // readable forms of the decorated exports
    std::set<std::string> classes;   // classes that own exported members
};

ExportIndex IndexExports(const PeImage& library) {
    ExportIndex index;
    for (const PeExport& e : library.Exports()) {
        if (e.strName.empty()) continue;
        index.names.insert(e.strName);
        MsvcName name;
        if (ReadMsvcName(e.strName, &name)) {
            index.readable.insert(name.strReadable);
            if (!name.strClass.empty()) index.classes.insert(name.strClass);
        }
    }
    return index;
}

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
        byClass[name.strClass].push_back(n);
        if (index.names.count(n) == 0) missingClasses.insert(name.strClass);
    }
    ClassRenames renames;
    for (int pass = 0; pass < 4; ++pass) {
        bool bFound = false;
        for (const std::string& c : missingClasses) {
            if (renames.count(c)) continue;
            for (const std::string& k : index.classes) {
                if (k == c) continue;
                ClassRenames trial = renames;
                trial[c] = k;
                const auto& members = byClass[c];
                if (std::all_of(members.begin(), members.end(),
                                [&](const std::string& n) { return Present(n, index, trial); })) {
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
    for (const std::string& n : imports) {
        MsvcName name;
        if (!ReadMsvcName(n, &name) || name.strClass != strClass) continue;
        if (name.strMember == "QOR_WriteLogInfo" || name.strMember == "QOR_Release") return "QOR_HOST_CLIENT_CLASS";
        if (name.strMember == "GetLength" || name.strMember == "TrimRight" || name.strMember == "Format")
            return "QOR_HOST_STRING_CLASS";
    }
    return nullptr;
}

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
int CheckLibrary(const PeImportedLibrary& imported, const Given& given, std::string* r) {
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
            const NETSDK_ORDINAL* pSdk = SameFileName(imported.strName, "netsdk.dll") ? FindNetSdkOrdinal(i.nOrdinal) : nullptr;
            std::string what = pSdk ? std::string(pSdk->pszName) + " (" + pSdk->pszRole + ")" : "";
            Add(r, "  %-8s ordinal %-4u %s\n", bHere ? "ok" : "missing", i.nOrdinal, what.c_str());
            if (!bHere) ++nMissing;
            continue;
        }
        ++nNames;
        bool bHere = index.names.count(i.strName) != 0;
        MsvcName name;
        bool bDecorated = ReadMsvcName(i.strName, &name);
        Add(r, "  %-8s %s\n", bHere ? "ok" : "missing", i.strName.c_str());
        if (bDecorated) Add(r, "           %s\n", name.strReadable.c_str());
        if (!bHere) ++nMissing;
    }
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
        int nStill = 0;
        for (const std::string& n : names)
            if (!Present(n, index, renames)) {
                if (nStill++ == 0) Add(r, "  missing even under those class names:\n");
                MsvcName one;
                ReadMsvcName(n, &one, &renames);
                Add(r, "           %s\n", one.strReadable.empty() ? n.c_str() : one.strReadable.c_str());
            }
    }

    if (HasClassNames(imported)) {
        Add(r, "  runtime: %s\n", DescribeRuntime(ReadRuntimeSetup(given.image)).c_str());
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
        if (matched.count(Lowered(l.strName)) || !HasClassNames(l)) continue;
        std::vector<std::string> names;
        for (const PeImport& i : l.imports)
            if (!i.bByOrdinal) names.push_back(i.strName);
        ClassRenames renames = FindRenamedClasses(names, index);
        std::size_t nHere = static_cast<std::size_t>(std::count_if(
            names.begin(), names.end(), [&](const std::string& n) { return Present(n, index, renames); }));
        if (!names.empty() && nHere * 2 >= names.size()) return &l;
    }
    return nullptr;
}

}  // namespace

RuntimeSetup ReadRuntimeSetup(const PeImage& library) {
    // The set-up as the plug-in's heap finder tells it (host_runtime.h).
    qor::hostheap::SetupFinder finder;
    bool bHeapCreate = false, bProcessHeap = false;
    for (const PeImportedLibrary& l : library.Imports()) {
        for (const PeImport& i : l.imports) finder.Add(l.strName.c_str(), i.bByOrdinal ? nullptr : i.strName.c_str());
        if (SameFileName(l.strName, "kernel32.dll"))
            for (const PeImport& i : l.imports) {
                if (i.strName == "HeapCreate") bHeapCreate = true;
                if (i.strName == "GetProcessHeap") bProcessHeap = true;
            }
    }
    RuntimeSetup setup;
    switch (finder.Result()) {
        case qor::hostheap::Setup::kRuntimeByName: setup.kind = RuntimeSetup::kRuntimeDll; break;
        case qor::hostheap::Setup::kRuntimeByOrdinal: setup.kind = RuntimeSetup::kRuntimeOrdinal; break;
        case qor::hostheap::Setup::kStatic:
            setup.kind = bHeapCreate    ? RuntimeSetup::kStaticPrivate
                         : bProcessHeap ? RuntimeSetup::kStaticProcess
                                        : RuntimeSetup::kUnknown;
            break;
    }
    if (const char* pszDll = finder.RuntimeDll()) {
        setup.strDll = pszDll;
        setup.bDebug = qor::hostheap::IsDebugRuntimeDll(pszDll);
        if (const PeImportedLibrary* pRuntime = library.FindImports(pszDll))
            for (const PeImport& i : pRuntime->imports) {
                if (i.bByOrdinal)
                    setup.functions.push_back("ordinal " + std::to_string(i.nOrdinal));
                else if (IsHeapFunction(i.strName))
                    setup.functions.push_back(i.strName);
            }
    }
    return setup;
}

std::string DescribeRuntime(const RuntimeSetup& setup) {
    // The plug-in's heap finder (host/msvc/host_calls.cpp) matches every one
    // of these set-ups; what it cannot match, a static debug runtime, does
    // not show in an import table, so the description says so itself.
    auto list = [&] {
        std::string s;
        for (std::size_t i = 0; i < setup.functions.size() && i < 6; ++i) s += (i ? ", " : "") + setup.functions[i];
        if (setup.functions.size() > 6) s += ", ...";
        return s;
    };
    std::string debug = setup.bDebug ? ", a debug runtime (a header in front of each block, which its own allocator writes)" : "";
    switch (setup.kind) {
        case RuntimeSetup::kRuntimeDll:
            return setup.strDll + " (" + list() + ")" + debug + ": " +
                   qor::hostheap::Describe(qor::hostheap::Setup::kRuntimeByName);
        case RuntimeSetup::kRuntimeOrdinal:
            return setup.strDll + " (" + list() + ")" + debug + ": " +
                   qor::hostheap::Describe(qor::hostheap::Setup::kRuntimeByOrdinal);
        case RuntimeSetup::kStaticPrivate:
            return std::string(qor::hostheap::Describe(qor::hostheap::Setup::kStatic)) +
                   "; this one is on a heap of its own (it imports HeapCreate, as /MT up to Visual Studio 2010 gives)";
        case RuntimeSetup::kStaticProcess:
            return std::string(qor::hostheap::Describe(qor::hostheap::Setup::kStatic)) +
                   "; this one is on the process heap (it imports GetProcessHeap and not HeapCreate, as /MT from "
                   "Visual Studio 2012 on gives)";
        case RuntimeSetup::kUnknown:
            break;
    }
    return std::string(qor::hostheap::Describe(qor::hostheap::Setup::kStatic)) +
           "; this one imports neither HeapCreate nor GetProcessHeap";
}

int CheckImports(const std::string& strPlugin, const std::vector<std::string>& libraries, std::string* r) {
    PeImage plugin;
    std::string why;
    if (!plugin.Load(strPlugin, &why)) {
        Add(r, "check-imports: %s\n", why.c_str());
        return 2;
    }
    std::vector<Given> given(libraries.size());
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
    std::set<std::string> matched;
    for (const Given& g : given) {
        const PeImportedLibrary* pImported = plugin.FindImports(BaseName(g.strPath));
        if (pImported == nullptr) continue;
        matched.insert(Lowered(pImported->strName));
        Add(r, "\n%s  (%s)\n", pImported->strName.c_str(), g.strPath.c_str());
        nMissing += CheckLibrary(*pImported, g, r);
    }
    for (const Given& g : given) {
        if (plugin.FindImports(BaseName(g.strPath)) != nullptr) continue;
        const PeImportedLibrary* pOther = LibraryUnderOtherName(plugin, g, matched);
        if (pOther == nullptr) {
            Add(r, "\n%s: the plug-in imports nothing from a library of this name\n", g.strPath.c_str());
            continue;
        }
        matched.insert(Lowered(pOther->strName));
        Add(r, "\n%s  (%s, given for %s)\n", pOther->strName.c_str(), g.strPath.c_str(), pOther->strName.c_str());
        Add(r, "  the plug-in imports from %s; %s exports those names under its own file name\n",
            pOther->strName.c_str(), BaseName(g.strPath).c_str());
        Add(r, "  build the plug-in with the setting QOR_HOST_LIBRARY=%s (cmake -DQOR_HOST_LIBRARY=%s)\n",
            BaseName(g.strPath).c_str(), BaseName(g.strPath).c_str());
        ++nMissing;  // under its present name the library is not found at all
        nMissing += CheckLibrary(*pOther, g, r);
    }

    std::string unchecked;
    for (const PeImportedLibrary& l : plugin.Imports())
        if (!matched.count(Lowered(l.strName))) unchecked += (unchecked.empty() ? "" : ", ") + l.strName;
    if (!unchecked.empty()) Add(r, "\nnot checked (not given): %s\n", unchecked.c_str());

    if (nMissing == 0) {
        Add(r, "\nresult: every import from the given libraries is there\n");
        return 0;
    }
    Add(r, "\nresult: %d missing: Windows would refuse to load the plug-in with these libraries\n", nMissing);
    return 1;
}

}  // namespace qorhost
