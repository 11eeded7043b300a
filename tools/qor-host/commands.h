// The commands of qor-host, each with its option table (see cli.h).
#pragma once

#include "cli.h"

namespace qorhost {

const CommandDef& DemoCommand();
const CommandDef& RelayLiveCommand();
const CommandDef& StoreListCommand();
const CommandDef& StorePlayCommand();
const CommandDef& MediaServerSimCommand();
const CommandDef& StoreServerSimCommand();

// Ctrl-C (SIGINT) and SIGTERM ask the running command to stop cleanly.
void InstallStopHandler();
bool StopRequested();
// Sleeps in short steps until nMs have passed or a stop is asked; true
// when the time ran out, false when stopped.
bool SleepUnlessStopped(int nMs);

}  // namespace qorhost
