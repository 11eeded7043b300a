// Server relay benchmark, on loopback, against the simulated play SDK's
// stream mode.
//
// The benchmark's own server sends framed data that was built in memory
// before the clock starts, in 1 MiB sends, as fast as each connection takes
// it, so that a plain loop of 4,096-byte receives runs at the connection's
// speed and not at the pace of a frame generator. Every connection first
// carries the live relay's command document (the server checks it), and the
// data for all connections of a run is released at one moment, once every
// receiver (relay thread or plain loop) is waiting in its first receive.
//
// - Throughput, for each link count asked for (1 and 36 by default): the same
//   bytes from the same memory over the same kind of connection, in three
//   ways, run after one another in an order that rotates from run to run:
//   - plain: one thread per link running a loop of 4,096-byte receives that
//     drops the data and counts it;
//   - simulated decoder: the plug-in's receive threads (receive ->
//     PLAYSDK_InputData -> decoder thread, which checks the framing of every
//     byte and draws every frame) until the decoder has verified the last
//     frame of every link;
//   - null decoder: the plug-in's receive threads with a play SDK that takes
//     every block at once and only counts it, until every byte is counted:
//     what the plug-in itself costs beside the plain loop.
//   The plain and null runs end when the main thread, looking every 100 us,
//   finds every byte counted. Ratios are taken per run (relay / plain of the
//   same run) and their median is reported.
//   CPU per GB is the receiving side's: the process's CPU time over the run
//   less the server's sending threads' (each its own thread clock, from the
//   release to its last send) and the main thread's. With the null decoder
//   that is the plug-in's receive threads alone (the play SDK's decoder
//   threads sleep). The server's own CPU per GB is printed beside it: the
//   server is the same for every way, and on loopback the kernel does part of
//   a connection's work in whichever side's system call runs it (the more of
//   the receiving side's work lands in the sender's calls, the longer the
//   receiver stays out of its receive), so the ratio of both sides together
//   is printed too.
// - Latency, 36 links at 8 Mbit/s: the server sends one 4,096-byte frame per
//   link every 4.096 ms; per frame, the time from just before the server's
//   send call to the decoder's verified frame, over every frame of every link.
//
// Usage: relay_bench [--runs N] [--seconds S] [--links 1,4,16,36]
//                    [--latency-out FILE] [--throughput-out FILE]
//                    [--no-sim] [--mib-one N] [--mib-per-link N]
//                    [--only throughput|latency|relay1|relay36|null1|null36|plain1|plain36]
// "--only relay1" / "null36" / "plain1" ... runs that kind of run alone (for a
// profiler); --links chooses the link counts of the throughput part; --no-sim
// leaves the simulated decoder out of it; --mib-one and --mib-per-link set
// the bytes of one link alone (512) and of each link of 16 or more (64).
//
// The same program builds for 32-bit Windows and runs under Wine
// (scripts/bench.sh win32 relay ...): there the plain loop is a Winsock loop of
// blocking 4,096-byte receives, the relay the plug-in's Windows receive path,
// and the Wine server's CPU time is taken beside the process's.
// --latency-out writes the sorted latency distribution as "fraction ms" lines;
// --throughput-out writes one line of medians per link count (for the plot).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_meter.h"
#include "frame.h"
#include "playsdk/playsdk_control.h"
#include "plugin/plugin_testing.h"
#include "relay/relay.h"
#include "relay/relay_internal.h"
#include "sim_servers.h"
#include "sim_window.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace platform = qor::platform;

constexpr std::uint32_t kFramePayload = 4080;
constexpr std::size_t kFrameSize = qor::sim::kFrameHeadSize + kFramePayload;  // 4,096 bytes
constexpr std::size_t kSendPiece = 1u << 20;
constexpr std::uint64_t kOneLinkBytes = 512ull << 20;
constexpr std::uint64_t kPerLinkBytes36 = 64ull << 20;
constexpr std::uint64_t kPacedBitRate = 8000000;
constexpr int kLinks = RELAY_LINK_COUNT;

using relaybench::LoadAverage;

// The framed stream of one link, built once: frames of 4,096 bytes with
// sequence numbers from 0. Every link sends (a prefix of) the same bytes.
const std::vector<std::uint8_t>& Prebuilt(std::uint64_t nBytes) {
    static std::vector<std::uint8_t> data;
    if (data.size() < nBytes) {
        data.clear();
        data.reserve(nBytes);
        qor::sim::FrameGenerator gen(0, kFramePayload);
        while (data.size() < nBytes) gen.Next(data);
    }
    return data;
}

// The benchmark's stream media server: accepts the expected connections,
// reads and checks each one's command document, and once released sends the
// prebuilt data, either all of it as fast as the connection takes it or one
// frame per period. It then keeps the connection until the client closes it.
class CBenchServer {
public:
    CBenchServer(std::size_t nConnections, std::uint64_t nBytes, std::uint64_t nBitRate)
        : m_nConnections(nConnections), m_nBytes(nBytes), m_nBitRate(nBitRate), m_data(Prebuilt(nBytes)) {
        m_listener = platform::ListenLoopback(0, &m_wPort);
        if (nBitRate != 0) {
            m_sent.resize(nConnections);
            for (auto& v : m_sent) v.assign(nBytes / kFrameSize, Clock::time_point{});
        }
        m_accept = std::thread([this] { AcceptLoop(); });
    }
    ~CBenchServer() {
        Finish();
        if (m_listener != platform::kInvalidSocket) platform::CloseSocket(m_listener);
    }

