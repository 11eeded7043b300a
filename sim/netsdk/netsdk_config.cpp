// The simulated recorders from a text file (QOR_SIM_RECORDERS) or, without
// one, the demo's, applied once at the SDK's start-up unless the controls
// configured the SDK first; and the per-recording faults the file can ask
// for (refused playback, a download that stops). This is how a build of the
// SDK without control functions is told what to simulate.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "netsdk_config_control.h"
#include "netsdk_config_internal.h"
#include "netsdk_records_control.h"
#include "netsdk_records_internal.h"

namespace netsim {

namespace {

// The demo's recorders: a live recorder and an archive recorder.
const char kDemoRecorders[] =
    "# The demo's recorders (what the simulated SDK holds without a file).\n"
    "recorder 192.0.2.10:8000 channels=2\n"
    "account viewer live-demo-7\n"
    "recorder 192.0.2.20:8000 channels=2\n"
    "account archive files-demo-3\n"
    "recording channel=1 file=101 from=2024-05-01T08:00:00 to=2024-05-01T08:10:00 frames=60 frame-bytes=1000\n"
    "recording channel=1 file=102 from=2024-05-01T08:10:00 to=2024-05-01T08:20:00 frames=60 frame-bytes=1000\n"
    "recording channel=1 file=103 from=2024-05-01T08:20:00 to=2024-05-01T08:30:00 frames=60 frame-bytes=1000\n";

// Both defaults mean no fault: playback is allowed, and a stop position of 0 stands for a download
// without a limit.
struct RecordingFaults {
    bool bRefusePlay = false;
    std::uint32_t nDownloadStopsAt = 0;
};

// The mutex guards both other fields. It is not recursive, so code holding it must not call
// MarkConfigured, Apply or SimNet_SetRecordingFaults, which lock it themselves.
struct ConfigState {
    std::mutex m;
    bool bSettled = false;  // configured once: by the file, the default or the controls
    std::map<std::string, RecordingFaults> faults;  // by "ip:port/channel/file"
};

ConfigState& C() {
    static auto* c = new ConfigState;  // outlives every SDK thread
    return *c;
}

std::string Key(const std::string& strIP, std::int32_t nPort, std::int32_t nChannel, std::int32_t nFile) {
    return strIP + ":" + std::to_string(nPort) + "/" + std::to_string(nChannel) + "/" + std::to_string(nFile);
}

// Accepts a number only if the whole word is consumed and lies in nMin to nMax; on failure *pn
// keeps its old value. A value too big for long long is clamped by strtoll to the type's limit,
// which the ranges used in this file then reject.
bool ParseWhole(const std::string& s, long long nMin, long long nMax, long long* pn) {
    if (s.empty()) return false;
    std::size_t at = (s[0] == '-') ? 1 : 0;
    if (at == s.size()) return false;
    // The base is chosen here instead of passing 0 to strtoll, so a leading zero does not mean
    // octal: "010" is 10, while "0x10" is 16 and "-0x10" is -16. A bare "0x" is read as decimal,
    // stops at the x and is refused.
    bool bHex = s.size() > at + 2 && s[at] == '0' && (s[at + 1] == 'x' || s[at + 1] == 'X');
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, bHex ? 16 : 10);
    if (end == nullptr || *end != '\0' || v < nMin || v > nMax) return false;
    *pn = v;
    return true;
}

// "YYYY-MM-DDThh:mm:ss"
bool ParseTime(const std::string& s, std::int32_t t[6]) {
    int y, mo, d, h, mi, se;
    char c;
    // All seven conversions must succeed. The separator is read as a character and compared
    // afterwards, so a space or a lower-case t between date and time is refused.
    if (std::sscanf(s.c_str(), "%d-%d-%d%c%d:%d:%d", &y, &mo, &d, &c, &h, &mi, &se) != 7 || c != 'T') return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 59)
        return false;
    // Copied out only after every check has passed, so a refused time leaves t as it was.
    const std::int32_t v[6] = {y, mo, d, h, mi, se};
    std::memcpy(t, v, sizeof v);
    return true;
}

