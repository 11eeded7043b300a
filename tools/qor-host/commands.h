// The commands of qor-host, each with its option table (see cli.h).
#pragma once

#include <vector>

#include "cli.h"

namespace qorhost {

const CommandDef& DemoCommand();
const CommandDef& CheckCommand();
const CommandDef& FilesCommand();
const CommandDef& DownloadCommand();
const CommandDef& RelayLiveCommand();
const CommandDef& StoreListCommand();
const CommandDef& StorePlayCommand();
const CommandDef& MediaServerSimCommand();
const CommandDef& StoreServerSimCommand();
const CommandDef& VersionCommand();
const CommandDef& CheckImportsCommand();

// Every command of qor-host, in the order --help lists them.
const std::vector<const CommandDef*>& AllCommands();

}  // namespace qorhost
