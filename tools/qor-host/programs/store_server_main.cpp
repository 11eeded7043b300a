// qor-store-server-sim: the simulated storage server as a program, for the
// demo and for integrators: the same command as `qor-host store-server-sim`
// (same options, --help and output), runs until Ctrl-C or SIGTERM.
#include "cli.h"
#include "commands.h"

int main(int argc, char** argv) {
    return qorhost::RunProgram("qor-store-server-sim", qorhost::StoreServerSimCommand(), argc, argv);
}
