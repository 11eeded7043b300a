// RoadSoak: every road of the demo, one after the other and round again, for
// a given time in one process, each road on a state and a plug-in object of
// its own that live the whole run (a host's long day). Between runs it
// samples what the process holds: its memory (private bytes on Windows,
// anonymous resident memory on Linux), its threads and its descriptors
// (handles on Windows). At the end it prints the first and the last sample
// and the slope of each figure from the end of the warm-up on (a least-
// squares line through the samples), and how many runs each road made.
//
//   RoadSoak [--seconds N] [--sample-seconds S] [--warmup-seconds W] [--roads A,B,...]
//
// The verdict line: memory flat when its slope is under --max-memory-slope
// kB/s (default 1), threads and handles flat when their lines rise or fall
// by less than 2 over the measured span. Exit status 0 when all is flat, 1
// when a run misbehaved (its first account is printed), 2 for a wrong
// argument, 3 when a figure grew. scripts/soak.sh runs it natively and under
// Wine.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <qor/QOR_NetClient.h>

#include "host_platform/host_platform.h"
#include "netsdk/netsdk_control.h"
#include "playsdk/playsdk_control.h"
#include "plugin/QOR_RIVurAzivuz.h"
#include "test_support.h"
#include "torture.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double tSeconds;
    long long nMemory;
    int nThreads;
    int nHandles;
};

Sample Take(Clock::time_point t0) {
    return {std::chrono::duration<double>(Clock::now() - t0).count(), qor::platform::MemoryInUse(),
            qor::platform::ThreadCount(), qor::platform::ListedHandleCount()};
}

// Slope of the least-squares line through (t, value) for the samples from
// tFrom on; 0 with fewer than two.
template <typename Value>
double Slope(const std::vector<Sample>& samples, double tFrom, Value value) {
    double n = 0, st = 0, sv = 0, stt = 0, stv = 0;
    for (const Sample& s : samples) {
        if (s.tSeconds < tFrom) continue;
        const double t = s.tSeconds, v = value(s);
        n += 1;
        st += t;
        sv += v;
        stt += t * t;
        stv += t * v;
    }
    const double d = n * stt - st * st;
    return n < 2 || d == 0 ? 0 : (n * stv - st * sv) / d;
}

