// qor-media-server-sim: the simulated stream media server as a program, for
// the demo and for integrators: the same command as `qor-host
// media-server-sim` (same options, --help and output), runs until Ctrl-C or
// SIGTERM.
#include "cli.h"
#include "commands.h"

int main(int argc, char** argv) {
    return qorhost::RunProgram("qor-media-server-sim", qorhost::MediaServerSimCommand(), argc, argv);
}
