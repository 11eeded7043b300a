// The commands that point the plug-in at an integrator's own servers:
// relay-live (stream media server), store-list and store-play (storage
// server). Each fills the host's record exactly as the host application
// would and calls the slot; whatever the plug-in logs is shown.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bounded_call.h"
#include "commands.h"
#include "errors.h"
#include "platform/platform.h"
#include "host_platform/console.h"
#include "plugin_host.h"
#include "stream_watch.h"
#include "view_window.h"
#include "extras.h"

namespace qorhost {

namespace {

// Shared by the option tables of the three commands below. Each command passes its text on to the
// host's Load, so a change here shows in all three.
const OptionDef kPluginOption = {"plugin", "PATH", "plug-in binary to load (default: the one next to qor-host)", false};

// The plug-in's log entries of a failed call, for the one error line.
std::string LogReason(const std::vector<LogEntry>& entries) {
    // Joins the described entries with "; " and without parentheses, so two entries read "first;
    // second". No entries give an empty text, and the callers test for that to choose their
    // fallback wording.
    std::string why;
    for (const LogEntry& e : entries) why += (why.empty() ? "" : "; ") + LogSink::Describe(e);
    return why;
}
// For a caller that needs nothing but the joined text. A failed relay start reads its entries
// several times, so it takes them once into a vector and uses the overload above.
std::string LogReason(LogSink& sink) { return LogReason(sink.Take()); }

// Whether one of the entries holds this part of the plug-in's text (UTF-8).
bool Logged(const std::vector<LogEntry>& entries, const char* pszPart) {
    // The entries hold GBK text and the parts looked for are UTF-8 literals, so each entry is
    // converted before the search. A match anywhere in the entry counts, whatever the plug-in
    // writes around it.
    for (const LogEntry& e : entries)
        if (qor::platform::GbkToUtf8(e.strText).find(pszPart) != std::string::npos) return true;
    // No entries at all also end here, so a silent failure does not count as a logged one.
    return false;
}

// The entries as the plug-in wrote them, without the hints for a connect
// (a send that timed out is no connection problem).
std::string PlainLogs(const std::vector<LogEntry>& entries) {
    // Entries with the codes 7 and 9 come out as "log 7  first; log 9  second". The separator is
    // left out while the text is still empty, so it does not start with "; ".
    std::string out;
    for (const LogEntry& e : entries)
        out += (out.empty() ? "" : "; ") + std::string("log ") + std::to_string(e.nCode) + "  " +
               qor::platform::GbkToUtf8(e.strText);
    return out;
}

// The plug-in's words for a failed send of the media-server command and
// for a failed connect to the media server.
constexpr const char kMediaSendFailed[] = "向流媒体服务器发送数据错误";
constexpr const char kMediaConnectFailed[] = "连接流媒体服务器错误";

// The plug-in's limit of a whole file-list exchange with the storage server.
constexpr int kStoreListWaitSeconds = 30;

// Why a server road failed when the plug-in logs no reason (the relayed
// playback's start logs none): one connection attempt of our own, its
// system error with a hint, or that the server does take connections.
std::string ProbeServer(const Endpoint& server) {
    // Tries a plain TCP connection and sends nothing over it. The callers run it when the
    // plug-in's reason is empty, because it can add up to 3 s to the command before the error
    // appears.
    std::uint32_t nAddress = 0;
    qor::platform::ParseIPv4(server.strHost.c_str(), &nAddress);
    qor::platform::SocketNumber s = qor::platform::TcpSocket();
    // The system's last error is read before any other socket call, which could replace it.
    if (s == qor::platform::kInvalidSocket) return SocketErrorCause(qor::platform::LastSocketError());
    int nError = qor::platform::ConnectWithin(s, nAddress, server.wPort, 3000);
    // Closed before the result is judged, so none of the three returns below leaves the socket
    // open. The error was saved in nError beforehand and the close cannot change it.
    qor::platform::CloseSocket(s);
    // The timeout is itself a nonzero error, so it has to be tested before the general case. The
    // "3 s" in the text repeats the 3000 ms given to ConnectWithin, and the two must change
    // together.
    if (nError == qor::platform::TimedOutError()) return "no answer to a connection attempt within 3 s";
    if (nError != 0) return SocketErrorCause(nError);
    // The address and port do answer, so what remains is how the server treated the request. That
    // cannot be seen from here, which is why the text ends as a question.
    return "it takes connections: did it close this one, or refuse the request?";
}

// A start that fails after this long met a server that did not answer (a
// refusal or a bad address fails at once): the plug-in gave up at the time
// limit of a connect attempt or of the request's send.
constexpr double kNoAnswerSeconds = 1.0;

// The time shown is the measured length of the start, not a configured limit: 3.04 s is printed as
// "3.0 s". The text ends without advice, and the caller appends the log entries and
// kTryUnanswered.
std::string NoAnswerText(const char* pszServer, const Endpoint& server, double dSeconds) {
    return Fmt("the %s %s:%u did not answer: no connection was made in %.1f s, when the start gave up", pszServer,
               server.strHost.c_str(), server.wPort, dSeconds);
}

// What to try for a server that did not answer a connection attempt.
constexpr const char kTryUnanswered[] =
    "; try: check the address and port, that the server runs, and that no firewall drops the connection";

// Prints one closing line in one of two forms. Without counted figures it gives just the duration
// and how the stream ended, since neither the byte count nor the frame check would mean anything
// then.
void PrintStreamSummary(const char* pszCommand, const StreamTotals& t) {
    if (!t.bCounted) {
        Print("%s: %d s%s; this play SDK reports no figures (the video is in the window)\n", pszCommand, t.nSeconds,
              t.bEndedByServer ? " (the server ended the stream)" : "");
        return;
    }
    // Zero bytes are tested first, because a stream that brought nothing must not be praised as
    // whole and in order. A framing fault is part of the summary and does not make the command
    // fail.
    std::string integrity = t.nBytes == 0 ? "nothing to check"
                            : t.bIntegrityOk
                                ? "every frame whole and in order"
                                : "framing fault: " + t.strFault +
                                      " (expected when the server does not send the simulators' framed stream)";
    // The casts match the counters to %llu whatever integer type the totals use; a mismatch in a
    // variable argument list would be undefined behaviour.
    Print("%s: %llu bytes and %llu frames in %d s%s; stream check: %s\n", pszCommand,
          static_cast<unsigned long long>(t.nBytes), static_cast<unsigned long long>(t.nFrames), t.nSeconds,
          t.bEndedByServer ? " (the server ended the stream)" : "", integrity.c_str());
}

// ---- relay-live ------------------------------------------------------------

int RunRelayLive(const Arguments& args) {
    // The options and the password are read before the plug-in is loaded, so a wrong argument ends
    // the command before any connection. After that the order is login, start, watch, stop, wait
    // for the close, logout.
    Endpoint server = ParseEndpoint("--media-server", args.Text("media-server"));
    Endpoint device = ParseEndpoint("--device", args.Text("device"), EndpointKind::kDevice);
    int nChannel = args.Int("channel", 0);
    int nChannelType = args.Int("channel-type", 0);
    int nSendMode = args.Int("send-mode", 0);
    int nSeconds = args.Int("seconds", 10);
    int nLink = args.Int("link", 0);
    std::string strUser = ToHostText("--user", args.Text("user"));
    std::string strPassword =
        ReadPassword("qor-host relay-live", args.Text("password-file"), args.Text("password-encoding", "utf-8"));

    InstallStopHandler();
    // Declared before the host and the window, so it is destroyed after both. Printing is off
    // during the start: the entries are collected and become part of the one error line if the
    // start fails.
    LogSink sink;
    sink.SetPrinting(false);
    PluginHost host;
    host.Load(args.Text("plugin"));
    // The window has to exist before the record is filled, because its handle goes into the record
    // as the place where the video is shown.
    ViewWindow window("relay-live " + device.strHost + " channel " + std::to_string(nChannel), Found().bPlaySim);

    // The empty braces set every field to zero or null, so those not assigned below have a defined
    // value when the plug-in reads the record.
    QOR_REALPLAY rec{};
    rec.strDvrIP = KeptText(device.strHost);
    rec.nDvrPort = device.wPort;
    rec.strDvrUserName = KeptText(strUser);
    rec.strDvrPassWord = KeptText(strPassword);
    rec.nDvrChannel = nChannel;
    rec.nChannelType = nChannelType;
    rec.nSendMode = nSendMode;
    rec.szMediaServerIP = KeptText(server.strHost);
    rec.wMediaServerPort = server.wPort;
    rec.hWnd = window.Handle();
    // The same number is later given to WatchStream and WaitStreamClosed. All three must agree, or
    // the command would watch a different stream from the one it started.
    rec.nLinkIndex = nLink;
    rec.nMode = 1;
    CQOR_INetClient* client = host.Client();
    // A start given up after a stop may still write into its record, and
    // read the texts it points at: both are kept (KeptRecord, KeptText).
    QOR_REALPLAY* pRec = KeptRecord(rec);
    // From here on the calls go through pRec, the kept record, and not through rec. A field set in
    // rec after KeptRecord would not reach the plug-in.
    client->QOR_RealPlayLogin(pRec);
    StatusLine("connecting to the stream media server %s:%u and sending the command ...", server.strHost.c_str(),
               server.wPort);
    // Ctrl-C or SIGTERM during the start: the link's stop ends it at once.
    auto start = CallBoundedFor<int>(
        Fmt("the stream media server %s:%u (connect and command)", server.strHost.c_str(), server.wPort), 0,
        [client, pRec] { return client->QOR_RealPlayStart(pRec, nullptr); },
        [client, pRec] { client->QOR_RealPlayStop(pRec); });
    // The duration is needed besides the result, because it separates a quick refusal from a start
    // that ran into a time limit.
    const double dSeconds = start.outcome.fSeconds;
    const bool bStarted = start.value != 0;
    // The status line is removed before anything is thrown or printed, so the next message does
    // not land on top of it.
    ClearStatusLine();
    // A stop is tested before the result. Otherwise a start that the user cut short would be
    // reported as a failure of the server.
    if (start.outcome.end == CallEnd::kStopped)
        throw Stopped(Fmt("the start of the live relay from %s:%u was cut short after %.1f s", server.strHost.c_str(),
                          server.wPort, dSeconds) +
                      GivenUpText(start.outcome));
    // Three causes are told apart by time and log. A failure after 0.1 s takes the last throw;
    // after 5 s it takes the first if the plug-in logged a failed send, else the second.
    if (!bStarted) {
        const std::vector<LogEntry> entries = sink.Take();
        const std::string why = LogReason(entries);
        // This must come before the general slow case, whose text says that no connection was
        // made. Here the connection existed and the send is what failed, so the advice differs
        // too.
        if (dSeconds >= kNoAnswerSeconds && Logged(entries, kMediaSendFailed))
            throw RunError(Fmt("the stream media server %s:%u took the connection but not the command: its send did "
                               "not finish in %.1f s, when the start gave up (the server reads nothing)",
                               server.strHost.c_str(), server.wPort, dSeconds) +
                           " (" + PlainLogs(entries) +
                           "); try: check that this is the stream media server's port, and that the server is not "
                           "hung or overloaded");
        // Slow, and no failed send in the log. The entries are added in their plain form, because
        // this message brings its own advice in kTryUnanswered.
        if (dSeconds >= kNoAnswerSeconds)
            throw RunError(NoAnswerText("stream media server", server, dSeconds) +
                           (why.empty() ? "" : " (" + PlainLogs(entries) + ")") + kTryUnanswered);
        // The quick failures, such as a refused connection or a bad address. Here the described
        // entries are used, so their hints reach the user.
        throw RunError("the live relay from " + server.strHost + ":" + std::to_string(server.wPort) + " did not start" +
                       (why.empty() ? "" : ": " + why));
    }
    Print("relay-live: stream media server %s:%u, device %s:%u channel %d, link %d; %d s or until Ctrl-C\n",
          server.strHost.c_str(), server.wPort, device.strHost.c_str(), device.wPort, nChannel, nLink, nSeconds);
    // What was logged during the start is shown first, below the heading. Printing is switched on
    // after that, so the entries of the start come before those logged while watching.
    for (const LogEntry& e : sink.Take()) Print("  %s\n", LogSink::Describe(e).c_str());
    sink.SetPrinting(true);

    StreamTotals totals = WatchStream(nLink, window.Handle(), nSeconds);
    // The stop comes before the wait, as the wait is for the stream to come down, and the logout
    // follows when the wait is over. The result is kept in bClosed, so a failed wait does not skip
    // the logout or the summary.
    client->QOR_RealPlayStop(pRec);
    std::string strWaited;
    bool bClosed = WaitStreamClosed(nLink, 5000, &strWaited);
    client->QOR_RealPlayLogout(pRec);
    // Tested before the summary and the other failures, because it names the likely cause. The
    // later checks would just say that the port stayed open or that no data arrived.
    if (totals.bEndedByServer && totals.nBytes == 0)
        throw RunError(Fmt("the stream media server %s:%u closed the connection at once after the command, before "
                           "any stream data: it did not take the command for the device %s:%u channel %d; try: check "
                           "--device, --channel, --user and the password against what the server knows, and what it "
                           "logged of the command",
                           server.strHost.c_str(), server.wPort, device.strHost.c_str(), device.wPort, nChannel));
    // Printed before the last two checks, so the figures are shown even when the command then ends
    // with an error.
    PrintStreamSummary("relay-live", totals);
    if (!bClosed) throw RunError("the receive thread did not tear its play port down " + strWaited);
    // Zero bytes count as a failure only where the play SDK reports figures. Without them the zero
    // says nothing about whether video arrived.
    if (totals.bCounted && totals.nBytes == 0) throw RunError("no stream data arrived from the stream media server");
    return kExitOk;
}

// ---- store-list ------------------------------------------------------------

int RunStoreList(const Arguments& args) {
    Endpoint server = ParseEndpoint("--store-server", args.Text("store-server"));
    Endpoint device = ParseEndpoint("--device", args.Text("device"), EndpointKind::kDevice);
    int nChannel = args.Int("channel", 0);
    TimeText from = ParseTimeText("--from", args.Text("from"));
    TimeText to = ParseTimeText("--to", args.Text("to"));
    // Refused before the plug-in is loaded. Equal times pass, since the test is for an end that
    // lies before the start.
    if (to < from) throw UsageError("--to " + args.Text("to") + " is before --from " + args.Text("from"));
    const std::string strFrom = from.strText, strTo = to.strText;

    InstallStopHandler();
    LogSink sink;
    // Printing stays off to the end, unlike in the two commands that watch a stream, because
    // standard output is reserved for the list.
    sink.SetPrinting(false);
    PluginHost host;
    host.Load(args.Text("plugin"));

    QOR_FILEPLAY rec{};
    rec.strDvrIP = KeptText(device.strHost);
    rec.nDvrPort = device.wPort;
    rec.nDvrChannel = nChannel;
    rec.szStoreServerIP = KeptText(server.strHost);
    rec.wStoreServerPort = server.wPort;
    rec.szStartTime = KeptText(strFrom);
    rec.szEndTime = KeptText(strTo);
    rec.nMode = 2;
    rec.nSourceType = 0;
    // The 30 s here and in the call's description below are written out. A change of
    // kStoreListWaitSeconds does not reach them.
    StatusLine("waiting for the file list from the storage server %s:%u (at most 30 s) ...", server.strHost.c_str(),
               server.wPort);
    // The list has no slot that ends it: after a stop it is given up, and
    // the process ends without waiting for it.
    CQOR_INetClient* client = host.Client();
    QOR_FILEPLAY* pRec = KeptRecord(rec);
    // The lambda captures the two pointers by value, so a call that is given up and still runs
    // does not refer to this function's local variables.
    auto list = CallBoundedFor<const char*>(
        Fmt("the file list from the storage server %s:%u (at most 30 s)", server.strHost.c_str(), server.wPort), 0,
        [client, pRec] { return client->QOR_GetFileList(pRec); });
    ClearStatusLine();
    if (list.outcome.end == CallEnd::kStopped)
        throw Stopped(Fmt("the file list from %s:%u was not waited for after %.1f s", server.strHost.c_str(),
                          server.wPort, list.outcome.fSeconds) +
                      GivenUpText(list.outcome));
    // The text is not freed here, and it is written out while the host still exists, so it is not
    // used after the plug-in's host object has gone.
    const char* pszList = list.value;
    std::vector<LogEntry> logs = sink.Take();
    // Null alone means failure. A list that is empty but not null passes, prints nothing and ends
    // with success.
    if (pszList == nullptr) {
        const std::string where = "no file list from the storage server " + server.strHost + ":" +
                                  std::to_string(server.wPort) + ": ";
        // The plug-in logs a refused connection; the rest it leaves unsaid.
        if (!logs.empty()) throw RunError(where + LogReason(logs));
        // One second of margin, because the measured time need not reach the full limit: 29.4 s
        // counts as the plug-in's wait running out, while 12 s falls through to the closed
        // connection below.
        if (list.outcome.fSeconds >= kStoreListWaitSeconds - 1.0)
            throw RunError(where +
                           Fmt("it did not answer within the plug-in's wait of %d s (the connection was made, but not "
                               "even the list's length came); try: check that this is the storage server's address "
                               "and port and that the server is not hung; a long span may take it longer (a shorter "
                               "--from/--to)",
                               kStoreListWaitSeconds));
        throw RunError(where + Fmt("it closed the connection after %.1f s without a usable answer (no list's 4-byte "
                                   "length came, or one no list has); try: check that this port is the storage "
                                   "server's and not another service's, and what the server logged of the "
                                   "CommandType 3000 request",
                                   list.outcome.fSeconds));
    }
    // The text exactly as the server sent it: standard output carries only
    // these bytes; anything the plug-in logged goes to standard error.
    for (const LogEntry& e : logs) std::fprintf(stderr, "%s\n", LogSink::Describe(e).c_str());
    // Written by length, with no conversion and no newline added, so that a program reading the
    // output gets the server's bytes unchanged.
    std::fwrite(pszList, 1, std::strlen(pszList), stdout);
    std::fflush(stdout);
    return kExitOk;
}

// ---- store-play ------------------------------------------------------------

int RunStorePlay(const Arguments& args) {
    Endpoint server = ParseEndpoint("--store-server", args.Text("store-server"));
    // Text for the server and not a path on this computer, so nothing here checks that such a file
    // exists. An empty text is refused, since it would name no recording.
    std::string strFile = ToHostText("--file", args.NonEmptyText("file"));
    int nSeconds = args.Int("seconds", 10);
    // Goes into the record as the play port and is used again below to watch the stream and to
    // wait for its end, so the three must stay the same.
    int nPort = args.Int("port", 0);

    InstallStopHandler();
    LogSink sink;
    sink.SetPrinting(false);
    PluginHost host;
    host.Load(args.Text("plugin"));
    ViewWindow window("store-play", Found().bPlaySim);

    // No device address, user or channel is set: the server's address and the recording's name are
    // the whole request. This road also has no login, and therefore no logout at the end.
    QOR_FILEPLAY rec{};
    rec.szStoreServerIP = KeptText(server.strHost);
    rec.wStoreServerPort = server.wPort;
    rec.szFileName = KeptText(strFile);
    rec.hWnd = window.Handle();
    rec.nPlayPort = nPort;
    rec.nMode = 2;
    rec.nSourceType = 0;
    CQOR_INetClient* client = host.Client();
    QOR_FILEPLAY* pRec = KeptRecord(rec);
    StatusLine("connecting to the storage server %s:%u and sending the request ...", server.strHost.c_str(),
               server.wPort);
    // Unlike the file list, this start has a slot that ends it, so the stop is passed as the
    // second function and Ctrl-C can cut the connect short.
    auto start = CallBoundedFor<int>(
        Fmt("the storage server %s:%u (connect and request)", server.strHost.c_str(), server.wPort), 0,
        [client, pRec] { return client->QOR_FilePlayStart(pRec); },
        [client, pRec] { client->QOR_FilePlayStop(pRec); });
    const double dSeconds = start.outcome.fSeconds;
    const bool bStarted = start.value != 0;
    ClearStatusLine();
    if (start.outcome.end == CallEnd::kStopped)
        throw Stopped(Fmt("the start of the relayed playback from %s:%u was cut short after %.1f s",
                          server.strHost.c_str(), server.wPort, dSeconds) +
                      GivenUpText(start.outcome));
    if (!bStarted) {
        // Often empty on this road, and then ProbeServer supplies the reason in both throws below.
        // It is called inside the conditional expression, so a logged reason costs no extra
        // connection.
        std::string why = LogReason(sink);
        // After 1 s or more the server is taken as not answering, and the advice for that is
        // added. A failure after 0.2 s goes to the throw below, which leaves the cause open
        // between address and request.
        if (dSeconds >= kNoAnswerSeconds)
            throw RunError(Fmt("the storage server %s:%u did not take the request: the start gave up after %.1f s (",
                               server.strHost.c_str(), server.wPort, dSeconds) +
                           (why.empty() ? "a connection attempt of qor-host's own: " + ProbeServer(server) : why) + ")" +
                           kTryUnanswered);
        throw RunError("the relayed playback did not start: the storage server " + server.strHost + ":" +
                       std::to_string(server.wPort) + " cannot be reached or did not take the request (" +
                       (why.empty() ? ProbeServer(server) : why) + ")");
    }
    Print("store-play: storage server %s:%u, port %d; %d s, until the server ends the stream, or Ctrl-C\n",
          server.strHost.c_str(), server.wPort, nPort, nSeconds);
    // Shown before printing is switched on, so the entries of the start keep their place ahead of
    // those that arrive while the stream runs.
    for (const LogEntry& e : sink.Take()) Print("  %s\n", LogSink::Describe(e).c_str());
    sink.SetPrinting(true);

    StreamTotals totals = WatchStream(nPort, window.Handle(), nSeconds);
    // Also called when the server has already ended the stream, so the plug-in's side is stopped
    // in every case before the wait of at most 5 s.
    client->QOR_FilePlayStop(pRec);
    std::string strWaited;
    bool bClosed = WaitStreamClosed(nPort, 5000, &strWaited);
    // An end without a single byte points at the request and not at the network, so it is reported
    // first, with the command that lists the valid names.
    if (totals.bEndedByServer && totals.nBytes == 0)
        throw RunError(Fmt("the storage server %s:%u closed the connection at once after the request, before any "
                           "stream data: it has no recording of that name, or did not take the request; try: --file "
                           "as the server's file list names the recording ('qor-host store-list')",
                           server.strHost.c_str(), server.wPort));
    PrintStreamSummary("store-play", totals);
    // Comes after the summary, so a port that stays open makes the command fail without hiding
    // what was received.
    if (!bClosed) throw RunError("the receive thread did not tear its play port down " + strWaited);
    if (totals.bCounted && totals.nBytes == 0) throw RunError("no stream data arrived from the storage server");
    return kExitOk;
}

}  // namespace

// The definition is built on the first call and lives until the process ends, so callers may keep
// the reference. The defaults named in the help texts repeat the literals in RunRelayLive, such as
// 10 for seconds, and must be changed in both places.
const CommandDef& RelayLiveCommand() {
    static const CommandDef command = {
        "relay-live",
        "live video of a device channel relayed by a stream media server",
        "Sends the media server the CommandType 1000 command for the device channel and\n"
        "decodes what it relays, printing bytes and frames received each second and every\n"
        "log entry. Stops after --seconds or on Ctrl-C. The password is read from the\n"
        "file (first line) or from standard input with --password-file -; it travels to\n"
        "the media server inside the command, as the protocol requires, and is never printed.",
        {
            {"media-server", "HOST:PORT", "stream media server (dotted IPv4 address and TCP port)", true},
            {"device", "IP:PORT", "device address and port, as the media server knows it", true},
            {"channel", "N", "device channel", true, false, kInt32Min, kInt32Max},
            {"user", "U", "device user name", true},
            {.pszName = "password-file",
             .pszValue = "F",
             .pszHelp = "file whose first line is the device password (- for standard input)",
             .bRequired = true,
             .file = FileUse::kReads},
            {"password-encoding", "E", "utf-8 (default; a byte-order mark is skipped) or gbk", false},
            {"channel-type", "N", "channel type sent in the command (default 0)", false, false, kInt32Min, kInt32Max},
            {"send-mode", "N", "send mode sent in the command (default 0)", false, false, kInt32Min, kInt32Max},
            {"seconds", "S", "how long to watch (default 10)", false, false, 1, 86400},
            {"link", "N", "relay slot and play port (default 0)", false, false, 0, 35},
            kPluginOption,
        },
        &RunRelayLive,
    };
    return command;
}

// Both ends of the span are required here, so RunStoreList needs no default for them. The promise
// about standard output in the description is kept by writing the log entries to standard error.
const CommandDef& StoreListCommand() {
    static const CommandDef command = {
        "store-list",
        "the file list a storage server keeps for a device channel and time span",
        "Sends the CommandType 3000 request and prints the text the server answers, exactly\n"
        "as received, on standard output (log entries, if any, go to standard error).",
        {
            {"store-server", "HOST:PORT", "storage server (dotted IPv4 address and TCP port)", true},
            {"device", "IP:PORT", "device address and port", true},
            {"channel", "N", "device channel", true, false, kInt32Min, kInt32Max},
            {"from", "Y-M-D-h-m-s", "start of the span, for example 2024-5-1-0-0-0", true},
            {"to", "Y-M-D-h-m-s", "end of the span", true},
            kPluginOption,
        },
        &RunStoreList,
    };
    return command;
}

// The option "file" carries no FileUse mark, unlike the password file of relay-live, because its
// text goes to the server and is not opened here. The port's range of 0 to 35 is the same as that
// of relay-live's link.
const CommandDef& StorePlayCommand() {
    static const CommandDef command = {
        "store-play",
        "a recording relayed by a storage server, with per-second figures",
        "Sends TEXT to the storage server as the playback request (the server's own name\n"
        "for the recording, as its file list gives it) and decodes what it streams back.\n"
        "Stops after --seconds, when the server ends the stream, or on Ctrl-C.",
        {
            {"store-server", "HOST:PORT", "storage server (dotted IPv4 address and TCP port)", true},
            {"file", "TEXT", "the request text that names the recording", true},
            {"seconds", "S", "how long to watch at most (default 10)", false, false, 1, 86400},
            {"port", "N", "play port and relay slot (default 0)", false, false, 0, 35},
            kPluginOption,
        },
        &RunStorePlay,
    };
    return command;
}

}  // namespace qorhost
