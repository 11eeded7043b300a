// Server relay benchmark, on loopback against the simulated media server and
// an unlimited simulated decoder:
//
// - OneLink / ThirtySixLinks: MB/s per link through the plug-in's receive
//   threads (server -> receive -> PLAYSDK_InputData -> decoder), and the same
//   bytes through a plain loop of 4,096-byte receives on the same kind of
//   connection, run side by side; the ratio is relay / plain.
// - Latency36x8Mbit: 36 links at 8 Mbit/s each for QOR_BENCH_SECONDS seconds
//   (30 by default): for every 4,096-byte frame, the time from the server's
//   send to the decoder's verified frame, at the median and the 99th
//   percentile, and the bit rate each link achieved.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "playsdk/playsdk_control.h"
#include "relay/relay.h"
#include "relay/relay_internal.h"
#include "sim_servers.h"

namespace {

using Clock = std::chrono::steady_clock;
using qor::sim::CMediaServerSim;
using qor::sim::SIM_STREAM_OPTIONS;
namespace platform = qor::platform;

constexpr std::uint32_t kFramePayload = 4080;  // 4,096-byte frames

SIM_PLAY_PORT_STATS Stats(int nPort) {
    SIM_PLAY_PORT_STATS s{};
    SimPlay_GetPortStats(nPort, &s);
    return s;
}

QOR_REALPLAY Record(const CMediaServerSim& server, int n) {
    QOR_REALPLAY r{};
    r.strDvrIP = "192.0.2.10";
    r.nDvrPort = 5000;
    r.strDvrUserName = "viewer";
    r.strDvrPassWord = "pw";
    r.nDvrChannel = n;
    r.szMediaServerIP = "127.0.0.1";
    r.wMediaServerPort = server.Port();
    r.nLinkIndex = n;
    r.nMode = 1;
    return r;
}

std::uint64_t g_nRefused = 0;

// Seconds for nLinks relays to carry nBytes each to the decoder.
double RelaySeconds(int nLinks, std::uint64_t nBytes) {
    CMediaServerSim server;
    SIM_STREAM_OPTIONS o;
    o.nBitRate = 0;
    o.nFramePayload = kFramePayload;
    o.nTotalBytes = nBytes;
    o.bKeepOpen = true;
    server.SetStreamOptions(o);
    SimPlay_Reset();
    std::vector<QOR_REALPLAY> records;
    for (int n = 0; n < nLinks; ++n) records.push_back(Record(server, n));
    auto t0 = Clock::now();
    for (auto& r : records) QOR_RealPlayStartByMediaServer(&r);
    for (int n = 0; n < nLinks; ++n)
        while (Stats(n).nBytesDecoded < nBytes) std::this_thread::sleep_for(std::chrono::microseconds(200));
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    g_nRefused = 0;
    for (int n = 0; n < nLinks; ++n) g_nRefused += Stats(n).nInputRefused;
    for (auto& r : records) QOR_RealPlayStopByMediaServer(&r);
    for (int n = 0; n < nLinks; ++n) QOR_RelayJoinSlot(n, 30000);
    return s;
}

// Seconds for nLinks plain loops of 4,096-byte receives to take nBytes each
// from the same server, over the same kind of connection and command.
double PlainSeconds(int nLinks, std::uint64_t nBytes) {
    CMediaServerSim server;
    SIM_STREAM_OPTIONS o;
    o.nBitRate = 0;
    o.nFramePayload = kFramePayload;
    o.nTotalBytes = nBytes;
    o.bKeepOpen = true;
    server.SetStreamOptions(o);
    std::vector<platform::SocketNumber> sockets;
    for (int n = 0; n < nLinks; ++n) {
        platform::SocketNumber s = platform::TcpSocket();
        std::uint32_t a = 0;
        platform::ParseIPv4("127.0.0.1", &a);
        platform::Connect(s, a, server.Port());
        QOR_REALPLAY r = Record(server, n);
        std::string doc = QOR_BuildMediaServerCommand(&r, platform::LocalPort(s), "127.0.0.1", platform::Now());
        platform::SendAll(s, doc.data(), doc.size());
        sockets.push_back(s);
    }
    auto t0 = Clock::now();
    std::vector<std::thread> loops;
    for (auto s : sockets)
        loops.emplace_back([s, nBytes] {
            std::uint8_t block[4096];
            std::uint64_t nGot = 0;
            while (nGot < nBytes) {
                int r = platform::Recv(s, block, sizeof block);
                if (r <= 0) break;
                nGot += static_cast<std::uint64_t>(r);
            }
        });
    for (auto& t : loops) t.join();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    for (auto s : sockets) {
        platform::ShutdownBoth(s);
        platform::CloseSocket(s);
    }
    return secs;
}

void Throughput(benchmark::State& state, int nLinks, std::uint64_t nBytes) {
    double relayMB = 0, plainMB = 0;
    int nRuns = 0;
    for (auto _ : state) {
        double plain = PlainSeconds(nLinks, nBytes);
        double relay = RelaySeconds(nLinks, nBytes);
        state.SetIterationTime(relay);
        relayMB += static_cast<double>(nBytes) / relay / 1e6;
        plainMB += static_cast<double>(nBytes) / plain / 1e6;
        ++nRuns;
    }
    state.counters["relay_MBps_per_link"] = relayMB / nRuns;
    state.counters["plain_MBps_per_link"] = plainMB / nRuns;
    state.counters["ratio"] = relayMB / plainMB;
    state.counters["links"] = nLinks;
    state.counters["refused_handovers"] = static_cast<double>(g_nRefused);
}

void OneLink(benchmark::State& state) { Throughput(state, 1, 256ull << 20); }
void ThirtySixLinks(benchmark::State& state) { Throughput(state, 36, 32ull << 20); }

// Send and decode times of every frame of every link.
struct LatencyLog {
    static constexpr std::size_t kMaxFrames = 1 << 16;
    std::vector<Clock::time_point> sent[RELAY_LINK_COUNT];
    std::vector<Clock::time_point> decoded[RELAY_LINK_COUNT];
    LatencyLog() {
        for (int n = 0; n < RELAY_LINK_COUNT; ++n) {
            sent[n].assign(kMaxFrames, Clock::time_point{});
            decoded[n].assign(kMaxFrames, Clock::time_point{});
        }
    }
};

void OnFrame(void* pContext, std::int32_t nPort, std::uint32_t nSeq, std::uint32_t) {
    auto* log = static_cast<LatencyLog*>(pContext);
    if (nPort < RELAY_LINK_COUNT && nSeq < LatencyLog::kMaxFrames) log->decoded[nPort][nSeq] = Clock::now();
}

void Latency36x8Mbit(benchmark::State& state) {
    const char* pszSeconds = std::getenv("QOR_BENCH_SECONDS");
    const int nSeconds = pszSeconds ? std::max(1, std::atoi(pszSeconds)) : 30;
    for (auto _ : state) {
        auto log = std::make_unique<LatencyLog>();
        CMediaServerSim server;
        SIM_STREAM_OPTIONS o;
        o.nBitRate = 8000000;
        o.nFramePayload = kFramePayload;
        server.SetStreamOptions(o);
        server.SetFrameSentHook([&](std::uint32_t nChannel, std::uint32_t nSeq) {
            if (nChannel < RELAY_LINK_COUNT && nSeq < LatencyLog::kMaxFrames) log->sent[nChannel][nSeq] = Clock::now();
        });
        SimPlay_Reset();
        for (int n = 0; n < RELAY_LINK_COUNT; ++n) SimPlay_SetFrameCallback(n, &OnFrame, log.get());
        std::vector<QOR_REALPLAY> records;
        for (int n = 0; n < RELAY_LINK_COUNT; ++n) records.push_back(Record(server, n));
        for (auto& r : records) QOR_RealPlayStartByMediaServer(&r);
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(nSeconds));
        std::uint64_t nBytes = 0;
        for (int n = 0; n < RELAY_LINK_COUNT; ++n) nBytes += Stats(n).nBytesDecoded;
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        for (auto& r : records) QOR_RealPlayStopByMediaServer(&r);
        for (int n = 0; n < RELAY_LINK_COUNT; ++n) QOR_RelayJoinSlot(n, 30000);
        for (int n = 0; n < RELAY_LINK_COUNT; ++n) SimPlay_SetFrameCallback(n, nullptr, nullptr);

        std::vector<double> ms;
        std::uint64_t nSentFrames = 0;
        for (int n = 0; n < RELAY_LINK_COUNT; ++n)
            for (std::size_t i = 0; i < LatencyLog::kMaxFrames; ++i) {
                if (log->sent[n][i] == Clock::time_point{}) continue;
                ++nSentFrames;
                if (log->decoded[n][i] == Clock::time_point{}) continue;
                ms.push_back(std::chrono::duration<double, std::milli>(log->decoded[n][i] - log->sent[n][i]).count());
            }
        std::sort(ms.begin(), ms.end());
        auto at = [&](double q) { return ms.empty() ? -1.0 : ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
        state.SetIterationTime(secs);
        state.counters["p50_ms"] = at(0.50);
        state.counters["p99_ms"] = at(0.99);
        state.counters["max_ms"] = ms.empty() ? -1.0 : ms.back();
        state.counters["Mbit_per_link"] = static_cast<double>(nBytes) * 8.0 / secs / 1e6 / RELAY_LINK_COUNT;
        state.counters["frames"] = static_cast<double>(ms.size());
        state.counters["frames_sent"] = static_cast<double>(nSentFrames);
        state.counters["seconds"] = nSeconds;
    }
}

}  // namespace

BENCHMARK(OneLink)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ThirtySixLinks)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Latency36x8Mbit)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
