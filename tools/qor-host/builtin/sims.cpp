// `qor-host media-server-sim` and `qor-host store-server-sim`: the server
// simulators on 127.0.0.1 for an integrator's own host to talk to, until
// Ctrl-C or SIGTERM. Each prints the port it listens on and a line for every
// exchange. The programs qor-media-server-sim and qor-store-server-sim are
// these same two commands (sim/servers/*_main.cpp).
#include <cerrno>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "cli.h"
#include "errors.h"
#include "output.h"
#include "host_platform/console.h"
#include "sim_servers.h"

namespace qorhost {

namespace {

// The two numbers at the end are the range. The Arguments constructor checks the value against it,
// so the run functions can narrow the port to 16 bits without loss.
const OptionDef kPortOption = {"port", "P", "TCP port on 127.0.0.1 (default 0: any free port, printed)", false, false,
                               0, 65535};
const OptionDef kBitRateOption = {"bitrate", "B", "bits per second of the streams (default 8000000; 0: unlimited)",
                                  false, false, 0, 1000000000};
// Neither run function reads this option. It stands in both option lists because a name missing
// from a command's list is refused as unknown.
const OptionDef kUnusedPluginOption = {"plugin", "PATH", "accepted for uniformity; the simulators load no plug-in",
                                       false};
const OptionDef kUntilInputEndsOption = {
    "until-input-ends", nullptr, "also stop at the end of standard input (for harnesses that cannot send Ctrl-C)",
    false};

// Stops the command at the end of standard input when asked to. The reader
// is left to the end of the process: a read cannot be ended portably.
void StopAtEndOfInput(const Arguments& args) {
    if (!args.Has("until-input-ends")) return;
    // The thread is detached because a join would wait for a read that may not return. It captures
    // nothing, so it can outlive this function and its caller. It just records a reason, which the
    // polling loops find through SleepUnlessStopped.
    std::thread([] {
        qor::platform::WaitForEndOfInput();
        RequestStop("standard input ended");
    }).detach();
}

[[noreturn]] void CannotListen(int nPort, int nError) {
    throw RunError("cannot listen on 127.0.0.1:" + std::to_string(nPort) + ": " + SocketErrorCause(nError));
}

std::uint64_t BitRate(const Arguments& args) {
    // The option's range of 0 to 1000000000 fits an int and has no negative values, so the cast
    // keeps the number. 0 is passed on as it is.
    return static_cast<std::uint64_t>(args.Int("bitrate", 8000000));
}

// Prints the figures of each exchange once, when it starts and when it ends.
template <typename Item, typename Describe>
void ReportNew(const std::vector<Item>& items, std::vector<int>* pShown, Describe describe) {
    // The caller's vector holds one state per item: 0 nothing printed, 1 start printed, 2 end
    // printed too. New items get 0 and old ones keep their state, which relies on the list growing
    // at its end with no item changing its index.
    pShown->resize(items.size(), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        int nState = items[i].bEnded ? 2 : 1;
        if ((*pShown)[i] >= nState) continue;
        // An item that began and ended between two polls goes from 0 to 2 at once, and both its
        // lines come out here in order. One last seen at 1 skips this line and prints its end
        // alone.
        if ((*pShown)[i] == 0) Print("%s\n", describe(i, items[i], false).c_str());
        if (nState == 2) Print("%s\n", describe(i, items[i], true).c_str());
        (*pShown)[i] = nState;
    }
}

int RunMediaServerSim(const Arguments& args) {
    int nPort = args.Int("port", 0);
    qor::sim::SIM_STREAM_OPTIONS options;
    options.nBitRate = BitRate(args);
    // The handler goes in before the port is opened, so a Ctrl-C from here on is recorded and
    // leads to the closing message below.
    InstallStopHandler();
    qor::sim::CMediaServerSim server(static_cast<std::uint16_t>(nPort));
    if (!server.Listening()) CannotListen(nPort, server.ListenError());
    server.SetStreamOptions(options);
    Print("stream media server simulator listening on 127.0.0.1:%u (Ctrl-C ends it)\n", server.Port());
    StopAtEndOfInput(args);
    std::vector<int> shown;
    for (bool bRun = true; bRun;) {
        // The result is tested after the report, so when a stop cuts the sleep short the loop
        // still makes one last round and prints sessions that ended since the previous poll.
        bRun = SleepUnlessStopped(100);
        ReportNew(server.Sessions(), &shown, [](std::size_t i, const qor::sim::CMediaServerSim::Session& s, bool bEnd) {
            if (bEnd)
                return "session " + std::to_string(i + 1) + " ended: " + std::to_string(s.nBytesSent) +
                       " bytes streamed";
            // A field missing from the command shows as "?", so the line keeps its shape.
            auto value = [&](const char* name) {
                auto it = s.values.find(name);
                return it == s.values.end() ? std::string("?") : it->second;
            };
            if (!s.bValid) return "session " + std::to_string(i + 1) + ": command refused: " + s.strError;
            return "session " + std::to_string(i + 1) + ": CommandType " + value("CommandType") + " for device " +
                   value("DvrIP") + ":" + value("DvrPort") + " channel " + value("DvrChannel") + ", client port " +
                   value("ClientPort") + ", user \"" + qor::platform::GbkToUtf8(value("DvrUserName")) + "\"";
        });
    }
    Print("stream media server simulator stopped (%s)\n", StopReason().c_str());
    // Being stopped is the normal end of this command, so it returns kExitOk whatever the cause
    // and does not ask StopExitStatus.
    return kExitOk;
}

int RunStoreServerSim(const Arguments& args) {
    int nPort = args.Int("port", 0);
    qor::sim::CStoreServerSim::ListReply reply;
    if (args.Has("list-file")) {
        std::string strFile = args.NonEmptyText("list-file");
        // Reading the list would use up standard input, and the watcher thread would then meet its
        // end at once and stop the simulator right after its start.
        if (strFile == "-" && args.Has("until-input-ends"))
            throw UsageError("--list-file - reads standard input to its end, which --until-input-ends waits for; give "
                             "the list a file");
        // The list is read before the port is opened, so an unreadable file ends the command as a
        // usage error with no port announced.
        reply.strText = ReadInputFile("--list-file", strFile);
    }
    InstallStopHandler();
    qor::sim::CStoreServerSim server(static_cast<std::uint16_t>(nPort));
    if (!server.Listening()) CannotListen(nPort, server.ListenError());
    server.SetListReply(reply);
    server.SetPlayAnyRequest(true);
    Print("storage server simulator listening on 127.0.0.1:%u (Ctrl-C ends it)\n", server.Port());
    StopAtEndOfInput(args);
    std::vector<int> shown;
    for (bool bRun = true; bRun;) {
        bRun = SleepUnlessStopped(100);
        ReportNew(server.Requests(), &shown, [](std::size_t i, const qor::sim::CStoreServerSim::Request& q, bool bEnd) {
            std::string head = "request " + std::to_string(i + 1);
            if (bEnd) return head + " ended: " + std::to_string(q.nBytesSent) + " bytes sent";
            // at() throws for an absent key, so each field is looked for first and shown as "?"
            // when missing. An invalid request still gets its line, with the error in brackets.
            if (q.bList)
                return head + ": file list for device " + (q.values.count("DvrIP") ? q.values.at("DvrIP") : "?") +
                       ", " + (q.values.count("StartTime") ? q.values.at("StartTime") : "?") + " to " +
                       (q.values.count("EndTime") ? q.values.at("EndTime") : "?") +
                       (q.bValid ? "" : " (" + q.strError + ")");
            return head + ": playback of \"" + qor::platform::GbkToUtf8(q.strBytes) + "\"";
        });
    }
    Print("storage server simulator stopped (%s)\n", StopReason().c_str());
    return kExitOk;
}

}  // namespace

const CommandDef& MediaServerSimCommand() {
    // Built on the first call and kept to the end of the program, so the returned reference stays
    // valid.
    static const CommandDef command = {
        "media-server-sim",
        "run the stream media server simulator on 127.0.0.1 until Ctrl-C or SIGTERM",
        "Reads one CommandType 1000 document per connection, checks it and streams the\n"
        "requested channel as framed video until the connection closes. Prints the port it\n"
        "listens on and a line for each session.",
        {kPortOption, kBitRateOption, kUntilInputEndsOption, kUnusedPluginOption},
        &RunMediaServerSim,
    };
    return command;
}

const CommandDef& StoreServerSimCommand() {
    static const CommandDef command = {
        "store-server-sim",
        "run the storage server simulator on 127.0.0.1 until Ctrl-C or SIGTERM",
        "Answers a CommandType 3000 request with the length-prefixed text of --list-file\n"
        "(an empty list without it) and any other request with a framed stream named by it.\n"
        "Prints the port it listens on and a line for each request.",
        {kPortOption,
         {.pszName = "list-file",
          .pszValue = "F",
          .pszHelp = "file whose bytes are the list text to answer with (- for standard input)",
          .bRequired = false,
          .file = FileUse::kReads},
         kUntilInputEndsOption,
         kUnusedPluginOption},
        &RunStoreServerSim,
    };
    return command;
}

}  // namespace qorhost
