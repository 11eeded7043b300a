// The table of qor-host's commands, in the order --help lists them.
#include "commands.h"

namespace qorhost {

const std::vector<const CommandDef*>& AllCommands() {
    static const std::vector<const CommandDef*> commands = {
        &DemoCommand(),      &CheckCommand(),          &FilesCommand(),          &DownloadCommand(),
        &RelayLiveCommand(), &StoreListCommand(),      &StorePlayCommand(),       &MediaServerSimCommand(),
        &StoreServerSimCommand(), &VersionCommand(),   &CheckImportsCommand(),
    };
    return commands;
}

}  // namespace qorhost
