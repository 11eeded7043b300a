// The commands of qor-host, each with its option table (see cli.h).
#pragma once

#include "cli.h"

namespace qorhost {

const CommandSpec& DemoCommand();
const CommandSpec& RelayLiveCommand();
const CommandSpec& StoreListCommand();
const CommandSpec& StorePlayCommand();
const CommandSpec& MediaServerSimCommand();
const CommandSpec& StoreServerSimCommand();

// Ctrl-C (SIGINT) and SIGTERM ask the running command to stop cleanly.
void InstallStopHandler();
bool StopRequested();
// Sleeps in short steps until nMs have passed or a stop is asked; true
// when the time ran out, false when stopped.
bool SleepUnlessStopped(int nMs);

}  // namespace qorhost