    std::uint16_t Port() const { return m_wPort; }

    // Waits until every connection has sent a valid document.
    bool WaitReady(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(m_cs);
        return m_cv.wait_for(lock, timeout, [&] { return m_nReady == m_nConnections; }) && m_nInvalid == 0;
    }
    // Releases the data on every connection.
    void Go() {
        {
            std::lock_guard<std::mutex> lock(m_cs);
            m_tGo = Clock::now();
            m_bGo = true;
        }
        m_cv.notify_all();
    }
    // Ends paced sending (the throughput mode ends by itself).
    void StopSending() { m_bStopSending = true; }
    // Waits for every connection to be closed by its client and joins. A
    // run that ends before Go() (its links did not start) sends nothing.
    void Finish() {
        m_bStopSending = true;
        {
            std::lock_guard<std::mutex> lock(m_cs);
            m_bAbort = !m_bGo;
            m_bGo = true;
        }
        m_cv.notify_all();
        if (m_accept.joinable()) m_accept.join();
        for (auto& t : m_senders) t.join();
        m_senders.clear();
    }
    // CPU seconds the sending threads spent from the release to their last send.
    double SenderCpu() const { return m_dSenderCpu.load(); }
    // Send time of frame i of connection c (connections in accept order,
    // which the paced run maps to channels through the document).
    const std::vector<std::vector<Clock::time_point>>& SentTimes() const { return m_sent; }

private:
    void AcceptLoop() {
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (m_senders.size() < m_nConnections && Clock::now() < deadline) {
            if (!platform::WaitReadable(m_listener, 20)) continue;
            platform::SocketNumber s = platform::Accept(m_listener);
            if (s == platform::kInvalidSocket) continue;
            m_senders.emplace_back([this, s] { Serve(s); });
        }
    }

    void Serve(platform::SocketNumber s) {
        std::string doc;
        char buf[4096];
        while (doc.find("</Command>\r\n") == std::string::npos && doc.size() < 65536) {
            int r = platform::Recv(s, buf, sizeof buf);
            if (r <= 0) break;
            doc.append(buf, static_cast<std::size_t>(r));
        }
        std::map<std::string, std::string> values;
        std::vector<std::string> order;
        bool bValid = qor::sim::CMediaServerSim::CheckDocument(doc, &values, &order).empty();
        std::size_t nChannel = bValid ? static_cast<std::size_t>(std::strtoul(values["DvrChannel"].c_str(), nullptr, 10)) : 0;
        {
            std::unique_lock<std::mutex> lock(m_cs);
            ++m_nReady;
            if (!bValid || nChannel >= m_nConnections) ++m_nInvalid;
            m_cv.notify_all();
            m_cv.wait(lock, [&] { return m_bGo; });
            if (m_bAbort) bValid = false;
        }
        if (bValid && nChannel < m_nConnections) {
            if (m_nBitRate == 0)
                SendAllFast(s);
            else
                SendPaced(s, m_sent[nChannel]);
        }
        // Keep the connection until the client closes it.
        while (platform::Recv(s, buf, sizeof buf) > 0) {
        }
        platform::CloseSocket(s);
    }

    void SendAllFast(platform::SocketNumber s) {
        double c0 = relaybench::ThreadCpuSeconds();
        for (std::uint64_t at = 0; at < m_nBytes; at += kSendPiece) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kSendPiece, m_nBytes - at));
            if (!platform::SendAll(s, m_data.data() + at, n)) break;
        }
        double c1 = relaybench::ThreadCpuSeconds();
        double cur = m_dSenderCpu.load();
        while (!m_dSenderCpu.compare_exchange_weak(cur, cur + (c1 - c0))) {
        }
    }

    void SendPaced(platform::SocketNumber s, std::vector<Clock::time_point>& sent) {
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(kFrameSize) * 8.0 / static_cast<double>(m_nBitRate)));
        for (std::size_t i = 0; i < sent.size() && !m_bStopSending.load(); ++i) {
            std::this_thread::sleep_until(m_tGo + period * static_cast<long>(i));
            if (m_bStopSending.load()) break;
            sent[i] = Clock::now();
            if (!platform::SendAll(s, m_data.data() + i * kFrameSize, kFrameSize)) break;
        }
    }

    const std::size_t m_nConnections;
    const std::uint64_t m_nBytes;
    const std::uint64_t m_nBitRate;
    const std::vector<std::uint8_t>& m_data;
    platform::SocketNumber m_listener = platform::kInvalidSocket;
    std::uint16_t m_wPort = 0;
    std::thread m_accept;
    std::vector<std::thread> m_senders;
    std::mutex m_cs;
    std::condition_variable m_cv;
    std::size_t m_nReady = 0;
    std::size_t m_nInvalid = 0;
    bool m_bGo = false;
    bool m_bAbort = false;  // finished without a Go(): nothing is sent
    Clock::time_point m_tGo{};
    std::atomic<bool> m_bStopSending{false};
    std::atomic<double> m_dSenderCpu{0};
    std::vector<std::vector<Clock::time_point>> m_sent;
};