// Holds the result of a whole text before any of it reaches the simulator, so an error on the last
// line means that none of the earlier lines is applied.
struct Parsed {
    struct Recorder {
        std::string strIP;
        std::int32_t nPort = 0;
        std::int32_t nChannels = 1;
        std::vector<std::pair<std::string, std::string>> accounts;
        std::vector<SIMNET_RECORDING> recordings;
        // Runs parallel to recordings: entry i holds the faults of recording i, so both lists must
        // grow together.
        std::vector<RecordingFaults> recordingFaults;
    };
    std::vector<Recorder> recorders;
    struct Fault {
        std::string strOperation;
        std::uint32_t nError;
        int nCall;  // 0: the next call
    };
    std::vector<Fault> faults;
};

// Reads line by line and stops at the first error, leaving *p partly filled; the caller must then
// discard it. Account and recording lines belong to the latest recorder line above them, so the
// order of lines matters.
bool Parse(const std::string& strText, const std::string& strName, Parsed* p, std::string* pstrError) {
    std::istringstream in(strText);
    std::string line;
    int nLine = 0;
    // Captures nLine by reference, so the message carries the line being read, as in "recorders:3:
    // ...". It returns false so that callers can write return fail(...).
    auto fail = [&](const std::string& why) {
        *pstrError = strName + ":" + std::to_string(nLine) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++nLine;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t hash = line.find('#');
        // The comment sign cuts the line wherever it stands, even inside a word, so no name,
        // password or value can contain it.
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        // key=value words after the first ones, and bare flags.
        std::map<std::string, std::string> opts;
        // Fills opts from the words starting at index from, split at the first equals sign. A bare
        // word is stored with an empty value, which suits a flag; where a number is expected,
        // ParseWhole refuses the empty text.
        auto options = [&](std::size_t from, const std::vector<std::string>& known) -> bool {
            for (std::size_t i = from; i < w.size(); ++i) {
                std::size_t eq = w[i].find('=');
                std::string k = eq == std::string::npos ? w[i] : w[i].substr(0, eq);
                bool bKnown = false;
                for (const auto& kk : known) bKnown = bKnown || kk == k;
                if (!bKnown) return fail("unknown word '" + w[i] + "'");
                if (opts.count(k)) return fail("'" + k + "' given twice");
                opts[k] = eq == std::string::npos ? "" : w[i].substr(eq + 1);
            }
            return true;
        };
        if (w[0] == "recorder") {
            if (w.size() < 2) return fail("recorder needs ADDRESS:PORT");
            // The last colon separates the port, so an address that contains colons itself stays
            // in one piece.
            std::size_t colon = w[1].rfind(':');
            long long nPort = 0;
            if (colon == std::string::npos || !ParseWhole(w[1].substr(colon + 1), 1, 65535, &nPort))
                return fail("'" + w[1] + "' is not ADDRESS:PORT");
            if (!options(2, {"channels"})) return false;
            Parsed::Recorder r;
            r.strIP = w[1].substr(0, colon);
            r.nPort = static_cast<std::int32_t>(nPort);
            if (opts.count("channels")) {
                long long n = 0;
                if (!ParseWhole(opts["channels"], 1, 256, &n)) return fail("channels must be 1 to 256");
                r.nChannels = static_cast<std::int32_t>(n);
            }
            // Ports are compared as numbers, so 8000 and 0x1F40 on the same address count as the
            // same recorder.
            for (const auto& other : p->recorders)
                if (other.strIP == r.strIP && other.nPort == r.nPort) return fail(w[1] + " is given twice");
            p->recorders.push_back(r);
        } else if (w[0] == "account") {
            if (p->recorders.empty()) return fail("account before any recorder");
            if (w.size() != 3) return fail("account needs USER PASSWORD (one word each)");
            p->recorders.back().accounts.emplace_back(w[1], w[2]);
        } else if (w[0] == "recording") {
            if (p->recorders.empty()) return fail("recording before any recorder");
            Parsed::Recorder& r = p->recorders.back();
            if (!options(1, {"channel", "file", "from", "to", "frames", "frame-bytes", "length", "refuse-play",
                             "download-stops-at"}))
                return false;
            for (const char* k : {"channel", "file", "from", "to"})
                if (!opts.count(k)) return fail(std::string("recording needs ") + k + "=");
            SIMNET_RECORDING rec{};
            long long n = 0;
            // Channels count from 0, so a recorder with channels=2 takes 0 and 1. The limit comes
            // from the recorder line, which has already been read in full.
            if (!ParseWhole(opts["channel"], 0, r.nChannels - 1, &n))
                return fail("channel must be 0 to " + std::to_string(r.nChannels - 1) + " on this recorder");
            rec.nChannel = static_cast<std::int32_t>(n);
            if (!ParseWhole(opts["file"], -2147483647LL - 1, 2147483647, &n)) return fail("file= is no number");
            rec.nFileNumber = static_cast<std::int32_t>(n);
            if (!ParseTime(opts["from"], rec.anStart)) return fail("from= is not YYYY-MM-DDThh:mm:ss");
            if (!ParseTime(opts["to"], rec.anEnd)) return fail("to= is not YYYY-MM-DDThh:mm:ss");
            // Equal times pass, giving a recording of zero duration.
            if (Seconds(rec.anEnd) < Seconds(rec.anStart)) return fail("to= lies before from=");
            if (opts.count("frames")) {
                if (!ParseWhole(opts["frames"], 1, 1000000, &n)) return fail("frames must be 1 to 1000000");
                rec.nFrames = static_cast<std::uint32_t>(n);
            }
            if (opts.count("frame-bytes")) {
                if (!ParseWhole(opts["frame-bytes"], 1, 1000000, &n)) return fail("frame-bytes must be 1 to 1000000");
                rec.nFrameBytes = static_cast<std::uint32_t>(n);
            }
            // The listed length is the content's size (what a download
            // writes) unless the line gives another.
            if (rec.nFrames == 0) rec.nFrames = 16;
            // Zero can only mean that the option was left out, since a given value must be at
            // least 1.
            if (rec.nFrameBytes == 0) rec.nFrameBytes = 256;
            // Computed in 64 bits because the permitted maxima, a million frames of a million
            // bytes, come to about 10^12 and would overflow 32 bits. The bound below is the
            // largest value nFileLength can hold.
            long long nContent = static_cast<long long>(qor::sim::kRecordingHeadSize) +
                                 static_cast<long long>(rec.nFrames) * (qor::sim::kFrameHeadSize + rec.nFrameBytes);
            if (nContent > 0x7FFFFFFF) return fail("frames x frame-bytes make a recording of over 2 GiB");
            rec.nFileLength = static_cast<std::int32_t>(nContent);
            // Changes the listed length alone; frames and frame-bytes still determine the content,
            // and the size check above has already been applied to them.
            if (opts.count("length")) {
                if (!ParseWhole(opts["length"], 0, 2147483647, &n)) return fail("length must be 0 to 2147483647");
                rec.nFileLength = static_cast<std::int32_t>(n);
            }
            RecordingFaults f;
            // Presence is what counts: the value is not looked at, so refuse-play=0 refuses
            // playback too.
            f.bRefusePlay = opts.count("refuse-play") != 0;
            if (opts.count("download-stops-at")) {
                if (!ParseWhole(opts["download-stops-at"], 1, 2147483647, &n))
                    return fail("download-stops-at must be a number of bytes");
                f.nDownloadStopsAt = static_cast<std::uint32_t>(n);
            }
            r.recordings.push_back(rec);
            // Added even when the recording has no faults, to keep the indexes of the two lists in
            // step.
            r.recordingFaults.push_back(f);
        } else if (w[0] == "fail") {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            if (w.size() < 2 || w[1].rfind("NETSDK_", 0) != 0) return fail("fail needs an operation (NETSDK_...)");
            if (!options(2, {"error", "call"})) return false;
            // Without options the fault hits the next call and reports kErrParameter.
            Parsed::Fault f{w[1], kErrParameter, 0};
            long long n = 0;
            if (opts.count("error")) {
                if (!ParseWhole(opts["error"], 0, 0xFFFFFFFFLL, &n)) return fail("error= is no number");
                f.nError = static_cast<std::uint32_t>(n);
            }
            if (opts.count("call")) {
                if (!ParseWhole(opts["call"], 1, 1000000, &n)) return fail("call= must be 1 or more");
                f.nCall = static_cast<int>(n);
            }
            p->faults.push_back(f);
        } else {
            return fail("unknown line '" + w[0] + "' (recorder, account, recording or fail)");
        }
    }
    return true;
}

