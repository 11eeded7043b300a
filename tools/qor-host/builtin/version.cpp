// `qor-host --version` (also `qor-host version`): the tool's version and
// what it knows of the plug-in it would load: its path, its class and
// plug-in information and, where the module carries one (a Windows DLL),
// the file version of its version resource (read from the file itself),
// and the SDK and host-library modules the plug-in brought in when loaded,
// each with its path, file version and whether it is one of our
// simulators. What an integrator quotes in a report.
#include <string>

#include "commands.h"
#include "modules/pe_image.h"
#include "plugin_host.h"
#include "report/demo_report.h"

namespace qorhost {

namespace {

int RunVersion(const Arguments& args) {
    PrintAlways("qor-host %s\n", ToolVersion());
    LogSink sink;
    sink.SetPrinting(false);
    PluginHost host;
    std::string strPath = args.Text("plugin").empty() ? PluginHost::DefaultPluginPath() : args.Text("plugin");
    PrintAlways("plug-in       %s\n", strPath.c_str());
    std::string strFileVersion;
    if (ReadModuleFileVersion(strPath, &strFileVersion)) PrintAlways("file version  %s\n", strFileVersion.c_str());
    host.Load(strPath);
    PrintAlways("class         %s\nplug-in info  %d \"%s\"\n", host.ClassID().c_str(), host.InfoVersion(),
                host.InfoBuild().c_str());
    DemoReport::RunInfo info;
    DemoReport::AddLoadedModules(&info, strPath);
    for (const ModuleRecord& m : info.modules) {
        const bool bHost = m.strRole == "host library";
        PrintAlways("%-13s %s%s%s\n", m.strRole.c_str(), m.strPath.c_str(),
                    m.strFileVersion.empty() ? "" : (", file version " + m.strFileVersion).c_str(),
                    m.bSimulator ? (bHost ? "  (our stand-in)" : "  (our simulator)") : "");
    }
    return kExitOk;
}

}  // namespace

const CommandDef& VersionCommand() {
    static const CommandDef command = {
        "version",
        "the versions of qor-host and of the plug-in (also qor-host --version)",
        "Prints qor-host's version, the plug-in's path, its file version where the module\n"
        "carries a version resource (Windows), its class and plug-in information as\n"
        "GetClassID and GetPluginInfo give them, and the SDK and host-library modules it\n"
        "brought in (netsdk, playsdk, the simulated windows, the host library), each with\n"
        "its path, file version and whether it is one of our simulators. Status 3 when the\n"
        "plug-in cannot be loaded.",
        {{"plugin", "PATH", "plug-in binary to look at (default: the one next to qor-host)", false}},
        &RunVersion,
    };
    return command;
}

}  // namespace qorhost
