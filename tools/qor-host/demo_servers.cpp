// The demo's server roads and the simulator commands. The server simulators
// are not part of this build yet, so these roads report that as a failed
// step and the simulator commands refuse with one line.
#include "commands.h"
#include "demo.h"

namespace qorhost {

namespace {
int RunMissingSimulator(const Arguments&) { throw RunError("the server simulators are not part of this build"); }
}  // namespace

void DemoMediaServerRelay(DemoContext& ctx) {
    ctx.report.Section("Live relay by the stream media server");
    ctx.report.Step("media server simulator",
                    [](StepResult& r) { r.Check(false, "the server simulators are not part of this build"); });
}

void DemoStorageServer(DemoContext& ctx) {
    ctx.report.Section("Storage server");
    ctx.report.Step("storage server simulator",
                    [](StepResult& r) { r.Check(false, "the server simulators are not part of this build"); });
}

const CommandSpec& MediaServerSimCommand() {
    static const CommandSpec spec = {"media-server-sim",
                                     "run the stream media server simulator on 127.0.0.1",
                                     "",
                                     {{"port", "P", "TCP port (0: any free port)", true}},
                                     &RunMissingSimulator};
    return spec;
}

const CommandSpec& StoreServerSimCommand() {
    static const CommandSpec spec = {"store-server-sim",
                                     "run the storage server simulator on 127.0.0.1",
                                     "",
                                     {{"port", "P", "TCP port (0: any free port)", true}},
                                     &RunMissingSimulator};
    return spec;
}

}  // namespace qorhost