bool ParseInt(const char* psz, long* pn) {
    char* end = nullptr;
    long n = std::strtol(psz, &end, 10);
    if (end == psz || *end != '\0' || n < 0) return false;
    *pn = n;
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: RoadSoak [--seconds N] [--sample-seconds S] [--warmup-seconds W] [--max-memory-slope KBS]\n"
                 "                [--roads A,B,...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long nSeconds = 60, nSampleSeconds = 10, nWarmupSeconds = 60, nMaxMemorySlope = 1;
    std::string strRoads;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        long* pn = a == "--seconds" ? &nSeconds
                   : a == "--sample-seconds" ? &nSampleSeconds
                   : a == "--warmup-seconds" ? &nWarmupSeconds
                   : a == "--max-memory-slope" ? &nMaxMemorySlope
                                               : nullptr;
        if (pn != nullptr && i + 1 < argc) {
            if (!ParseInt(argv[++i], pn)) return Usage();
        } else if (a == "--roads" && i + 1 < argc) {
            strRoads = "," + std::string(argv[++i]) + ",";
        } else {
            return Usage();
        }
    }
    if (nSampleSeconds == 0) nSampleSeconds = 1;

    struct Road {
        torture::RoadDef def;
        std::unique_ptr<torture::RoadEnv> env;
        long nRuns = 0;
    };
    qortest::ResetSimulators();
    std::vector<Road> roads;
    for (auto& def : torture::AllRoads()) {
        if (!strRoads.empty() && strRoads.find("," + std::string(def.pszName) + ",") == std::string::npos) continue;
        Road r{def, def.makeEnv()};
        r.env->pClient = CreateInstance();
        roads.push_back(std::move(r));
    }
    if (roads.empty()) return Usage();
    roads.front().env->pClient->QOR_Startup(0, nullptr);  // once, as a host does

    std::printf("road soak: %zu roads, %ld s, a sample every %ld s, slopes from %ld s on\n", roads.size(), nSeconds,
                nSampleSeconds, nWarmupSeconds);
    std::printf("%8s %12s %8s %8s %8s\n", "t_s", "memory_kB", "threads", "handles", "runs");
    const Clock::time_point t0 = Clock::now();
    std::vector<Sample> samples{Take(t0)};
    long nRuns = 0;
    std::string strFailure;
    auto print = [&](const Sample& s) {
        std::printf("%8.1f %12.1f %8d %8d %8ld\n", s.tSeconds, s.nMemory / 1024.0, s.nThreads, s.nHandles, nRuns);
        std::fflush(stdout);
    };
    print(samples.back());
    const Clock::time_point tEnd = t0 + std::chrono::seconds(nSeconds);
    Clock::time_point tNextSample = t0 + std::chrono::seconds(nSampleSeconds);
    while (Clock::now() < tEnd && strFailure.empty()) {
        for (Road& r : roads) {
            std::string why = torture::RunRoadNormally(r.def, *r.env);
            ++r.nRuns;
            ++nRuns;
            // What the simulators keep only for tests to read: their
            // journals, and the servers' records of ended connections.
            SimNet_ClearJournal();
            SimPlay_ClearJournal();
            r.env->ForgetEndedConnections();
            if (!why.empty()) {
                strFailure = std::string(r.def.pszName) + ": " + why;
                break;
            }
            if (Clock::now() >= tNextSample) {
                samples.push_back(Take(t0));
                print(samples.back());
                tNextSample += std::chrono::seconds(nSampleSeconds);
            }
        }
    }
    samples.push_back(Take(t0));
    print(samples.back());

    const Sample& first = samples.front();
    const Sample& last = samples.back();
    const double tFrom = static_cast<double>(nWarmupSeconds);
    const double dMemorySlope = Slope(samples, tFrom, [](const Sample& s) { return s.nMemory / 1024.0; });
    const double dThreadSlope =
        Slope(samples, tFrom, [](const Sample& s) { return static_cast<double>(s.nThreads); });
    const double dHandleSlope =
        Slope(samples, tFrom, [](const Sample& s) { return static_cast<double>(s.nHandles); });
    std::printf("\n%-10s %12s %12s %18s\n", "", "start", "end", "slope from warm-up");
    std::printf("%-10s %12.1f %12.1f %13.3f kB/s\n", "memory_kB", first.nMemory / 1024.0, last.nMemory / 1024.0,
                dMemorySlope);
    std::printf("%-10s %12d %12d %13.4f /s\n", "threads", first.nThreads, last.nThreads, dThreadSlope);
    std::printf("%-10s %12d %12d %13.4f /s\n", "handles", first.nHandles, last.nHandles, dHandleSlope);
    std::printf("runs: %ld in %.0f s;", nRuns, last.tSeconds);
    for (const Road& r : roads) std::printf(" %s %ld", r.def.pszName, r.nRuns);
    std::printf("\n");

    roads.front().env->pClient->QOR_Cleanup();
    for (Road& r : roads) static_cast<CQOR_IRIVurAzivuz*>(r.env->pClient)->Release();
    roads.clear();
    if (!strFailure.empty()) {
        std::printf("FAILED: %s\n", strFailure.c_str());
        return 1;
    }
    // Flat: the memory's slope under the limit; the counts' lines moving by
    // less than 2 over the span the slopes were taken over.
    const double dSpan = last.tSeconds - std::min(tFrom, last.tSeconds);
    const bool bMemoryFlat = dMemorySlope < static_cast<double>(nMaxMemorySlope);
    const bool bThreadsFlat = std::abs(dThreadSlope) * dSpan < 2.0;
    const bool bHandlesFlat = std::abs(dHandleSlope) * dSpan < 2.0;
    std::printf("verdict: memory %s (%.3f kB/s, limit %ld), threads %s, handles %s\n",
                bMemoryFlat ? "flat" : "GROWS", dMemorySlope, nMaxMemorySlope, bThreadsFlat ? "flat" : "DRIFT",
                bHandlesFlat ? "flat" : "DRIFT");
    return bMemoryFlat && bThreadsFlat && bHandlesFlat ? 0 : 3;
}