// bReset: forget everything first (a control asked for the file); the
// start-up adds to what a test may have scripted (a fault) without a reset.
int Apply(const std::string& strText, const std::string& strName, bool bReset, char* pszError, int nErrorSize) {
    // Parsing comes before the reset, but the reset happens whether or not it succeeded: with
    // bReset, a faulty text leaves the simulator emptied, not in its former state. Returns 1 on
    // success, 0 on a parse error.
    Parsed parsed;
    std::string why;
    bool bOk = Parse(strText, strName, &parsed, &why);
    if (bReset) SimNet_Reset();
    MarkConfigured();
    if (!bOk) {
        // The message is cut to fit and still terminated; a caller that wants no text may pass
        // null or a size of 0.
        if (pszError != nullptr && nErrorSize > 0) std::snprintf(pszError, static_cast<std::size_t>(nErrorSize), "%s", why.c_str());
        return 0;
    }
    for (const auto& r : parsed.recorders) {
        // A recorder without accounts is added with an empty user name and password. The
        // conditional yields a copy of the pair, which the const reference keeps alive to the end
        // of this pass.
        const auto& first = r.accounts.empty() ? std::pair<std::string, std::string>() : r.accounts.front();
        SimNet_AddDevice(r.strIP.c_str(), r.nPort, first.first.c_str(), first.second.c_str(), r.nChannels);
        // Starts at 1 because the first account went in with the device itself.
        for (std::size_t i = 1; i < r.accounts.size(); ++i)
            SimNet_AddAccount(r.strIP.c_str(), r.nPort, r.accounts[i].first.c_str(), r.accounts[i].second.c_str());
        for (std::size_t i = 0; i < r.recordings.size(); ++i) {
            const SIMNET_RECORDING& rec = r.recordings[i];
            SimNet_AddRecording(r.strIP.c_str(), r.nPort, &rec);
            const RecordingFaults& f = r.recordingFaults[i];
            // Recordings without faults get no entry; the lookups treat a missing entry as no
            // fault.
            if (f.bRefusePlay || f.nDownloadStopsAt != 0)
                SimNet_SetRecordingFaults(r.strIP.c_str(), r.nPort, rec.nChannel, rec.nFileNumber, f.bRefusePlay ? 1 : 0,
                                          f.nDownloadStopsAt);
        }
    }
    for (const auto& f : parsed.faults) {
        // A positive number picks out one numbered call, while 0, the default, arms the next one.
        if (f.nCall > 0)
            SimNet_FailCall(f.strOperation.c_str(), f.nCall, f.nError);
        else
            SimNet_FailNext(f.strOperation.c_str(), f.nError);
    }
    return 1;
}

