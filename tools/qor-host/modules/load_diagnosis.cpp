// Explaining a refused plug-in; see load_diagnosis.h.
//
// Windows: a library is taken as the loader takes it from a plain
// LoadLibrary by full path (a module of that name already loaded, else the
// program's folder, the system folders, the current folder, PATH: the
// platform layer's LocateDependency); the names each library exports are
// read from its file. Linux: the folders of the plug-in's DT_RPATH (when it
// has no DT_RUNPATH), LD_LIBRARY_PATH, its DT_RUNPATH ($ORIGIN being the
// plug-in's folder), then the system's library folders; the loader itself
// names the first undefined symbol, which is passed on as it is.
#include "modules/load_diagnosis.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "modules/elf_image.h"
#include "modules/pe_image.h"
#include "host_platform/host_platform.h"
#include "sdk/netsdk_ordinals.h"

namespace qorhost {

namespace {

namespace fs = std::filesystem;

std::string FileNameOf(const std::string& strPath) {
    return qor::platform::Utf8Path(qor::platform::SystemPath(strPath).filename());
}

std::string Lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Names and ordinals a module imports from one library that the library's
// file does not export.
std::vector<std::string> MissingImports(const PeImportedLibrary& imported, const PeImage& library) {
    std::vector<std::string> missing;
    for (const PeImport& i : imported.imports) {
        if (i.bByOrdinal) {
            if (library.ExportsOrdinal(i.nOrdinal)) continue;
            std::string what = "ordinal " + std::to_string(i.nOrdinal);
            if (SameFileName(imported.strName, "netsdk.dll"))
                if (const NETSDK_ORDINAL* p = FindNetSdkOrdinal(i.nOrdinal)) what += std::string(" (") + p->pszName + ")";
            missing.push_back(what);
        } else if (!library.ExportsName(i.strName)) {
            missing.push_back(i.strName);
        }
    }
    return missing;
}

void ExplainPe(const PeImage& module, const std::string& strModule, int nDepth, int nMaxDepth,
               std::set<std::string>* pSeen, std::vector<std::string>* pCauses) {
    for (const PeImportedLibrary& imported : module.Imports()) {
        if (imported.bDelayLoaded || !pSeen->insert(Lowered(imported.strName)).second) continue;
        std::string path = qor::platform::LocateDependency(imported.strName);
        std::string needer = nDepth == 0 ? "" : " (needed by " + strModule + ")";
        if (path.empty()) {
            pCauses->push_back(imported.strName + " cannot be found" + needer);
            continue;
        }
        PeImage library;
        std::string why;
        if (!library.Load(path, &why)) continue;  // not readable here: nothing to say about it
        std::vector<std::string> missing = MissingImports(imported, library);
        if (!missing.empty()) {
            std::string list;
            for (std::size_t i = 0; i < missing.size() && i < 4; ++i) list += (i ? ", " : "") + missing[i];
            if (missing.size() > 4) list += " and " + std::to_string(missing.size() - 4) + " more";
            pCauses->push_back(imported.strName + " (" + path + ") does not export " + list + needer);
        }
        if (nDepth < nMaxDepth) ExplainPe(library, imported.strName, nDepth + 1, nMaxDepth, pSeen, pCauses);
    }
}

void ExplainElf(const ElfDependencies& deps, const std::string& strPlugin, const std::string& strLoaderError,
                std::vector<std::string>* pCauses) {
    std::error_code ec;
    std::string origin = qor::platform::Utf8Path(fs::absolute(qor::platform::SystemPath(strPlugin), ec).parent_path());
    auto expand = [&](std::string folder) {
        for (const char* token : {"$ORIGIN", "${ORIGIN}"}) {
            std::size_t at;
            while ((at = folder.find(token)) != std::string::npos) folder.replace(at, std::strlen(token), origin);
        }
        return folder;
    };
    const char* pszLibraryPath = std::getenv("LD_LIBRARY_PATH");
    std::vector<std::string> folders;
    if (deps.runpath.empty())
        for (const std::string& f : deps.rpath) folders.push_back(expand(f));
    for (const std::string& f : SplitFolders(pszLibraryPath ? pszLibraryPath : "")) folders.push_back(f);
    for (const std::string& f : deps.runpath) folders.push_back(expand(f));
    for (const char* f : {"/lib", "/usr/lib", "/lib64", "/usr/lib64", "/usr/local/lib", "/lib/x86_64-linux-gnu",
                          "/usr/lib/x86_64-linux-gnu", "/lib/i386-linux-gnu", "/usr/lib/i386-linux-gnu"})
        folders.push_back(f);
    for (const std::string& name : deps.needed) {
        if (!qor::platform::LocateDependency(name).empty()) continue;
        bool bFound = false;
        if (name.find('/') != std::string::npos) {
            bFound = qor::platform::IsRegularFile(name);
        } else {
            for (const std::string& f : folders)
                if (qor::platform::IsRegularFile(f + "/" + name)) bFound = true;
        }
        if (!bFound) pCauses->push_back(name + " cannot be found");
    }
    static const char kUndefined[] = "undefined symbol: ";
    std::size_t at = strLoaderError.find(kUndefined);
    if (at != std::string::npos) {
        std::string symbol = strLoaderError.substr(at + sizeof kUndefined - 1);
        symbol = symbol.substr(0, symbol.find_first_of(" \t\n(,"));
        pCauses->push_back("the symbol " + symbol + " is defined by none of the libraries loaded (the loader "
                           "names the first it meets)");
    }
}

// A Windows module on a system that loads only ELF objects: that is the
// cause, and of its libraries only those a Windows machine would lack are
// named (Windows's own come with it; the others are looked for beside the
// plug-in, in the current folder and on PATH, where a kit keeps them).
void ExplainPeElsewhere(const PeImage& module, const std::string& strPlugin, std::vector<std::string>* pCauses) {
    pCauses->push_back(std::string("it is a ") + (module.Is64Bit() ? "64" : "32") +
                       "-bit Windows module, which this system cannot load (run qor-host.exe on Windows, or under "
                       "Wine)");
    std::vector<std::string> folders = {qor::platform::Utf8Path(qor::platform::SystemPath(strPlugin).parent_path()), "."};
    const char* pszPath = std::getenv("PATH");
    for (const std::string& f : SplitFolders(pszPath ? pszPath : "")) folders.push_back(f);
    auto found = [&](const std::string& strName) {
        for (const std::string& f : folders) {
            std::error_code ec;
            for (const fs::directory_entry& e : fs::directory_iterator(qor::platform::SystemPath(f.empty() ? "." : f), ec))
                if (SameFileName(qor::platform::Utf8Path(e.path().filename()), strName)) return true;
        }
        return false;
    };
    for (const PeImportedLibrary& imported : module.Imports()) {
        if (imported.bDelayLoaded || IsWindowsSystemLibrary(imported.strName) || found(imported.strName)) continue;
        pCauses->push_back(imported.strName +
                           " cannot be found either (not beside the plug-in, in the current folder or on PATH)");
    }
}

}  // namespace

std::vector<std::string> ExplainLoadFailure(const std::string& strPlugin, const std::string& strLoaderError) {
    std::vector<std::string> causes;
    if (!qor::platform::IsRegularFile(strPlugin)) {
        std::error_code ec;
        causes.push_back((fs::exists(qor::platform::SystemPath(strPlugin), ec) ? "it is no file: " : "there is no file ") +
                         strPlugin);
        return causes;
    }
    PeImage image;
    std::string why;
    if (image.Load(strPlugin, &why)) {
        if (std::string(qor::platform::ModuleExtension()) != ".dll") {
            ExplainPeElsewhere(image, strPlugin, &causes);
            return causes;
        }
        std::set<std::string> seen;
        ExplainPe(image, FileNameOf(strPlugin), 0, 3, &seen, &causes);
        return causes;
    }
    // A file that is there but cannot be read: the system's reason.
    if (why.rfind("cannot ", 0) == 0) {
        causes.push_back(why);
        return causes;
    }
    ElfDependencies deps;
    if (ReadElfDependencies(strPlugin, &deps)) ExplainElf(deps, strPlugin, strLoaderError, &causes);
    return causes;
}

std::vector<std::string> MissingImportsOfLoaded(const std::string& strPlugin) {
    std::vector<std::string> causes;
    PeImage image;
    std::string why;
    if (!image.Load(strPlugin, &why)) return causes;
    std::set<std::string> seen;
    ExplainPe(image, FileNameOf(strPlugin), 0, 0, &seen, &causes);
    return causes;
}

}  // namespace qorhost
