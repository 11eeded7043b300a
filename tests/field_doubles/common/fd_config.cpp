// Reading the field doubles' configuration file: sections, "key = value"
// lines, and the words of a recording, account or call switch. Every mistake
// names its file and line; a file with one is refused whole.
#include "fd_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "fd_platform.h"

namespace fd {

// ---- civil time ---------------------------------------------------------------

std::int64_t CivilSeconds(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond) {
    // Days from 1970-01-01 of a proleptic Gregorian date (the usual
    // era-based formula), then the time of day.
    const std::int64_t y = static_cast<std::int64_t>(nYear) - (nMonth <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (nMonth + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + nDay - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = era * 146097 + doe - 719468;
    return ((days * 24 + nHour) * 60 + nMinute) * 60 + nSecond;
}

void CivilFields(std::int64_t t, int* pnYear, int* pnMonth, int* pnDay, int* pnHour, int* pnMinute, int* pnSecond) {
    std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    std::int64_t secs = t - days * 86400;
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    *pnYear = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    *pnMonth = static_cast<int>(m);
    *pnDay = static_cast<int>(d);
    *pnHour = static_cast<int>(secs / 3600);
    *pnMinute = static_cast<int>(secs / 60 % 60);
    *pnSecond = static_cast<int>(secs % 60);
}

bool CivilValid(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond) {
    if (nYear < 1970 || nYear > 9999 || nMonth < 1 || nMonth > 12 || nDay < 1 || nHour < 0 || nHour > 23 ||
        nMinute < 0 || nMinute > 59 || nSecond < 0 || nSecond > 59)
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool bLeap = (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
    return nDay <= kDays[nMonth - 1] + (nMonth == 2 && bLeap ? 1 : 0);
}

// ---- error codes ----------------------------------------------------------------

const std::vector<ErrorSituation>& ErrorSituations() {
    // Codes this SDK answers with. Several lie outside the range of codes
    // the plug-in has texts for, as another vendor's build would have them.
    static const std::vector<ErrorSituation> kSituations = {
        {"password", 0x80000064},        {"user", 0x80000065},          {"locked", 0x80000068},
        {"blacklisted", 0x80000069},     {"busy", 0x8000006A},          {"unreachable", 0x80000002},
        {"not-initialised", 0x8000001D}, {"config", 0x80000008},        {"handle", 0x80000004},
        {"param", 0x80000007},           {"live-channel", 0x80000005},  {"query-channel", 0x80000031},
        {"no-recordings", 0x80000018},   {"answer-timeout", 0x80000002}, {"play", 0x8000003A},
        {"download", 0x8000003A},        {"download-file", 0x80000013}, {"unsupported", 0x80000017},
        {"no-talk", 0x8000001B},         {"sound", 0x8000001C},         {"saving", 0x80000011},
        {"fail", 0x80000041},
    };
    return kSituations;
}

std::uint32_t ErrorCode(const Config& config, const Recorder* pRecorder, const std::string& strSituation) {
    if (pRecorder != nullptr) {
        auto it = pRecorder->errors.find(strSituation);
        if (it != pRecorder->errors.end()) return it->second;
    }
    auto it = config.errors.find(strSituation);
    if (it != config.errors.end()) return it->second;
    for (const ErrorSituation& s : ErrorSituations())
        if (strSituation == s.pszName) return s.nCode;
    return 0xFFFFFFFFu;
}

// ---- finding the file -------------------------------------------------------------

std::string FindConfigFile() {
    std::string strNamed = EnvironmentValue("FIELDSDK_CONFIG");
    if (!strNamed.empty()) return strNamed;
    std::string strDir = ModuleDir();
    if (strDir.empty()) return {};
    std::string strBeside = strDir + PathSeparator() + "fieldsdk.conf";
    std::ifstream probe(strBeside);
    return probe ? strBeside : std::string();
}

// ---- the parser ---------------------------------------------------------------------

namespace {

std::string Trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::vector<std::string> Words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

class Parser {
public:
    Parser(const std::string& strPath, Config* pConfig) : m_path(strPath), m_config(*pConfig) {}

    bool Run(std::string* pstrError) {
        std::ifstream in(m_path, std::ios::binary);
        if (!in) return Fail(pstrError, 0, "cannot be read");
        std::string line;
        while (std::getline(in, line)) {
            ++m_nLine;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string strWhy;
            if (!Line(line, &strWhy)) return Fail(pstrError, m_nLine, strWhy);
        }
        std::string strWhy;
        if (!Finish(&strWhy)) return Fail(pstrError, m_nLine, strWhy);
        return true;
    }

private:
    enum class Section { None, NetSdk, PlaySdk, Faults, Recorder };

    bool Fail(std::string* pstrError, int nLine, const std::string& strWhy) {
        if (pstrError != nullptr)
            *pstrError = nLine > 0 ? m_path + ":" + std::to_string(nLine) + ": " + strWhy : m_path + ": " + strWhy;
        return false;
    }

    bool Line(std::string line, std::string* pstrWhy) {
        // A comment starts with # or ; at the start of a line or after a blank.
        for (std::size_t i = 0; i < line.size(); ++i) {
            if ((line[i] == '#' || line[i] == ';') && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1])))) {
                line.resize(i);
                break;
            }
        }
        line = Trim(line);
        if (line.empty()) return true;
        if (line.front() == '[') return Header(line, pstrWhy);
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) return Why(pstrWhy, "\"" + line + "\" is no \"key = value\" line");
        std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        if (key.empty()) return Why(pstrWhy, "a line without a key");
        switch (m_section) {
        case Section::None: return Why(pstrWhy, "\"" + key + "\" stands before any [section]");
        case Section::NetSdk: return NetSdkKey(key, value, pstrWhy);
        case Section::PlaySdk: return PlaySdkKey(key, value, pstrWhy);
        case Section::Faults: return FaultKey(key, value, pstrWhy);
        case Section::Recorder: return RecorderKey(key, value, pstrWhy);
        }
        return true;
    }

