// Why the system's loader refused a plug-in, found out the way the loader
// works: each library of the plug-in's import table (Windows, read with the
// PE reader; also the libraries those need) or of its DT_NEEDED entries
// (Linux) that cannot be found, and each imported name or ordinal that the
// library found does not export. The loader's own message names one cause
// at most, often not the module it concerns.
#pragma once

#include <string>
#include <vector>

namespace qorhost {

// The causes, each one phrase ("QOR_DevConfig.dll cannot be found",
// "netsdk.dll (C:\...\netsdk.dll) does not export ordinal 90
// (NETSDK_GetLastError)"); empty when none is found. strLoaderError is the
// loader's message (Linux names an undefined symbol only there).
std::vector<std::string> ExplainLoadFailure(const std::string& strPlugin, const std::string& strLoaderError);

// For a Windows plug-in that did load: the names and ordinals it imports
// that the libraries loaded for it do not export. Windows refuses such a
// plug-in (error 127); Wine loads it with stand-ins that crash when called,
// so a host under Wine must ask. Empty for other modules.
std::vector<std::string> MissingImportsOfLoaded(const std::string& strPlugin);

}  // namespace qorhost
