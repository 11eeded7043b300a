// The commands of qor-host, each with its option table (see cli.h).
#pragma once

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

}  // namespace qorhost