    static bool Why(std::string* pstrWhy, const std::string& s) {
        *pstrWhy = s;
        return false;
    }

    bool Header(const std::string& line, std::string* pstrWhy) {
        if (line.back() != ']') return Why(pstrWhy, "a section header without its ']'");
        std::vector<std::string> w = Words(line.substr(1, line.size() - 2));
        if (w.size() == 1 && w[0] == "netsdk") {
            m_section = Section::NetSdk;
        } else if (w.size() == 1 && w[0] == "playsdk") {
            m_section = Section::PlaySdk;
        } else if (w.size() == 1 && w[0] == "faults") {
            m_section = Section::Faults;
        } else if (w.size() == 2 && w[0] == "recorder") {
            std::size_t colon = w[1].rfind(':');
            long long nPort = 0;
            if (colon == std::string::npos || colon == 0 || !Integer(w[1].substr(colon + 1), &nPort) || nPort < 1 ||
                nPort > 65535)
                return Why(pstrWhy, "a recorder is named ADDRESS:PORT, not \"" + w[1] + "\"");
            Recorder r;
            r.strAddress = w[1].substr(0, colon);
            r.nPort = static_cast<int>(nPort);
            for (const Recorder& other : m_config.recorders)
                if (other.strAddress == r.strAddress && other.nPort == r.nPort)
                    return Why(pstrWhy, "recorder " + w[1] + " is named twice");
            m_config.recorders.push_back(r);
            m_nNextNumber = 1;
            m_section = Section::Recorder;
        } else {
            return Why(pstrWhy, "unknown section \"" + line + "\" (netsdk, playsdk, faults, recorder ADDRESS:PORT)");
        }
        return true;
    }