// Fails only if the file cannot be opened. An empty file succeeds with an empty text, which Apply
// accepts as a configuration without recorders.
bool ReadText(const char* pszPath, std::string* pstrText) {
    std::ifstream in(pszPath, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    *pstrText = text.str();
    return true;
}

}  // namespace

void MarkConfigured() {
    std::lock_guard<std::mutex> lock(C().m);
    C().bSettled = true;
}

// Leaves bSettled set, so clearing the faults does not let the start-up configuration run again.
void ForgetRecordingFaults() {
    std::lock_guard<std::mutex> lock(C().m);
    C().faults.clear();
}

// Runs its work at most once per process, and not at all if Apply or another caller of
// MarkConfigured came first.
void ConfigureAtStartup() {
    {
        // Test and set share one lock, so of two threads starting up together just one goes on.
        // The block ends before Apply is called, because Apply takes the same mutex and would
        // deadlock.
        std::lock_guard<std::mutex> lock(C().m);
        if (C().bSettled) return;
        C().bSettled = true;
    }
    const char* pszPath = std::getenv(SIMNET_RECORDERS_VARIABLE);
    char error[512] = "";
    // An empty variable counts as unset and selects the demo's recorders.
    if (pszPath == nullptr || *pszPath == '\0') {
        Apply(kDemoRecorders, "the demo's recorders", false, error, sizeof error);
        return;
    }
    std::string text;
    // A named file that cannot be opened does not fall back to the demo: the problem goes to
    // stderr, and since bSettled is already set, a later start-up does not try again.
    if (!ReadText(pszPath, &text)) {
        std::fprintf(stderr, "simulated netsdk: %s: cannot be opened (no recorders configured)\n", pszPath);
        return;
    }
    if (Apply(text, pszPath, false, error, sizeof error) == 0)
        std::fprintf(stderr, "simulated netsdk: %s (no recorders configured)\n", error);
}

