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

#include "host_platform/host_platform.h"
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
    std::vector<std::pair<std::string, MsvcName>> members;  // decorated exports of members, read
};

ExportIndex IndexExports(const PeImage& library) {
    ExportIndex index;
    for (const PeExport& e : library.Exports()) {
        if (e.strName.empty()) continue;
        index.names.insert(e.strName);
        MsvcName name;
        if (ReadMsvcName(e.strName, &name)) {
            index.readable.insert(name.strReadable);
            if (!name.strClass.empty()) {
                index.classes.insert(name.strClass);
                index.members.emplace_back(e.strName, std::move(name));
            }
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

std::string LastPiece(const std::string& strClass) {
    std::size_t n = strClass.rfind("::");
    return n == std::string::npos ? strClass : strClass.substr(n + 2);
}

// The library's exports of the same class and member as a decorated name
// it lacks (under the class's other name, when one was found), each with
// what differs from the name the plug-in wants.
std::vector<NearMiss> FindNearMisses(const std::string& strImport, const ExportIndex& index,
                                     const ClassRenames& renames) {
    std::vector<NearMiss> out;
    MsvcName wanted;
    if (!ReadMsvcName(strImport, &wanted, &renames) || wanted.strClass.empty()) return out;
    std::string strClass = wanted.strClass, strMember = wanted.strMember;
    auto it = renames.find(strClass);
    if (it != renames.end()) {
        // A constructor or destructor bears the class's own name.
        if (strMember == LastPiece(strClass)) strMember = LastPiece(it->second);
        if (strMember == "~" + LastPiece(strClass)) strMember = "~" + LastPiece(it->second);
        strClass = it->second;
    }
    for (const auto& [strName, name] : index.members) {
        if (name.strClass != strClass || name.strMember != strMember || name.strReadable == wanted.strReadable) continue;
        NearMiss miss;
        miss.strName = strName;
        miss.strReadable = name.strReadable;
        miss.differences = SignatureDifferences(wanted.signature, name.signature);
        out.push_back(std::move(miss));
        if (out.size() == 8) break;
    }
    return out;
}

struct Given {
    std::string strPath;
    PeImage image;
};

ImportEntry Entry(const PeImport& i, const std::string& strLibrary, bool bPresent) {
    ImportEntry e;
    e.bPresent = bPresent;
    e.bByOrdinal = i.bByOrdinal;
    e.nOrdinal = i.nOrdinal;
    if (i.bByOrdinal) {
        if (SameFileName(strLibrary, "netsdk.dll"))
            if (const NETSDK_ORDINAL* pSdk = FindNetSdkOrdinal(i.nOrdinal))
                e.strSdkOperation = std::string(pSdk->pszName) + " (" + pSdk->pszRole + ")";
        return e;
    }
    e.strName = i.strName;
    MsvcName name;
    if (ReadMsvcName(i.strName, &name))
        e.strReadable = name.strReadable;
    else
        e.bUnread = i.strName.rfind("?", 0) == 0;
    return e;
}

// What the plug-in imports from one library against one given file.
LibraryCheck CheckLibrary(const PeImportedLibrary& imported, const Given& given) {
    LibraryCheck check;
    check.strLibrary = imported.strName;
    check.strPath = given.strPath;
    ExportIndex index = IndexExports(given.image);
    std::vector<std::string> names;
    for (const PeImport& i : imported.imports)
        if (!i.bByOrdinal) names.push_back(i.strName);
    ClassRenames renames = FindRenamedClasses(names, index);
    check.bOrdinalsOnly = names.empty() && !imported.imports.empty();

    for (const PeImport& i : imported.imports) {
        bool bHere = i.bByOrdinal ? given.image.ExportsOrdinal(i.nOrdinal) : index.names.count(i.strName) != 0;
        ImportEntry e = Entry(i, imported.strName, bHere);
        if (!bHere && !i.bByOrdinal && renames.empty()) e.nearMisses = FindNearMisses(i.strName, index, renames);
        if (bHere) ++check.nPresent;
        check.imports.push_back(std::move(e));
    }
    for (const auto& [from, to] : renames) {
        ClassRename rename{from, to, 0, ""};
        for (const std::string& n : names) {
            MsvcName one;
            if (ReadMsvcName(n, &one) && one.strClass == from) ++rename.nMembers;
        }
        if (const char* pszSetting = SettingForClass(from, names)) rename.strSetting = pszSetting;
        check.renames.push_back(rename);
    }
    if (!renames.empty())
        for (const PeImport& i : imported.imports) {
            if (i.bByOrdinal || Present(i.strName, index, renames)) continue;
            ImportEntry e = Entry(i, imported.strName, false);
            MsvcName one;
            if (ReadMsvcName(i.strName, &one, &renames)) e.strReadable = one.strReadable;
            e.nearMisses = FindNearMisses(i.strName, index, renames);
            check.missingUnderRenames.push_back(std::move(e));
        }
    if (HasClassNames(imported)) {
        RuntimeSetup setup = ReadRuntimeSetup(given.image);
        std::vector<unsigned char> bytes;
        std::string strIgnored;
        if (setup.strDll.empty() && qor::platform::ReadWholeFile(given.strPath, &bytes, &strIgnored))
            ReadStaticDebugRuntime(bytes, &setup);
        check.strRuntime = DescribeRuntime(setup);
        check.bHeapUnmatched = !setup.strStaticDebugText.empty();
    }
    return check;
}

// "_NETSDK_Login@24" and "NETSDK_Login" alike: a C name as a 32-bit
// compiler may decorate it (a leading underscore, the argument bytes of
// __stdcall).
std::string UndecoratedCName(std::string s) {
    if (!s.empty() && (s[0] == '_' || s[0] == '@')) s.erase(0, 1);
    std::size_t at = s.rfind('@');
    if (at != std::string::npos && at > 0 && s.find_first_not_of("0123456789", at + 1) == std::string::npos)
        s.erase(at);
    return s;
}

// Whether a given file whose name matches none of the plug-in's libraries
// is one of them under another name, and why: it exports at least half of
// the names the plug-in imports from that library (under other class names
// too), or, for ordinals, the imported ordinals with the operations'
// names or with no names at all, as a vendor's SDK exports them.
bool LooksLike(const PeImportedLibrary& library, const PeImage& file, std::string* pstrWhy) {
    std::vector<std::string> names;
    std::vector<std::uint16_t> ordinals;
    for (const PeImport& i : library.imports) {
        if (i.bByOrdinal)
            ordinals.push_back(i.nOrdinal);
        else
            names.push_back(i.strName);
    }
    if (!names.empty()) {
        ExportIndex index = IndexExports(file);
        ClassRenames renames = HasClassNames(library) ? FindRenamedClasses(names, index) : ClassRenames();
        std::size_t nHere = static_cast<std::size_t>(
            std::count_if(names.begin(), names.end(), [&](const std::string& n) { return Present(n, index, renames); }));
        if (nHere * 2 < names.size()) return false;
        *pstrWhy = "it exports " + std::to_string(nHere) + " of the " + std::to_string(names.size()) +
                   " names the plug-in imports from " + library.strName;
        return true;
    }
    if (ordinals.empty()) return false;
    std::size_t nExported = 0, nNamed = 0, nUnnamed = 0;
    for (std::uint16_t n : ordinals) {
        for (const PeExport& e : file.Exports()) {
            if (e.nOrdinal != n) continue;
            ++nExported;
            const NETSDK_ORDINAL* pSdk = SameFileName(library.strName, "netsdk.dll") ? FindNetSdkOrdinal(n) : nullptr;
            if (e.strName.empty())
                ++nUnnamed;
            else if (pSdk != nullptr && UndecoratedCName(e.strName) == pSdk->pszName)
                ++nNamed;
            break;
        }
    }
    if (nNamed * 2 >= ordinals.size()) {
        *pstrWhy = "it exports " + std::to_string(nNamed) + " of the " + std::to_string(ordinals.size()) +
                   " ordinals the plug-in imports from " + library.strName + " under the operations' names";
        return true;
    }
    if (nUnnamed * 2 >= ordinals.size()) {
        *pstrWhy = "it exports " + std::to_string(nExported) + " of the " + std::to_string(ordinals.size()) +
                   " ordinals the plug-in imports from " + library.strName + ", " + std::to_string(nUnnamed) +
                   " of them by ordinal only, as the vendor's SDK does";
        return true;
    }
    return false;
}

std::string Joined(const std::vector<std::string>& items) {
    std::string s;
    for (const std::string& i : items) s += (s.empty() ? "" : ", ") + i;
    return s;
}

void AddEntry(std::string* r, const ImportEntry& e, const char* pszIndent) {
    std::string status = e.bPresent ? "ok" : "missing";
    if (e.bByOrdinal) {
        Add(r, "%s%-8s ordinal %-4u %s\n", pszIndent, status.c_str(), e.nOrdinal, e.strSdkOperation.c_str());
        return;
    }
    *r += pszIndent + status + std::string(status.size() < 8 ? 8 - status.size() : 0, ' ') + " " + e.strName + "\n";
    if (!e.strReadable.empty()) *r += "           " + e.strReadable + "\n";
    if (e.bUnread) *r += "           (not read)\n";
    if (!e.nearMisses.empty()) {
        *r += "           the library exports this member with another signature:\n";
        for (const NearMiss& m : e.nearMisses) {
            *r += "             " + m.strName + "\n";
            *r += "               " + m.strReadable + "\n";
            for (const std::string& d : m.differences) *r += "               differs: " + d + "\n";
        }
    }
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

void ReadStaticDebugRuntime(const std::vector<unsigned char>& fileBytes, RuntimeSetup* pSetup) {
    for (const char* pszText : qor::hostheap::kDebugHeapTexts) {
        const auto* pBegin = reinterpret_cast<const unsigned char*>(pszText);
        if (std::search(fileBytes.begin(), fileBytes.end(), pBegin, pBegin + std::strlen(pszText)) != fileBytes.end()) {
            pSetup->strStaticDebugText = pszText;
            return;
        }
    }
}

std::string DescribeRuntime(const RuntimeSetup& setup) {
    // The plug-in's heap finder (host/msvc/host_calls.cpp) matches every one
    // of these set-ups but a static debug runtime, which the import table
    // does not show and the file's texts may.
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
        default:
            break;
    }
    // A static runtime: whether it is a debug build the import table does
    // not show; the file's own texts do, when they are there.
    if (!setup.strStaticDebugText.empty())
        return "static debug C runtime (/MTd: the file holds its debug heap's check " + setup.strStaticDebugText +
               "): the plug-in cannot place its objects on that heap, which takes only blocks it made itself; it "
               "places them on the process heap, frees them itself at slot 0 and says so once in the host's log "
               "(code " + std::to_string(qor::hostheap::kHeapNoteLogCode) +
               "). Build the host library with /MT, /MD or /MDd";
    const std::string strNotDebug =
        "; the file holds none of a debug heap's texts (" + std::string(qor::hostheap::kDebugHeapTexts[0]) +
        ", ...), so its runtime is no debug build as far as the file tells";
    switch (setup.kind) {
        case RuntimeSetup::kRuntimeDll:
        case RuntimeSetup::kRuntimeOrdinal:
            break;  // described above
        case RuntimeSetup::kStaticPrivate:
            return std::string(qor::hostheap::Describe(qor::hostheap::Setup::kStatic)) +
                   "; this one is on a heap of its own (it imports HeapCreate, as /MT up to Visual Studio 2010 gives)" +
                   strNotDebug;
        case RuntimeSetup::kStaticProcess:
            return std::string(qor::hostheap::Describe(qor::hostheap::Setup::kStatic)) +
                   "; this one is on the process heap (it imports GetProcessHeap and not HeapCreate, as /MT from "
                   "Visual Studio 2012 on gives)" +
                   strNotDebug;
        case RuntimeSetup::kUnknown:
            break;
    }
    return std::string(qor::hostheap::Describe(qor::hostheap::Setup::kStatic)) +
           "; this one imports neither HeapCreate nor GetProcessHeap, so which heap it frees on, and whether its "
           "runtime is a debug build (/MTd, whose heap the plug-in cannot place its objects on), cannot be told "
           "from the file" + strNotDebug;
}

bool CheckImports(const std::string& strPlugin, const std::vector<std::string>& libraries, bool bAllowUnchecked,
                  ImportReport* pReport, std::string* pstrError) {
    PeImage plugin;
    if (!plugin.Load(strPlugin, pstrError)) return false;
    std::vector<Given> given(libraries.size());
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        given[i].strPath = libraries[i];
        if (!given[i].image.Load(libraries[i], pstrError)) return false;
    }
    ImportReport& report = *pReport;
    report = ImportReport();
    report.strPlugin = BaseName(strPlugin);
    report.b64Bit = plugin.Is64Bit();
    PeFileVersion version;
    if (plugin.FileVersion(&version)) report.strFileVersion = version.Text();
    report.nLibraries = plugin.Imports().size();
    report.bAllowUnchecked = bAllowUnchecked;

    // By file name first, as Windows finds a library; then a file of
    // another name for what is left, by what it exports.
    std::vector<const Given*> forLibrary(plugin.Imports().size(), nullptr);
    std::vector<bool> used(given.size(), false), otherName(plugin.Imports().size(), false);
    std::vector<std::string> likeness(plugin.Imports().size());
    for (std::size_t l = 0; l < plugin.Imports().size(); ++l)
        for (std::size_t g = 0; g < given.size(); ++g)
            if (!used[g] && SameFileName(BaseName(given[g].strPath), plugin.Imports()[l].strName)) {
                forLibrary[l] = &given[g];
                used[g] = true;
                break;
            }
    for (std::size_t l = 0; l < plugin.Imports().size(); ++l) {
        const PeImportedLibrary& library = plugin.Imports()[l];
        if (forLibrary[l] != nullptr || IsWindowsSystemLibrary(library.strName)) continue;
        for (std::size_t g = 0; g < given.size(); ++g)
            if (!used[g] && LooksLike(library, given[g].image, &likeness[l])) {
                forLibrary[l] = &given[g];
                used[g] = true;
                otherName[l] = true;
                break;
            }
    }

    for (std::size_t l = 0; l < plugin.Imports().size(); ++l) {
        const PeImportedLibrary& library = plugin.Imports()[l];
        if (forLibrary[l] == nullptr) {
            (IsWindowsSystemLibrary(library.strName) ? report.windowsOwn : report.notGiven).push_back(library.strName);
            continue;
        }
        LibraryCheck check = CheckLibrary(library, *forLibrary[l]);
        if (otherName[l]) {
            check.bOtherName = true;
            check.strLikeness = likeness[l];
            if (HasClassNames(library)) check.strNameSetting = "QOR_HOST_LIBRARY";
            ++report.nMissing;  // under its present name Windows does not find it at all
        }
        report.nMissing += check.imports.size() - check.nPresent;
        if (check.bHeapUnmatched) report.strHeapUnmatched = check.strPath;
        report.libraries.push_back(std::move(check));
    }
    for (std::size_t g = 0; g < given.size(); ++g)
        if (!used[g]) report.unrelated.push_back(given[g].strPath);

    bool bUnchecked = !report.notGiven.empty() && !bAllowUnchecked;
    if (!report.strHeapUnmatched.empty()) {
        // Loadable, but the host's release of the plug-in's object cannot
        // work as with any other set-up.
        report.nStatus = 1;
        report.strResult = report.strHeapUnmatched +
                           " has a static debug C runtime (/MTd), which cannot take the plug-in's objects: build "
                           "it with /MT, /MD or /MDd" +
                           (report.nMissing > 0 ? "; and " + std::to_string(report.nMissing) + " missing" : "");
    } else if (report.nMissing == 0 && !bUnchecked) {
        report.nStatus = 0;
        report.strResult = report.notGiven.empty()
                               ? "every library the plug-in imports from was given, and every import is there"
                               : "every import from the given libraries is there; not checked, as asked "
                                 "(--allow-unchecked): " + Joined(report.notGiven);
    } else {
        report.nStatus = 1;
        if (report.nMissing > 0)
            report.strResult = std::to_string(report.nMissing) +
                               " missing: Windows would refuse to load the plug-in with these libraries";
        if (bUnchecked)
            report.strResult += (report.strResult.empty() ? "" : "; and ") + std::string("not given: ") +
                                Joined(report.notGiven) +
                                (report.nMissing > 0 ? ""
                                                     : ": the check is not complete (give every library the plug-in "
                                                       "imports from, or --allow-unchecked to check a part on purpose)");
    }
    return true;
}

std::string ImportReportText(const ImportReport& report) {
    std::string r;
    Add(&r, "%s (%s%s) imports from %zu libraries\n", report.strPlugin.c_str(), report.b64Bit ? "64-bit" : "32-bit",
        report.strFileVersion.empty() ? "" : (", file version " + report.strFileVersion).c_str(), report.nLibraries);
    for (const LibraryCheck& c : report.libraries) {
        if (c.bOtherName) {
            r += "\n" + c.strLibrary + "  (" + c.strPath + ", given for " + c.strLibrary + ")\n";
            r += "  " + BaseName(c.strPath) + " is " + c.strLibrary + " under another name: " + c.strLikeness + "\n";
            r += "  Windows looks for " + c.strLibrary + " by that name and would not find this file\n";
            if (!c.strNameSetting.empty())
                r += "  build the plug-in with the setting " + c.strNameSetting + "=" + BaseName(c.strPath) + " (cmake -D" +
                     c.strNameSetting + "=" + BaseName(c.strPath) + ")\n";
            else
                r += "  put it beside the host as " + c.strLibrary + "\n";
        } else {
            r += "\n" + c.strLibrary + "  (" + c.strPath + ")\n";
        }
        for (const ImportEntry& e : c.imports) AddEntry(&r, e, "  ");
        Add(&r, "  %zu of %zu %s present\n", c.nPresent, c.imports.size(), c.bOrdinalsOnly ? "ordinals" : "imports");
        for (const ClassRename& rename : c.renames) {
            Add(&r, "  class %s is missing, but %s exports its %zu members under the class %s\n", rename.strFrom.c_str(),
                BaseName(c.strPath).c_str(), rename.nMembers, rename.strTo.c_str());
            if (!rename.strSetting.empty())
                Add(&r, "  build the plug-in with the setting %s=%s (cmake -D%s=%s)\n", rename.strSetting.c_str(),
                    rename.strTo.c_str(), rename.strSetting.c_str(), rename.strTo.c_str());
        }
        if (!c.missingUnderRenames.empty()) {
            r += "  missing even under those class names:\n";
            for (const ImportEntry& e : c.missingUnderRenames) AddEntry(&r, e, "    ");
        }
        if (!c.strRuntime.empty()) r += "  runtime: " + c.strRuntime + "\n";
    }
    for (const std::string& u : report.unrelated)
        r += "\n" + u + ": the plug-in imports nothing from a library of this name, nor one like it\n";
    if (!report.notGiven.empty())
        r += std::string("\n") + (report.bAllowUnchecked ? "not checked, as asked (--allow-unchecked): " : "not given: ") +
             Joined(report.notGiven) + "\n";
    if (!report.windowsOwn.empty()) r += "\nWindows's own, not checked: " + Joined(report.windowsOwn) + "\n";
    r += "\nresult: " + report.strResult + "\n";
    return r;
}

}  // namespace qorhost
