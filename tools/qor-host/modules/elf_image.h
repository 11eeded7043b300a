// The libraries an ELF shared object needs (DT_NEEDED) and the folders its
// own entries tell the loader to search (DT_RPATH, DT_RUNPATH), read from
// the file, for explaining why the Linux loader refused a plug-in.
#pragma once

#include <string>
#include <vector>

namespace qorhost {

struct ElfDependencies {
    std::vector<std::string> needed;
    std::vector<std::string> rpath;    // DT_RPATH folders, $ORIGIN left as it is
    std::vector<std::string> runpath;  // DT_RUNPATH folders
};

// False when the file is no ELF object or its dynamic section cannot be read.
bool ReadElfDependencies(const std::string& strPath, ElfDependencies* pDeps);

// The folders of a colon-separated list (DT_RPATH, LD_LIBRARY_PATH), empty
// entries left out.
std::vector<std::string> SplitFolders(const std::string& s);

}  // namespace qorhost