bool PlayRefused(const Recording& r) {
    std::lock_guard<std::mutex> lock(C().m);
    // Uses find, not the index operator, so that asking about a recording does not create an entry
    // for it.
    auto it = C().faults.find(Key(r.strIP, r.nPort, r.info.nChannel, r.info.nFileNumber));
    return it != C().faults.end() && it->second.bRefusePlay;
}

// Gives the number of bytes a download may deliver. With a stop at 5000, a recording of 60000
// bytes yields 5000 and one of 3000 bytes yields 3000; without a stop it is the full content size.
std::uint64_t DownloadLimit(const Recording& r) {
    std::lock_guard<std::mutex> lock(C().m);
    auto it = C().faults.find(Key(r.strIP, r.nPort, r.info.nChannel, r.info.nFileNumber));
    if (it == C().faults.end() || it->second.nDownloadStopsAt == 0) return r.content.size();
    return std::min<std::uint64_t>(r.content.size(), it->second.nDownloadStopsAt);
}

}  // namespace netsim

using namespace netsim;

extern "C" int SimNet_LoadRecordersText(const char* pszText, char* pszError, int nErrorSize) {
    return Apply(Str(pszText), "recorders", true, pszError, nErrorSize);
}

// An unreadable path still resets the simulator, as a faulty text does, so after a return of 0 no
// earlier recorders remain in either case.
extern "C" int SimNet_LoadRecorders(const char* pszPath, char* pszError, int nErrorSize) {
    std::string text;
    if (!ReadText(Str(pszPath), &text)) {
        SimNet_Reset();
        if (pszError != nullptr && nErrorSize > 0)
            std::snprintf(pszError, static_cast<std::size_t>(nErrorSize), "%s: cannot be opened", Str(pszPath));
        return 0;
    }
    return Apply(text, Str(pszPath), true, pszError, nErrorSize);
}

// The text is static and must not be freed; it is in the format that SimNet_LoadRecordersText
// reads.
extern "C" const char* SimNet_DemoRecorders() { return kDemoRecorders; }

extern "C" int SimNet_SetRecordingFaults(const char* pszIP, std::int32_t nPort, std::int32_t nChannel,
                                         std::int32_t nFileNumber, int bRefusePlay, std::uint32_t nDownloadStopsAt) {
    std::lock_guard<std::mutex> lock(C().m);
    // The index operator creates the entry if needed, and no check is made that such a recording
    // exists. Both faults are overwritten together, so passing 0 for both lifts them.
    RecordingFaults& f = C().faults[Key(Str(pszIP), nPort, nChannel, nFileNumber)];
    f.bRefusePlay = bRefusePlay != 0;
    f.nDownloadStopsAt = nDownloadStopsAt;
    return 1;
}