    static bool Integer(const std::string& s, long long* pn) {
        if (s.empty()) return false;
        errno = 0;
        char* pEnd = nullptr;
        long long n = std::strtoll(s.c_str(), &pEnd, 0);
        if (errno != 0 || *pEnd != '\0' || n < -2147483648LL || n > 4294967295LL) return false;
        *pn = static_cast<long long>(n);
        return true;
    }
    static bool Count(const std::string& s, long long nMin, long long nMax, long long* pn) {
        return Integer(s, pn) && *pn >= nMin && *pn <= nMax;
    }
    static bool Code(const std::string& s, std::uint32_t* pn) {
        if (s.empty()) return false;
        errno = 0;
        char* pEnd = nullptr;
        unsigned long long n = std::strtoull(s.c_str(), &pEnd, 0);
        if (errno != 0 || *pEnd != '\0' || n > 0xFFFFFFFFull || s[0] == '-') return false;
        *pn = static_cast<std::uint32_t>(n);
        return true;
    }
    static bool YesNo(const std::string& s, bool* pb) {
        if (s == "yes" || s == "on" || s == "true" || s == "1") return *pb = true, true;
        if (s == "no" || s == "off" || s == "false" || s == "0") return *pb = false, true;
        return false;
    }
    // 2024-05-02T08:00:00
    static bool Time(const std::string& s, std::int64_t* pt) {
        int y, mo, d, h, mi, se;
        char t;
        if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &t, &h, &mi, &se) != 7 || t != 'T')
            return false;
        if (!CivilValid(y, mo, d, h, mi, se)) return false;
        *pt = CivilSeconds(y, mo, d, h, mi, se);
        return true;
    }

    bool ErrorKey(const std::string& key, const std::string& value, std::map<std::string, std::uint32_t>* pErrors,
                  std::string* pstrWhy) {
        std::string name = key.substr(6);
        bool bKnown = false;
        for (const ErrorSituation& s : ErrorSituations()) bKnown = bKnown || name == s.pszName;
        if (!bKnown) return Why(pstrWhy, "no situation \"" + name + "\" for an error code (README: error codes)");
        std::uint32_t n = 0;
        if (!Code(value, &n)) return Why(pstrWhy, "\"" + value + "\" is no error code");
        (*pErrors)[name] = n;
        return true;
    }

    bool NetSdkKey(const std::string& key, const std::string& value, std::string* pstrWhy) {
        long long n = 0;
        if (key.rfind("error.", 0) == 0) return ErrorKey(key, value, &m_config.errors, pstrWhy);
        if (key == "connect-timeout-ms" && Count(value, 0, 600000, &n)) return m_config.nConnectTimeoutMs = n, true;
        if (key == "position-interval-ms" && Count(value, 10, 60000, &n))
            return m_config.nPositionIntervalMs = n, true;
        if (key == "progress-interval-ms" && Count(value, 10, 60000, &n))
            return m_config.nProgressIntervalMs = n, true;
        if (key == "live-fps" && Count(value, 1, 100, &n)) return m_config.nLiveFps = n, true;
        if (key == "first-login-handle" && Count(value, 1, 0x7FFF0000L, &n))
            return m_config.nFirstLoginHandle = static_cast<std::int32_t>(n), true;
        if (key == "draw" && YesNo(value, &m_config.bNetDraw)) return true;
        return Unknown(key, value, "[netsdk]", pstrWhy);
    }

    bool PlaySdkKey(const std::string& key, const std::string& value, std::string* pstrWhy) {
        long long n = 0;
        if (key == "draw" && YesNo(value, &m_config.bPlayDraw)) return true;
        if (key == "ports" && Count(value, 1, 1024, &n)) return m_config.nPorts = n, true;
        if (key == "decode-rate" && Count(value, 1, 0x7FFFFFFFL, &n))
            return m_config.nDecodeRate = static_cast<std::uint32_t>(n), true;
        if (key == "fps" && Count(value, 1, 100, &n)) return m_config.nPlayFps = n, true;
        if (key == "file-byte-rate" && Count(value, 1, 0x7FFFFFFFL, &n))
            return m_config.nFileByteRate = static_cast<std::uint32_t>(n), true;
        return Unknown(key, value, "[playsdk]", pstrWhy);
    }

    bool FaultKey(const std::string& key, const std::string& value, std::string* pstrWhy) {
        if (key == "release-file" || key == "hung-file") {
            if (value.empty()) return Why(pstrWhy, key + " names no file");
            (key == "release-file" ? m_config.strReleaseFile : m_config.strHungFile) = value;
            return true;
        }
        CallRule rule;
        if (key == "slow") rule.kind = RuleKind::Slow;
        else if (key == "hang") rule.kind = RuleKind::Hang;
        else if (key == "fail") rule.kind = RuleKind::Fail;
        else return Unknown(key, value, "[faults]", pstrWhy);
        std::vector<std::string> w = Words(value);
        if (w.empty()) return Why(pstrWhy, key + " names no call");
        rule.strCall = w[0];
        if (rule.strCall.rfind("NETSDK_", 0) != 0 && rule.strCall.rfind("PLAYSDK_", 0) != 0)
            return Why(pstrWhy, "\"" + rule.strCall + "\" is no call of either SDK (NETSDK_... or PLAYSDK_...)");
        std::size_t i = 1;
        long long n = 0;
        if (rule.kind == RuleKind::Slow) {
            if (w.size() < 2 || !Count(w[1], 1, 3600000, &n)) return Why(pstrWhy, "slow = CALL MILLISECONDS [call=N]");
            rule.nMs = n;
            i = 2;
        } else if (rule.kind == RuleKind::Fail && w.size() > 1 && w[1].rfind("call=", 0) != 0) {
            if (!Code(w[1], &rule.nCode)) return Why(pstrWhy, "\"" + w[1] + "\" is no error code");
            rule.bCodeGiven = true;
            i = 2;
        }
        for (; i < w.size(); ++i) {
            if (w[i].rfind("call=", 0) == 0 && Count(w[i].substr(5), 1, 0x7FFFFFFFL, &n)) {
                rule.nCall = n;
                continue;
            }
            return Why(pstrWhy, "\"" + w[i] + "\" is no option of " + key + " (call=N)");
        }
        m_config.rules.push_back(rule);
        return true;
    }

    bool Channels(const std::string& value, std::vector<int>* pChannels) {
        std::set<int> set;
        std::string part;
        std::istringstream in(value);
        while (std::getline(in, part, ',')) {
            part = Trim(part);
            long long a = 0, b = 0;
            std::size_t dash = part.find('-', 1);
            if (dash == std::string::npos) {
                if (!Count(part, 0, 4096, &a)) return false;
                b = a;
            } else if (!Count(Trim(part.substr(0, dash)), 0, 4096, &a) || !Count(Trim(part.substr(dash + 1)), 0, 4096, &b) ||
                       b < a) {
                return false;
            }
            for (long long c = a; c <= b; ++c) set.insert(static_cast<int>(c));
        }
        if (set.empty()) return false;
        pChannels->assign(set.begin(), set.end());
        return true;
    }

    bool HasChannel(const Recorder& r, int nChannel) const {
        return std::binary_search(r.channels.begin(), r.channels.end(), nChannel);
    }

    // Options of a recording or of a series; false with the reason.
    bool RecordingOption(const std::string& w, Recording* pRec, bool* pbSized, std::string* pstrWhy) {
        long long n = 0;
        if (w == "refuse-play") return pRec->bRefusePlay = true, true;
        if (w == "refuse-download") return pRec->bRefuseDownload = true, true;
        std::size_t eq = w.find('=');
        std::string k = eq == std::string::npos ? w : w.substr(0, eq);
        std::string v = eq == std::string::npos ? std::string() : w.substr(eq + 1);
        if (k == "size" && Count(v, 1, 0x7FFFFFFFL, &n)) {
            pRec->nSize = static_cast<std::uint32_t>(n);
            *pbSized = true;
            return true;
        }
        if (k == "number" && Integer(v, &n)) return pRec->nNumber = static_cast<std::int32_t>(n), true;
        if (k == "type" && Count(v, 0, 255, &n)) return pRec->nType = static_cast<std::int32_t>(n), true;
        if (k == "short-by" && Count(v, 1, 0x7FFFFFFFL, &n)) return pRec->nShortBy = static_cast<std::uint32_t>(n), true;
        if (k == "stall-at" && Count(v, 0, 0x7FFFFFFFL, &n)) return pRec->nStallAt = n, true;
        return Why(pstrWhy, "\"" + w + "\" is no option of a recording (size=, number=, type=, short-by=, stall-at=, "
                            "refuse-play, refuse-download)");
    }

    bool AddRecording(Recorder& r, Recording rec, bool bSized, bool bNumbered, std::string* pstrWhy) {
        if (!HasChannel(r, rec.nChannel))
            return Why(pstrWhy, "channel " + std::to_string(rec.nChannel) + " is not among the recorder's channels");
        if (rec.tTo <= rec.tFrom) return Why(pstrWhy, "a recording must end after it starts");
        if (!bSized) {
            std::int64_t n = (rec.tTo - rec.tFrom) * static_cast<std::int64_t>(r.nByteRate);
            rec.nSize = static_cast<std::uint32_t>(std::min<std::int64_t>(std::max<std::int64_t>(n, 1024), 0x7FFFFFFF));
        }
        if (rec.nShortBy >= rec.nSize) return Why(pstrWhy, "short-by must be less than the recording's size");
        if (!bNumbered) rec.nNumber = m_nNextNumber++;
        r.recordings.push_back(rec);
        return true;
    }

    bool RecorderKey(const std::string& key, const std::string& value, std::string* pstrWhy) {
        Recorder& r = m_config.recorders.back();
        long long n = 0;
        bool b = false;
        if (key.rfind("error.", 0) == 0) return ErrorKey(key, value, &r.errors, pstrWhy);
        if (key == "channels") {
            if (!r.recordings.empty()) return Why(pstrWhy, "channels must come before the recordings");
            if (!Channels(value, &r.channels)) return Why(pstrWhy, "channels are a list like 33-36 or 1,2,5");
            return true;
        }
        if (key == "account") {
            std::vector<std::string> w = Words(value);
            if (w.size() < 2 || w.size() > 3) return Why(pstrWhy, "account = USER PASSWORD [locked|blacklisted]");
            Account a{w[0], w[1], AccountState::Usable};
            if (w.size() == 3) {
                if (w[2] == "locked") a.state = AccountState::Locked;
                else if (w[2] == "blacklisted") a.state = AccountState::Blacklisted;
                else return Why(pstrWhy, "\"" + w[2] + "\" is no account state (locked, blacklisted)");
            }
            for (const Account& other : r.accounts)
                if (other.strUser == a.strUser) return Why(pstrWhy, "account " + a.strUser + " is given twice");
            r.accounts.push_back(a);
            return true;
        }
        if (key == "recording" || key == "series") {
            if (r.channels.empty()) r.channels = {1};
            std::vector<std::string> w = Words(value);
            Recording rec;
            long long nChannel = 0;
            const std::size_t nFixed = key == "recording" ? 3 : 4;
            if (w.size() < nFixed || !Count(w[0], 0, 4096, &nChannel) || !Time(w[1], &rec.tFrom))
                return Why(pstrWhy, key == "recording" ? "recording = CHANNEL FROM TO [options] (times as "
                                                         "2024-05-02T08:00:00)"
                                                       : "series = CHANNEL FROM COUNT SECONDS [options]");
            rec.nChannel = static_cast<int>(nChannel);
            long long nCount = 1, nSeconds = 0;
            if (key == "recording") {
                if (!Time(w[2], &rec.tTo)) return Why(pstrWhy, "\"" + w[2] + "\" is no time like 2024-05-02T08:00:00");
            } else if (!Count(w[2], 1, 1000, &nCount) || !Count(w[3], 1, 86400, &nSeconds)) {
                return Why(pstrWhy, "series = CHANNEL FROM COUNT SECONDS: COUNT 1 to 1000, SECONDS 1 to 86400");
            }
            bool bSized = false;
            bool bNumbered = false;
            for (std::size_t i = nFixed; i < w.size(); ++i) {
                if (key == "series" && w[i].rfind("number=", 0) == 0)
                    return Why(pstrWhy, "a series is numbered by the recorder (first-file-number)");
                bNumbered = bNumbered || w[i].rfind("number=", 0) == 0;
                if (!RecordingOption(w[i], &rec, &bSized, pstrWhy)) return false;
            }
            if (key == "recording") return AddRecording(r, rec, bSized, bNumbered, pstrWhy);
            const std::int64_t tStart = rec.tFrom;
            for (long long i = 0; i < nCount; ++i) {
                rec.tFrom = tStart + i * nSeconds;
                rec.tTo = rec.tFrom + nSeconds;
                if (!AddRecording(r, rec, bSized, false, pstrWhy)) return false;
            }
            return true;
        }
        if (key == "first-file-number" && Integer(value, &n)) return m_nNextNumber = static_cast<std::int32_t>(n), true;
        if (key == "login-delay-ms" && Count(value, 0, 600000, &n)) return r.nLoginDelayMs = n, true;
        if (key == "unreachable" && YesNo(value, &r.bUnreachable)) return true;
        if (key == "page-size" && Count(value, 0, 100000, &n)) return r.nPageSize = n, true;
        if (key == "order") {
            if (value == "newest-first") return r.bNewestFirst = true, true;
            if (value == "oldest-first") return r.bNewestFirst = false, true;
            return Why(pstrWhy, "order is oldest-first or newest-first");
        }
        if (key == "empty-span") {
            if (value == "refuse") return r.bRefuseEmptySpan = true, true;
            if (value == "empty") return r.bRefuseEmptySpan = false, true;
            return Why(pstrWhy, "empty-span is refuse or empty");
        }
        if (key == "answer-delay-ms" && Count(value, 0, 600000, &n)) return r.nAnswerDelayMs = n, true;
        if (key == "seek-delay-ms" && Count(value, 0, 600000, &n)) return r.nSeekDelayMs = n, true;
        if (key == "download-rate" && Count(value, 1, 0x7FFFFFFFL, &n))
            return r.nDownloadRate = static_cast<std::uint32_t>(n), true;
        if (key == "download-block" && Count(value, 1, 16 << 20, &n))
            return r.nDownloadBlock = static_cast<std::uint32_t>(n), true;
        if (key == "byte-rate" && Count(value, 1, 0x7FFFFFFFL, &n)) {
            if (!r.recordings.empty()) return Why(pstrWhy, "byte-rate must come before the recordings");
            return r.nByteRate = static_cast<std::uint32_t>(n), true;
        }
        if (key == "download-short-by" && Count(value, 1, 0x7FFFFFFFL, &n)) {
            m_pendingShortBy[m_config.recorders.size() - 1] = static_cast<std::uint32_t>(n);
            return true;
        }
        if (key == "ptz" && YesNo(value, &b)) return r.bPtz = b, true;
        if (key == "talk" && YesNo(value, &b)) return r.bTalk = b, true;
        if (key == "max-logins" && Count(value, 0, 100000, &n)) return r.nMaxLogins = n, true;
        return Unknown(key, value, "[recorder]", pstrWhy);
    }

    bool Unknown(const std::string& key, const std::string& value, const char* pszSection, std::string* pstrWhy) {
        return Why(pstrWhy, "\"" + key + " = " + value + "\" is not a setting of " + pszSection +
                                " (unknown key or a value out of range)");
    }

    bool Finish(std::string* pstrWhy) {
        // download-short-by applies to every recording of its recorder that
        // has no short-by of its own.
        for (auto& [i, nShortBy] : m_pendingShortBy) {
            for (Recording& rec : m_config.recorders[i].recordings) {
                if (rec.nShortBy != 0) continue;
                if (nShortBy >= rec.nSize)
                    return Why(pstrWhy, "download-short-by of recorder " + m_config.recorders[i].strAddress +
                                            " is not less than the size of recording " + std::to_string(rec.nNumber));
                rec.nShortBy = nShortBy;
            }
        }
        for (Recorder& r : m_config.recorders) {
            if (r.channels.empty()) r.channels = {1};
            if (r.accounts.empty() && !r.bUnreachable)
                return Why(pstrWhy, "recorder " + r.strAddress + ":" + std::to_string(r.nPort) + " has no account");
        }
        return true;
    }

    std::string m_path;
    Config& m_config;
    Section m_section = Section::None;
    int m_nLine = 0;
    std::int32_t m_nNextNumber = 1;
    std::map<std::size_t, std::uint32_t> m_pendingShortBy;
};

}  // namespace

bool LoadConfig(const std::string& strPath, Config* pConfig, std::string* pstrError) {
    Config config;
    config.strPath = strPath;
    Parser parser(strPath, &config);
    if (!parser.Run(pstrError)) return false;
    // A relative release or hung file is taken beside the configuration file.
    for (std::string* pFile : {&config.strReleaseFile, &config.strHungFile}) {
        std::string& file = *pFile;
        if (!file.empty() && file[0] != '/' && file[0] != '\\' && !(file.size() > 1 && file[1] == ':')) {
            std::size_t slash = strPath.find_last_of("/\\");
            if (slash != std::string::npos) file = strPath.substr(0, slash + 1) + file;
        }
    }
    *pConfig = std::move(config);
    return true;
}

}  // namespace fd