QOR_REALPLAY Record(std::uint16_t wServerPort, int n, QOR_HWND hWnd) {
    QOR_REALPLAY r{};
    r.strDvrIP = "192.0.2.10";
    r.nDvrPort = 5000;
    r.strDvrUserName = "viewer";
    r.strDvrPassWord = "pw";
    r.nDvrChannel = n;
    r.szMediaServerIP = "127.0.0.1";
    r.wMediaServerPort = wServerPort;
    r.nLinkIndex = n;
    r.hWnd = hWnd;
    r.nMode = 1;
    return r;
}

SIM_PLAY_PORT_STATS Stats(int nPort) {
    SIM_PLAY_PORT_STATS s{};
    SimPlay_GetPortStats(nPort, &s);
    return s;
}

struct Run {
    double dSeconds = 0;
    double dMBps = 0;         // all links together, MB = 10^6 bytes
    double dCpuPerGB = 0;     // receiving side's CPU seconds per 10^9 bytes
    double dServerCpuPerGB = 0;  // the server's sending threads' CPU seconds per 10^9 bytes
    double dHelperCpuPerGB = -1;  // the Wine server's CPU seconds per 10^9 bytes; -1 when not measured
    double dSwitchesPerMB = -1;  // voluntary context switches of the process but the main thread, per MB
    std::uint64_t nRefused = 0;
    bool bOk = true;
};

// Process-wide meters around the measured interval; the server's sending
// threads and this (main) thread are taken out of the CPU time. Under Wine
// the Wine server's CPU time is taken beside it, when the script names it.
struct Meter {
    double dCpu0, dMain0, dHelper0;
    long nSwitch0;
    Clock::time_point t0;
    void Start() {
        dHelper0 = relaybench::HelperCpuSeconds();
        dCpu0 = relaybench::ProcessCpuSeconds();
        dMain0 = relaybench::ThreadCpuSeconds();
        nSwitch0 = relaybench::VoluntarySwitchesButThisThread();
        t0 = Clock::now();
    }
    Run Stop(std::uint64_t nTotalBytes, double dSenderCpu) const {
        Run r;
        r.dSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        double dCpu = relaybench::ProcessCpuSeconds() - dCpu0 - (relaybench::ThreadCpuSeconds() - dMain0) - dSenderCpu;
        long nSwitch1 = relaybench::VoluntarySwitchesButThisThread();
        double dHelper1 = relaybench::HelperCpuSeconds();
        const double dGB = static_cast<double>(nTotalBytes) / 1e9;
        r.dMBps = static_cast<double>(nTotalBytes) / r.dSeconds / 1e6;
        r.dCpuPerGB = dCpu / dGB;
        r.dServerCpuPerGB = dSenderCpu / dGB;
        if (dHelper0 >= 0 && dHelper1 >= 0) r.dHelperCpuPerGB = (dHelper1 - dHelper0) / dGB;
        if (nSwitch0 >= 0 && nSwitch1 >= 0) r.dSwitchesPerMB = static_cast<double>(nSwitch1 - nSwitch0) / (dGB * 1e3);
        return r;
    }
};

// Counts verified frames per port; the main thread sleeps until every port
// has its last frame.
struct FrameCounter {
    std::atomic<std::uint64_t> nFrames[kLinks];
    std::uint64_t nExpected = 0;
    std::atomic<int> nPortsDone{0};
    std::mutex cs;
    std::condition_variable cv;
    FrameCounter() {
        for (auto& n : nFrames) n = 0;
    }
    static void OnFrame(void* pContext, std::int32_t nPort, std::uint32_t, std::uint32_t) {
        auto* c = static_cast<FrameCounter*>(pContext);
        if (nPort < 0 || nPort >= kLinks) return;
        if (c->nFrames[nPort].fetch_add(1) + 1 == c->nExpected) {
            std::lock_guard<std::mutex> lock(c->cs);
            ++c->nPortsDone;
            c->cv.notify_all();
        }
    }
    bool WaitAll(int nLinks, std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(cs);
        return cv.wait_for(lock, timeout, [&] { return nPortsDone.load() == nLinks; });
    }
};

const std::vector<QOR_HWND>& Windows() {
    static std::vector<QOR_HWND> windows;
    if (windows.empty())
        for (int n = 0; n < kLinks; ++n) windows.push_back(SimWindow_Create(("bench " + std::to_string(n)).c_str()));
    return windows;
}

bool WaitPlaying(int nLinks) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    for (int n = 0; n < nLinks; ++n)
        while (!Stats(n).bPlaying || !g_arrRelayLinks[n].bRunning.load()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    return true;
}

void StopLinks(std::vector<QOR_REALPLAY>& records) {
    for (auto& r : records) QOR_RealPlayStopByMediaServer(&r);
    for (std::size_t n = 0; n < records.size(); ++n) QOR_RelayJoinSlot(static_cast<int>(n), 30000);
}

// Waits until every link's byte count has reached nBytes, looking every
// 100 us (1 ms on Windows, whose sleeps are of whole milliseconds; the main
// thread's CPU time is not counted).
template <class CountOf>
bool WaitCounted(int nLinks, std::uint64_t nBytes, std::chrono::seconds timeout, CountOf countOf) {
    auto deadline = Clock::now() + timeout;
    for (int n = 0; n < nLinks; ++n)
        while (countOf(n) < nBytes) {
            if (Clock::now() > deadline) return false;
            relaybench::PollPause();
        }
    return true;
}

Run RelayRun(int nLinks, std::uint64_t nBytes, bool bNullDecoder) {
    CBenchServer server(static_cast<std::size_t>(nLinks), nBytes, 0);
    SimPlay_Reset();
    FrameCounter counter;
    counter.nExpected = nBytes / kFrameSize;
    for (int n = 0; n < nLinks; ++n) {
        if (bNullDecoder)
            SimPlay_SetNullDecoder(n, 1);
        else
            SimPlay_SetFrameCallback(n, &FrameCounter::OnFrame, &counter);
    }
    std::vector<QOR_REALPLAY> records;
    for (int n = 0; n < nLinks; ++n) records.push_back(Record(server.Port(), n, Windows()[n]));
    for (auto& r : records) QOR_RealPlayStartByMediaServer(&r);
    Run run;
    if (!server.WaitReady(std::chrono::seconds(10)) || !WaitPlaying(nLinks)) {
        std::fprintf(stderr, "relay run: the links did not start\n");
        run.bOk = false;
    } else {
        // Let the threads reach their first receive.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Meter m;
        m.Start();
        server.Go();
        bool bAll = bNullDecoder ? WaitCounted(nLinks, nBytes, std::chrono::seconds(120),
                                               [](int n) { return Stats(n).nBytesAccepted; })
                                 : counter.WaitAll(nLinks, std::chrono::seconds(120));
        run = m.Stop(nBytes * static_cast<std::uint64_t>(nLinks), server.SenderCpu());
        run.bOk = bAll;
        for (int n = 0; n < nLinks; ++n) {
            // The decoder counts its bytes just after it has shown the batch's frames.
            auto deadline = Clock::now() + std::chrono::seconds(1);
            while (!bNullDecoder && Stats(n).nBytesDecoded < nBytes && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            SIM_PLAY_PORT_STATS s = Stats(n);
            run.nRefused += s.nInputRefused;
            if (bNullDecoder ? s.nBytesAccepted != nBytes : !s.bIntegrityOk || s.nBytesDecoded != nBytes) {
                std::fprintf(stderr, "relay run: port %d accepted %llu bytes, decoded %llu, integrity %s\n", n,
                             static_cast<unsigned long long>(s.nBytesAccepted),
                             static_cast<unsigned long long>(s.nBytesDecoded), s.bIntegrityOk ? "ok" : s.szFault);
                run.bOk = false;
            }
        }
    }
    StopLinks(records);
    for (int n = 0; n < nLinks; ++n) SimPlay_SetFrameCallback(n, nullptr, nullptr);
    server.Finish();
    return run;
}

Run PlainRun(int nLinks, std::uint64_t nBytes) {
    CBenchServer server(static_cast<std::size_t>(nLinks), nBytes, 0);
    std::vector<platform::SocketNumber> sockets;
    std::uint32_t nLoopback = 0;
    platform::ParseIPv4("127.0.0.1", &nLoopback);
    for (int n = 0; n < nLinks; ++n) {
        platform::SocketNumber s = platform::TcpSocket();
        platform::Connect(s, nLoopback, server.Port());
        QOR_REALPLAY r = Record(server.Port(), n, nullptr);
        std::string doc = QOR_BuildMediaServerCommand(&r, platform::LocalPort(s), "127.0.0.1", platform::Now());
        platform::SendAll(s, doc.data(), doc.size());
        sockets.push_back(s);
    }
    std::atomic<int> nWaiting{0};
    std::vector<std::atomic<std::uint64_t>> got(static_cast<std::size_t>(nLinks));
    std::vector<std::thread> loops;
    for (std::size_t i = 0; i < sockets.size(); ++i)
        loops.emplace_back([s = sockets[i], &nGot = got[i], &nWaiting] {
            std::uint8_t block[4096];
            std::uint64_t n = 0;
            ++nWaiting;
            for (;;) {
                int r = platform::Recv(s, block, sizeof block);
                if (r <= 0) break;
                n += static_cast<std::uint64_t>(r);
                nGot.store(n, std::memory_order_relaxed);
            }
        });
    Run run;
    bool bReady = server.WaitReady(std::chrono::seconds(10));
    while (nWaiting.load() < nLinks) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Meter m;
    m.Start();
    server.Go();
    bool bAll = WaitCounted(nLinks, nBytes, std::chrono::seconds(120),
                            [&](int n) { return got[static_cast<std::size_t>(n)].load(std::memory_order_relaxed); });
    run = m.Stop(nBytes * static_cast<std::uint64_t>(nLinks), server.SenderCpu());
    for (auto s : sockets) platform::ShutdownBoth(s);
    for (auto& t : loops) t.join();
    bool bExact = true;
    for (auto& n : got) bExact = bExact && n.load() == nBytes;
    run.bOk = bReady && bAll && bExact;
    for (auto s : sockets) platform::CloseSocket(s);
    server.Finish();
    return run;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    std::size_t k = v.size() / 2;
    return v.size() % 2 ? v[k] : (v[k - 1] + v[k]) / 2;
}

// Bytes per link: 512 MiB for one link, 64 MiB each for 16 links or more,
// at least 512 MiB in all between (whole frames); --mib-one and
// --mib-per-link change the two figures (under Wine, where a link moves
// tens of MB/s, smaller runs take as long).
std::uint64_t g_nOneLinkBytes = kOneLinkBytes;
std::uint64_t g_nPerLinkBytes = kPerLinkBytes36;
std::uint64_t BytesPerLink(int nLinks) {
    std::uint64_t n = std::max<std::uint64_t>(g_nPerLinkBytes, g_nOneLinkBytes / static_cast<std::uint64_t>(nLinks));
    return n / kFrameSize * kFrameSize;
}

enum Way { kPlain = 0, kSimulated = 1, kNull = 2, kWays = 3 };
const char* const kWayName[kWays] = {"plain loop", "simulated decoder", "null decoder"};
bool g_bSimulated = true;  // --no-sim leaves the simulated decoder out of the throughput part

Run RunWay(Way w, int nLinks, std::uint64_t nBytes) {
    return w == kPlain ? PlainRun(nLinks, nBytes) : RelayRun(nLinks, nBytes, w == kNull);
}

// "nan" for a way left out, so that the plot leaves its bar out.
std::string Fmt(const char* pszFormat, double d, bool bHave = true) {
    if (!bHave) return "nan";
    char buf[64];
    std::snprintf(buf, sizeof buf, pszFormat, d);
    return buf;
}

// False when a run failed (a link did not start, or bytes were missing).
bool Throughput(int nLinks, int nRuns, FILE* pOut) {
    const std::uint64_t nBytes = BytesPerLink(nLinks);
    std::vector<Way> ways{kPlain, kNull};
    if (g_bSimulated) ways.insert(ways.begin() + 1, kSimulated);
    const bool bSim = g_bSimulated;
    std::vector<Run> runs[kWays];
    bool bOk = true;
    const std::string strLoadBefore = LoadAverage();
    std::printf("\n%d link%s, %llu MiB per link, %d runs, the order of the %zu ways rotating (load before: %s)\n",
                nLinks, nLinks == 1 ? "" : "s", static_cast<unsigned long long>(nBytes >> 20), nRuns, ways.size(),
                strLoadBefore.c_str());
    std::printf("  run  MB/s: plain     sim    null   ratio: sim  null   CPU s/GB: plain   sim  null   "
                "server s/GB: plain   sim  null   Wine server s/GB: plain   sim  null   refused\n");
    for (int i = 0; i < nRuns; ++i) {
        for (std::size_t k = 0; k < ways.size(); ++k) {
            Way w = ways[(static_cast<std::size_t>(i) + k) % ways.size()];
            runs[w].push_back(RunWay(w, nLinks, nBytes));
        }
        const Run& p = runs[kPlain].back();
        const Run r = bSim ? runs[kSimulated].back() : Run{};
        const Run& z = runs[kNull].back();
        bool bRunOk = p.bOk && r.bOk && z.bOk;
        bOk = bOk && bRunOk;
        std::printf("  %3d  %11.0f %7s %7.0f  %10s %5.2f  %15.3f %5s %5.3f  %18.3f %5s %5.3f  %23s %5s %5s  %8llu%s\n",
                    i + 1, p.dMBps, Fmt("%.0f", r.dMBps, bSim).c_str(), z.dMBps,
                    Fmt("%.2f", r.dMBps / p.dMBps, bSim).c_str(), z.dMBps / p.dMBps, p.dCpuPerGB,
                    Fmt("%.3f", r.dCpuPerGB, bSim).c_str(), z.dCpuPerGB, p.dServerCpuPerGB,
                    Fmt("%.3f", r.dServerCpuPerGB, bSim).c_str(), z.dServerCpuPerGB,
                    Fmt("%.3f", p.dHelperCpuPerGB, p.dHelperCpuPerGB >= 0).c_str(),
                    Fmt("%.3f", r.dHelperCpuPerGB, bSim && r.dHelperCpuPerGB >= 0).c_str(),
                    Fmt("%.3f", z.dHelperCpuPerGB, z.dHelperCpuPerGB >= 0).c_str(),
                    static_cast<unsigned long long>(r.nRefused + z.nRefused), bRunOk ? "" : "  FAILED");
        std::fflush(stdout);
    }
    auto med = [](const std::vector<Run>& v, double Run::*f) {
        std::vector<double> x;
        for (const auto& r : v) x.push_back(r.*f);
        return Median(x);
    };
    struct Ratios {
        double dMedian = 0, dMin = 0, dMax = 0, dCpu = 0, dCpuBoth = 0, dCpuWine = -1, dCpuAll = -1;
    } ratio[kWays]{};
    const bool bWine = !runs[kPlain].empty() && runs[kPlain][0].dHelperCpuPerGB >= 0;
    auto both = [](const Run& r) { return r.dCpuPerGB + r.dServerCpuPerGB; };
    // Under Wine: the receiving side with the Wine server's time (which
    // serves both sides: the server's share is the same in every way), and
    // all of it (the process and the Wine server).
    auto withWine = [](const Run& r) { return r.dCpuPerGB + r.dHelperCpuPerGB; };
    auto all = [](const Run& r) { return r.dCpuPerGB + r.dServerCpuPerGB + r.dHelperCpuPerGB; };
    for (Way w : ways) {
        if (w == kPlain) continue;
        std::vector<double> x, c, b, cw, ca;
        for (int i = 0; i < nRuns; ++i) {
            x.push_back(runs[w][i].dMBps / runs[kPlain][i].dMBps);
            c.push_back(runs[w][i].dCpuPerGB / runs[kPlain][i].dCpuPerGB);
            b.push_back(both(runs[w][i]) / both(runs[kPlain][i]));
            if (bWine) {
                cw.push_back(withWine(runs[w][i]) / withWine(runs[kPlain][i]));
                ca.push_back(all(runs[w][i]) / all(runs[kPlain][i]));
            }
        }
        ratio[w].dMedian = Median(x);
        ratio[w].dMin = *std::min_element(x.begin(), x.end());
        ratio[w].dMax = *std::max_element(x.begin(), x.end());
        ratio[w].dCpu = Median(c);
        ratio[w].dCpuBoth = Median(b);
        if (bWine) {
            ratio[w].dCpuWine = Median(cw);
            ratio[w].dCpuAll = Median(ca);
        }
    }
    std::printf("  median throughput: plain loop %.0f MB/s (%.0f per link)\n", med(runs[kPlain], &Run::dMBps),
                med(runs[kPlain], &Run::dMBps) / nLinks);
    for (Way w : ways)
        if (w != kPlain)
            std::printf("    %-17s %.0f MB/s (%.0f per link), ratio to plain %.2f (per run %.2f to %.2f)\n",
                        kWayName[w], med(runs[w], &Run::dMBps), med(runs[w], &Run::dMBps) / nLinks, ratio[w].dMedian,
                        ratio[w].dMin, ratio[w].dMax);
    std::printf("  median CPU per GB, receiving side: plain loop %.3f s; voluntary switches %s per MB\n",
                med(runs[kPlain], &Run::dCpuPerGB),
                Fmt("%.1f", med(runs[kPlain], &Run::dSwitchesPerMB), runs[kPlain][0].dSwitchesPerMB >= 0).c_str());
    for (Way w : ways)
        if (w != kPlain)
            std::printf("    %-17s %.3f s, to plain %.2f; voluntary switches %s per MB\n", kWayName[w],
                        med(runs[w], &Run::dCpuPerGB), ratio[w].dCpu,
                        Fmt("%.1f", med(runs[w], &Run::dSwitchesPerMB), runs[w][0].dSwitchesPerMB >= 0).c_str());
    std::printf("  median CPU per GB of the server's sending threads: plain %.3f s, simulated %s s, null %.3f s\n",
                med(runs[kPlain], &Run::dServerCpuPerGB), Fmt("%.3f", med(runs[kSimulated], &Run::dServerCpuPerGB), bSim).c_str(),
                med(runs[kNull], &Run::dServerCpuPerGB));
    // On loopback the kernel does part of the receiving side's work in the
    // sender's system calls, the more so the longer a receiver stays out of
    // its receive; both sides together show what that hides.
    std::printf("  median CPU per GB, both sides, to plain: simulated %s, null %.2f\n",
                Fmt("%.2f", ratio[kSimulated].dCpuBoth, bSim).c_str(), ratio[kNull].dCpuBoth);
    if (bWine) {
        std::printf("  median CPU per GB of the Wine server: plain %.3f s, simulated %s s, null %.3f s\n",
                    med(runs[kPlain], &Run::dHelperCpuPerGB),
                    Fmt("%.3f", med(runs[kSimulated], &Run::dHelperCpuPerGB), bSim).c_str(),
                    med(runs[kNull], &Run::dHelperCpuPerGB));
        std::printf("  median CPU per GB to plain, receiving side and the Wine server: simulated %s, null %.2f; "
                    "everything (both sides and the Wine server): simulated %s, null %.2f\n",
                    Fmt("%.2f", ratio[kSimulated].dCpuWine, bSim).c_str(), ratio[kNull].dCpuWine,
                    Fmt("%.2f", ratio[kSimulated].dCpuAll, bSim).c_str(), ratio[kNull].dCpuAll);
    }
    const std::string strLoadAfter = LoadAverage();
    std::printf("  load after: %s%s\n", strLoadAfter.c_str(), bOk ? "" : "  (A RUN FAILED)");
    if (pOut != nullptr) {
        std::fprintf(pOut, "%d %.0f %s %.0f %s %.3f %.3f %s %.3f %s %.3f %s %.3f %s %s %s %s %s  # load %s / %s%s\n",
                     nLinks, med(runs[kPlain], &Run::dMBps), Fmt("%.0f", med(runs[kSimulated], &Run::dMBps), bSim).c_str(),
                     med(runs[kNull], &Run::dMBps), Fmt("%.3f", ratio[kSimulated].dMedian, bSim).c_str(),
                     ratio[kNull].dMedian, med(runs[kPlain], &Run::dCpuPerGB),
                     Fmt("%.3f", med(runs[kSimulated], &Run::dCpuPerGB), bSim).c_str(), med(runs[kNull], &Run::dCpuPerGB),
                     Fmt("%.3f", ratio[kSimulated].dCpu, bSim).c_str(), ratio[kNull].dCpu,
                     Fmt("%.3f", ratio[kSimulated].dCpuBoth, bSim).c_str(), ratio[kNull].dCpuBoth,
                     Fmt("%.3f", med(runs[kPlain], &Run::dHelperCpuPerGB), bWine).c_str(),
                     Fmt("%.3f", med(runs[kNull], &Run::dHelperCpuPerGB), bWine).c_str(),
                     Fmt("%.3f", ratio[kNull].dCpuWine, bWine).c_str(), Fmt("%.3f", ratio[kNull].dCpuAll, bWine).c_str(),
                     Fmt("%.3f", ratio[kNull].dMin, true).c_str(), strLoadBefore.c_str(), strLoadAfter.c_str(),
                     bOk ? "" : " FAILED");
        std::fflush(pOut);
    }
    return bOk;
}

struct LatencyLog {
    std::vector<std::vector<Clock::time_point>> decoded;
    explicit LatencyLog(std::size_t nFrames) : decoded(kLinks, std::vector<Clock::time_point>(nFrames)) {}
    static void OnFrame(void* pContext, std::int32_t nPort, std::uint32_t nSeq, std::uint32_t) {
        auto* log = static_cast<LatencyLog*>(pContext);
        if (nPort >= 0 && nPort < kLinks && nSeq < log->decoded[static_cast<std::size_t>(nPort)].size())
            log->decoded[static_cast<std::size_t>(nPort)][nSeq] = Clock::now();
    }
};

void Latency(int nSeconds, const char* pszOut) {
    const double dPeriod = static_cast<double>(kFrameSize) * 8.0 / static_cast<double>(kPacedBitRate);
    const std::size_t nFrames = static_cast<std::size_t>(nSeconds / dPeriod) + 16;
    std::printf("\n36 links x 8 Mbit/s for %d s (load before: %s)\n", nSeconds, LoadAverage().c_str());
    CBenchServer server(kLinks, nFrames * kFrameSize, kPacedBitRate);
    SimPlay_Reset();
    LatencyLog log(nFrames);
    for (int n = 0; n < kLinks; ++n) SimPlay_SetFrameCallback(n, &LatencyLog::OnFrame, &log);
    std::vector<QOR_REALPLAY> records;
    for (int n = 0; n < kLinks; ++n) records.push_back(Record(server.Port(), n, Windows()[n]));
    for (auto& r : records) QOR_RealPlayStartByMediaServer(&r);
    if (!server.WaitReady(std::chrono::seconds(10)) || !WaitPlaying(kLinks)) {
        std::printf("  the links did not start\n");
        StopLinks(records);
        return;
    }
    auto t0 = Clock::now();
    server.Go();
    std::this_thread::sleep_for(std::chrono::seconds(nSeconds));
    server.StopSending();
    std::uint64_t nBytes = 0;
    for (int n = 0; n < kLinks; ++n) nBytes += Stats(n).nBytesDecoded;
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // Let the frames in flight arrive before the links stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    bool bIntegrity = true;
    std::uint64_t nRefused = 0;
    for (int n = 0; n < kLinks; ++n) {
        bIntegrity = bIntegrity && Stats(n).bIntegrityOk;
        nRefused += Stats(n).nInputRefused;
    }
    StopLinks(records);
    for (int n = 0; n < kLinks; ++n) SimPlay_SetFrameCallback(n, nullptr, nullptr);
    server.Finish();

    std::vector<double> ms;
    std::uint64_t nSent = 0;
    for (int n = 0; n < kLinks; ++n)
        for (std::size_t i = 0; i < nFrames; ++i) {
            const auto& sent = server.SentTimes()[static_cast<std::size_t>(n)][i];
            if (sent == Clock::time_point{}) continue;
            ++nSent;
            const auto& got = log.decoded[static_cast<std::size_t>(n)][i];
            if (got == Clock::time_point{}) continue;
            ms.push_back(std::chrono::duration<double, std::milli>(got - sent).count());
        }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms.empty() ? -1.0 : ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
    std::printf("  bit rate per link %.2f Mbit/s; frames verified %zu of %llu sent; integrity %s; refused "
                "hand-overs %llu\n",
                static_cast<double>(nBytes) * 8.0 / secs / 1e6 / kLinks, ms.size(),
                static_cast<unsigned long long>(nSent), bIntegrity ? "ok" : "FAULT",
                static_cast<unsigned long long>(nRefused));
    std::printf("  added latency ms: median %.3f, 90%% %.3f, 99%% %.3f, 99.9%% %.3f, largest %.3f\n", at(0.5),
                at(0.9), at(0.99), at(0.999), ms.empty() ? -1.0 : ms.back());
    std::printf("  load after: %s\n", LoadAverage().c_str());
    if (pszOut != nullptr && !ms.empty()) {
        if (FILE* f = std::fopen(pszOut, "w")) {
            std::fprintf(f, "# 36 links x 8 Mbit/s, %d s, %zu frames; fraction of frames, added latency in ms\n",
                         nSeconds, ms.size());
            // Every frame would make a large file: 2,000 even steps, and every
            // frame of the last 1 %.
            std::size_t nTail = ms.size() - ms.size() / 100;
            for (std::size_t i = 0; i < ms.size(); ++i)
                if (i >= nTail || i % std::max<std::size_t>(1, ms.size() / 2000) == 0 || i + 1 == ms.size())
                    std::fprintf(f, "%.6f %.4f\n", static_cast<double>(i + 1) / static_cast<double>(ms.size()), ms[i]);
            std::fclose(f);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int nRuns = 7;
    int nSeconds = 30;
    const char* pszOut = nullptr;
    const char* pszThroughputOut = nullptr;
    std::vector<int> links{1, kLinks};
    std::string strOnly;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            nRuns = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seconds" && i + 1 < argc)
            nSeconds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--latency-out" && i + 1 < argc)
            pszOut = argv[++i];
        else if (a == "--throughput-out" && i + 1 < argc)
            pszThroughputOut = argv[++i];
        else if (a == "--only" && i + 1 < argc)
            strOnly = argv[++i];
        else if (a == "--no-sim")
            g_bSimulated = false;
        else if ((a == "--mib-one" || a == "--mib-per-link") && i + 1 < argc) {
            long n = std::atol(argv[++i]);
            if (n < 1 || n > 4096) {
                std::fprintf(stderr, "relay_bench: %s takes MiB from 1 to 4096\n", a.c_str());
                return 2;
            }
            (a == "--mib-one" ? g_nOneLinkBytes : g_nPerLinkBytes) = static_cast<std::uint64_t>(n) << 20;
        }
        else if (a == "--links" && i + 1 < argc) {
            links.clear();
            for (const char* p = argv[++i]; *p != 0;) {
                char* pEnd = nullptr;
                long n = std::strtol(p, &pEnd, 10);
                if (pEnd == p || n < 1 || n > kLinks) {
                    std::fprintf(stderr, "relay_bench: --links takes link counts from 1 to %d, such as 1,4,16,36\n",
                                 kLinks);
                    return 2;
                }
                links.push_back(static_cast<int>(n));
                p = *pEnd == ',' ? pEnd + 1 : pEnd;
            }
        } else {
            std::fprintf(stderr,
                         "usage: relay_bench [--runs N] [--seconds S] [--links 1,4,16,36] [--latency-out FILE] "
                         "[--throughput-out FILE] [--no-sim] [--mib-one N] [--mib-per-link N] "
                         "[--only throughput|latency|relay1|relay36|null1|null36|plain1|plain36]\n");
            return 2;
        }
    }
    std::printf("relay benchmark: %u CPUs, frames of %zu bytes, sends of %zu bytes from memory\n",
                std::thread::hardware_concurrency(), kFrameSize, kSendPiece);
    Prebuilt(std::max(g_nOneLinkBytes, g_nPerLinkBytes));
    bool bAllOk = true;  // the exit status: 1 when a run failed
    struct Alone {
        const char* pszName;
        Way w;
        int nLinks;
    } const alone[] = {{"relay1", kSimulated, 1}, {"relay36", kSimulated, kLinks}, {"null1", kNull, 1},
                       {"null36", kNull, kLinks},   {"plain1", kPlain, 1},         {"plain36", kPlain, kLinks}};
    for (const Alone& a : alone) {
        if (strOnly != a.pszName) continue;  // one kind of run alone, for a profiler
        for (int i = 0; i < nRuns; ++i) {
            Run r = RunWay(a.w, a.nLinks, BytesPerLink(a.nLinks));
            std::printf("%s alone, %d link%s: %.0f MB/s, %.3f CPU s/GB (load %s)%s\n", kWayName[a.w], a.nLinks,
                        a.nLinks == 1 ? "" : "s", r.dMBps, r.dCpuPerGB, LoadAverage().c_str(), r.bOk ? "" : "  FAILED");
            bAllOk = bAllOk && r.bOk;
        }
    }
    if (strOnly.empty() || strOnly == "throughput") {
        FILE* pOut = nullptr;
        if (pszThroughputOut != nullptr) {
            pOut = std::fopen(pszThroughputOut, "w");
            if (pOut == nullptr) {
                std::fprintf(stderr, "relay_bench: cannot write %s\n", pszThroughputOut);
                return 1;
            }
            std::fprintf(pOut,
                         "# links, medians of %d runs: MB/s plain, simulated decoder, null decoder; ratio to plain "
                         "simulated, null; receiving side's CPU s/GB plain, simulated, null; CPU ratio to plain "
                         "simulated, null; both sides' CPU ratio to plain simulated, null; Wine server's CPU s/GB "
                         "plain, null; CPU ratio to plain, null, receiving side with the Wine server, everything; "
                         "lowest per-run null ratio (nan: not measured)\n",
                         nRuns);
        }
        for (int n : links) bAllOk = Throughput(n, nRuns, pOut) && bAllOk;
        if (pOut != nullptr) std::fclose(pOut);
    }
    if (strOnly.empty() || strOnly == "latency") Latency(nSeconds, pszOut);
    QOR_RelayShutdown();
    return bAllOk ? 0 : 1;
}
