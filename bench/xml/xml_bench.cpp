// XML document benchmark: our class against pugixml and tinyxml2, side by side
// in one run, every parser in the same memory state.
//
// Each measurement runs in a child process of its own, forked from a parent
// that has done nothing but generate the input. So no parser ever pays for
// memory that another one freed (after a large free the C library may return
// pages to the system, and whoever allocates next takes the page faults), and
// the variants are interleaved round by round so that the machine's load hits
// them alike. Memory states, reported separately:
//   - warm: the parser re-parses into its own document of the previous parse
//     (two untimed parses first); the median of the timed parses of a round.
//     The child sets the allocator to keep freed memory (no trimming, no
//     mappings below 32 MiB), the same for every parser, so that a re-parse
//     reuses the memory of the last one: each peer at its best;
//   - cold: the first parse into a new document in a fresh process, its
//     allocations and page faults included;
//   - warm on the default heap: as warm, with the allocator left as it is,
//     where a parser that frees and reallocates its tree may find its memory
//     returned to the system and fault it in again (shown for reference).
// Page faults per parse are counted and printed beside the times, so the
// memory state of every figure can be seen.
//
// Parse peers:
//   - in place (the text is parsed where it lies): our ParseDocument of the
//     text the document holds; pugixml load_buffer_inplace with parse_minimal
//     (elements and attributes only, no entity or line-end work: the
//     like-for-like peer, since our parse decodes nothing either) and with its
//     defaults beside it. The in-place buffer is refilled outside the timing;
//   - copying: our SetText (copy + parse); pugixml load_buffer with
//     parse_minimal and with its defaults; tinyxml2 Parse.
// Small list: the plug-in's own file-list text of 40 records (6.5 KB), each
// parse in a new document (a new CXmlDocument with SetText, a new pugixml
// document with load_buffer; both copy the text), so that what a document
// costs before it parses (its allocations) counts; 200 documents per timed
// run, the time given per document.
// Build: N children with a text value under one parent, then the text taken
// out (tinyxml2: XMLPrinter); the time per child must stay flat with N.
// Command document: the media-server command the relay builds (15 elements,
// 507 bytes), each in a new document, built and taken out, 200 documents per
// timed run, the time given per document.
//
// Times are the CPU time of the measuring process (user and system, page
// faults included), so that other work on a shared machine counts as little
// as it can; wall times are printed beside them. The summary gives, per
// variant, the median over the rounds of the per-round median time, and the
// ratios to the peers computed round by round (same round, same load) and
// then taken as their median.
//
// Usage: xml_bench [--rounds=R] [--reps=K] [--mb=M] [--only=SUBSTRING] [--plain]
//   --plain: our parse with the portable scanner, not the SSE2 one
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "xml/xml_document.h"

namespace {

const char kHeader[] = "<?xml version=\"1.0\"  encoding=\"GB2312\"?>\r\n";

// The large benchmark document: records until the text reaches nTarget bytes.
std::string MakeDocument(size_t nTarget) {
    std::string s;
    s.reserve(nTarget + 1024);
    s += kHeader;
    s += "<Records>\r\n";
    uint32_t x = 2463534242u;
    for (int n = 0; s.size() < nTarget; ++n) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const std::string id = std::to_string(n);
        s += "<Record FilePath=\"" + id + "\" Channel=\"" + std::to_string(n % 16) + "\" Type=\"" +
             std::to_string(x % 3) + "\">\r\n";
        s += "<FileName>ch" + std::to_string(n % 16) + "_20080908_" + std::to_string(x % 1000000) + ".rec</FileName>\r\n";
        s += "<StartTime>2008-9-8 07:05:09</StartTime>\r\n";
        s += "<EndTime>2008-9-8 08:05:09</EndTime>\r\n";
        s += "<FileSize>" + std::to_string(x) + "</FileSize>\r\n";
        // GBK text with an entity: front door & back door
        s += "<Note>\xC7\xB0\xC3\xC5 &amp; \xBA\xF3\xC3\xC5, camera " + std::to_string(x % 7) + "</Note>\r\n";
        if (n % 50 == 0) s += "<!-- checkpoint " + id + " -->\r\n";
        s += "</Record>\r\n";
    }
    s += "</Records>\r\n";
    return s;
}

// A day's file list as the plug-in's device road writes it: nRecords
// recordings of about 36 minutes each from midnight on, each a few hundred MB.
std::string MakeFileList(int nRecords) {
    std::string s = "<?xml version=\"1.0\"  encoding=\"GB2312\"?>\r\n<Records>\r\n";
    char line[128];
    uint32_t x = 88172645u;
    for (int n = 0; n < nRecords; ++n) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const int nStart = n * 2160, nEnd = nStart + 2159;  // seconds of the day
        s += "<Record>\r\n";
        std::snprintf(line, sizeof line, "<FilePath>%d</FilePath>\r\n", 1000 + n);
        s += line;
        std::snprintf(line, sizeof line, "<FileLen>%d</FileLen>\r\n", int(200000000 + x % 400000000));
        s += line;
        std::snprintf(line, sizeof line, "<StartTime>2008-09-08 %02d:%02d:%02d</StartTime>\r\n", nStart / 3600,
                      nStart / 60 % 60, nStart % 60);
        s += line;
        std::snprintf(line, sizeof line, "<EndTime>2008-09-08 %02d:%02d:%02d</EndTime>\r\n", nEnd / 3600, nEnd / 60 % 60,
                      nEnd % 60);
        s += line;
        s += "</Record>\r\n";
    }
    s += "</Records>";
    return s;
}

template <class T>
inline void KeepValue(const T& v) {
    asm volatile("" : : "r,m"(v) : "memory");
}

// CPU time of this (single-threaded) process, user and system: on a machine
// shared with other work it counts only the time the parse actually ran.
double CpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

long MinorFaults() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

// One measured piece of work in a child process. Prepare runs untimed before
// every timed call (refilling an in-place buffer); Run is the work.
struct Work {
    std::function<void()> prepare;
    std::function<bool()> run;
};

struct Variant {
    std::string name;   // shown in the table
    std::string group;  // "inplace", "copy", "build/N"
    bool bCold;         // first parse in a new process, or warm re-parse
    bool bDefaultHeap;  // the C library's allocator left at its defaults
    double dUnits;      // bytes parsed or children built per run
    std::function<Work()> make;  // called in the child
};

struct Sample {
    double ns = 0;      // median CPU time of the round
    double wallNs = 0;  // median wall time of the round
    double faults = 0;  // minor page faults per timed run
    bool ok = false;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs one variant in a fresh child and reads its sample back over a pipe.
Sample Measure(const Variant& v, int nReps) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (!v.bDefaultHeap) {
            // Freed memory stays in the process for the next parse, for
            // every parser alike: no trimming, no fresh mappings below the
            // largest threshold the allocator takes.
            mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
            mallopt(M_TRIM_THRESHOLD, 1 << 30);
        }
        Sample s;
        Work w = v.make();
        std::vector<double> times, walls;
        long nFaults = 0;
        const int nWarm = v.bCold ? 0 : 2;
        const int nTimed = v.bCold ? 1 : nReps;
        s.ok = true;
        for (int k = 0; k < nWarm + nTimed; ++k) {
            if (w.prepare) w.prepare();
            const long f0 = MinorFaults();
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = CpuNs();
            const bool ok = w.run();
            const double c1 = CpuNs();
            const auto t1 = std::chrono::steady_clock::now();
            const long f1 = MinorFaults();
            s.ok = s.ok && ok;
            if (k >= nWarm) {
                times.push_back(c1 - c0);
                walls.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
                nFaults += f1 - f0;
            }
        }
        s.ns = Median(times);
        s.wallNs = Median(walls);
        s.faults = double(nFaults) / nTimed;
        if (write(fds[1], &s, sizeof s) != sizeof s) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    Sample s;
    if (read(fds[0], &s, sizeof s) != sizeof s) s.ok = false;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) s.ok = false;
    return s;
}

std::vector<std::string> Values(size_t n) {
    std::vector<std::string> v;
    for (size_t k = 0; k < n; ++k) v.push_back("2008-9-8 07:05:09 #" + std::to_string(k));
    return v;
}

// The elements of the media-server command under CommandInfo, with the
// example values.
const char* const kCommandInfo[][2] = {
    {"ClientIP", "192.0.2.20"}, {"ClientPort", "3456"},  {"DvrIP", "192.0.2.10"},       {"DvrChannel", "0"},
    {"DvrPort", "5000"},        {"ChannelType", "0"},    {"SendMode", "0"},             {"DvrUserName", "viewer"},
    {"DvrPassWord", ""},        {"DevSmallType", "1"},   {"ChannelTypeName", "ZAROZOroZadere"}};
// Command documents built per timed run.
constexpr int kCommandDocsPerRun = 200;

// Documents made and parsed per timed run of the small-list case.
constexpr int kListDocsPerRun = 200;
// Records of the small list: a day's recordings of a channel.
constexpr int kListRecords = 40;

std::vector<Variant> Variants(const std::string& text, const std::string& list) {
    const double nBytes = double(text.size());
    std::vector<Variant> out;

    // The small list: each parse in a new document, as the plug-in does it,
    // so that making the document (its allocations, its record store or
    // pages) counts beside the parse. Both copy the text.
    out.push_back({"CXmlDocument new + SetText", "list", false, false, double(kListDocsPerRun), [&list] {
                       return Work{nullptr, [&list] {
                                       bool ok = true;
                                       for (int k = 0; k < kListDocsPerRun; ++k) {
                                           CXmlDocument doc;
                                           ok = doc.SetText(list.c_str()) && ok;
                                           KeepValue(doc.NextFree());
                                       }
                                       return ok;
                                   }};
                   }});
    out.push_back({"pugixml new + load_buffer parse_minimal", "list", false, false, double(kListDocsPerRun), [&list] {
                       return Work{nullptr, [&list] {
                                       bool ok = true;
                                       for (int k = 0; k < kListDocsPerRun; ++k) {
                                           pugi::xml_document doc;
                                           ok = bool(doc.load_buffer(list.data(), list.size(), pugi::parse_minimal)) && ok;
                                           KeepValue(doc.first_child().internal_object());
                                       }
                                       return ok;
                                   }};
                   }});
    out.push_back({"pugixml new + load_buffer default", "list", false, false, double(kListDocsPerRun), [&list] {
                       return Work{nullptr, [&list] {
                                       bool ok = true;
                                       for (int k = 0; k < kListDocsPerRun; ++k) {
                                           pugi::xml_document doc;
                                           ok = bool(doc.load_buffer(list.data(), list.size())) && ok;
                                           KeepValue(doc.first_child().internal_object());
                                       }
                                       return ok;
                                   }};
                   }});

    // Parses. Each variant exists warm and cold.
    struct Parse {
        const char* name;
        const char* group;
        std::function<Work()> make;
    };
    const Parse parses[] = {
        {"CXmlDocument ParseDocument", "inplace",
         [&text] {
             auto doc = std::make_shared<CXmlDocument>();
             doc->SetText(text.c_str());  // the text is in; the store was sized by that parse
             return Work{nullptr, [doc] { return doc->ParseDocument(); }};
         }},
        {"pugixml inplace parse_minimal", "inplace",
         [&text] {
             auto doc = std::make_shared<pugi::xml_document>();
             auto buf = std::make_shared<std::vector<char>>(text.size());
             return Work{[buf, &text] { std::memcpy(buf->data(), text.data(), text.size()); },
                         [doc, buf] { return bool(doc->load_buffer_inplace(buf->data(), buf->size(), pugi::parse_minimal)); }};
         }},
        {"pugixml inplace default", "inplace",
         [&text] {
             auto doc = std::make_shared<pugi::xml_document>();
             auto buf = std::make_shared<std::vector<char>>(text.size());
             return Work{[buf, &text] { std::memcpy(buf->data(), text.data(), text.size()); },
                         [doc, buf] { return bool(doc->load_buffer_inplace(buf->data(), buf->size())); }};
         }},
        {"CXmlDocument SetText", "copy",
         [&text] {
             auto doc = std::make_shared<CXmlDocument>();
             return Work{nullptr, [doc, &text] { return doc->SetText(text.c_str()); }};
         }},
        {"pugixml load_buffer parse_minimal", "copy",
         [&text] {
             auto doc = std::make_shared<pugi::xml_document>();
             return Work{nullptr, [doc, &text] { return bool(doc->load_buffer(text.data(), text.size(), pugi::parse_minimal)); }};
         }},
        {"pugixml load_buffer default", "copy",
         [&text] {
             auto doc = std::make_shared<pugi::xml_document>();
             return Work{nullptr, [doc, &text] { return bool(doc->load_buffer(text.data(), text.size())); }};
         }},
        {"tinyxml2 Parse", "copy",
         [&text] {
             auto doc = std::make_shared<tinyxml2::XMLDocument>();
             return Work{nullptr, [doc, &text] { return doc->Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS; }};
         }},
    };
    for (int state = 0; state < 3; ++state)  // warm, cold, warm on the default heap
        for (const Parse& p : parses) {
            // A cold ParseDocument cannot be had: the text only gets into a
            // new document through SetText, which is measured cold instead.
            if (state == 1 && std::strcmp(p.name, "CXmlDocument ParseDocument") == 0) continue;
            out.push_back({p.name, p.group, state == 1, state == 2, nBytes, p.make});
        }

    out.push_back({"CXmlDocument build", "build/command", false, false, double(kCommandDocsPerRun), [] {
                       return Work{nullptr, [] {
                                       size_t nTotal = 0;
                                       for (int k = 0; k < kCommandDocsPerRun; ++k) {
                                           CXmlDocument doc;
                                           doc.SetText(kHeader);
                                           doc.AddElement("Command");
                                           doc.AddChildElement("CommandType", "1000");
                                           doc.AddChildElement("CommandInfo");
                                           doc.EnterElement();
                                           for (const auto& e : kCommandInfo) doc.AddChildElement(e[0], e[1]);
                                           doc.LeaveElement();
                                           doc.AddChildElement("CommandTime", "2008-9-8 07:05:09");
                                           const std::string text = doc.GetText();
                                           KeepValue(text.data());
                                           nTotal += text.size();
                                       }
                                       return nTotal == 507u * kCommandDocsPerRun;
                                   }};
                   }});
    out.push_back({"tinyxml2 build", "build/command", false, false, double(kCommandDocsPerRun), [] {
                       return Work{nullptr, [] {
                                       bool ok = true;
                                       for (int k = 0; k < kCommandDocsPerRun; ++k) {
                                           tinyxml2::XMLDocument doc;
                                           doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\"  encoding=\"GB2312\""));
                                           tinyxml2::XMLElement* command = doc.NewElement("Command");
                                           doc.InsertEndChild(command);
                                           auto add = [&doc](tinyxml2::XMLElement* parent, const char* name, const char* value) {
                                               tinyxml2::XMLElement* e = doc.NewElement(name);
                                               if (*value) e->SetText(value);
                                               parent->InsertEndChild(e);
                                               return e;
                                           };
                                           add(command, "CommandType", "1000");
                                           tinyxml2::XMLElement* info = add(command, "CommandInfo", "");
                                           for (const auto& e : kCommandInfo) add(info, e[0], e[1]);
                                           add(command, "CommandTime", "2008-9-8 07:05:09");
                                           tinyxml2::XMLPrinter printer;
                                           doc.Print(&printer);
                                           KeepValue(printer.CStr());
                                           ok = ok && printer.CStrSize() > 0;
                                       }
                                       return ok;
                                   }};
                   }});
    for (int n : {10000, 40000, 160000}) {
        const std::string group = "build/" + std::to_string(n);
        out.push_back({"CXmlDocument build", group, false, false, double(n), [n] {
                           auto values = std::make_shared<std::vector<std::string>>(Values(size_t(n)));
                           return Work{nullptr, [values] {
                                           CXmlDocument doc;
                                           doc.SetText(kHeader);
                                           doc.AddElement("Records");
                                           for (const std::string& v : *values) doc.AddChildElement("Record", v.c_str());
                                           const std::string text = doc.GetText();
                                           KeepValue(text.data());
                                           return text.size() > 0;
                                       }};
                       }});
        out.push_back({"tinyxml2 build", group, false, false, double(n), [n] {
                           auto values = std::make_shared<std::vector<std::string>>(Values(size_t(n)));
                           return Work{nullptr, [values] {
                                           tinyxml2::XMLDocument doc;
                                           doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\"  encoding=\"GB2312\""));
                                           tinyxml2::XMLElement* root = doc.NewElement("Records");
                                           doc.InsertEndChild(root);
                                           for (const std::string& v : *values) {
                                               tinyxml2::XMLElement* e = doc.NewElement("Record");
                                               e->SetText(v.c_str());
                                               root->InsertEndChild(e);
                                           }
                                           tinyxml2::XMLPrinter printer;
                                           doc.Print(&printer);
                                           KeepValue(printer.CStr());
                                           return printer.CStrSize() > 0;
                                       }};
                       }});
    }
    return out;
}

bool IsBuild(const Variant& v) { return v.group.rfind("build/", 0) == 0; }
bool IsList(const Variant& v) { return v.group == "list"; }

std::string Key(const Variant& v) {
    if (IsBuild(v)) return v.name + " N=" + v.group.substr(6);
    if (IsList(v)) return v.name + " (list)";
    return v.name + (v.bCold ? " (cold)" : v.bDefaultHeap ? " (default heap)" : "");
}

}  // namespace

int main(int argc, char** argv) {
    int nRounds = 11, nReps = 5;
    double dMB = 20;
    std::string strOnly;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--rounds=", 0) == 0)
            nRounds = std::atoi(a.c_str() + 9);
        else if (a.rfind("--reps=", 0) == 0)
            nReps = std::atoi(a.c_str() + 7);
        else if (a.rfind("--mb=", 0) == 0)
            dMB = std::atof(a.c_str() + 5);
        else if (a.rfind("--only=", 0) == 0)
            strOnly = a.substr(7);
        else if (a == "--plain")
            CXmlDocument::ForcePlainScanner(true);
        else {
            std::fprintf(stderr, "usage: %s [--rounds=R] [--reps=K] [--mb=M] [--only=SUBSTRING] [--plain]\n", argv[0]);
            return 1;
        }
    }
    if (nRounds < 1 || nReps < 1) return 1;

    const std::string text = MakeDocument(size_t(dMB * 1e6));
    const std::string list = MakeFileList(kListRecords);
    std::vector<Variant> variants;
    for (Variant& v : Variants(text, list))
        if (strOnly.empty() || Key(v).find(strOnly) != std::string::npos || v.group.find(strOnly) != std::string::npos)
            variants.push_back(std::move(v));

    std::map<std::string, std::vector<Sample>> samples;  // per round
    for (int r = 0; r < nRounds; ++r) {
        // Rotate the order each round so no variant always runs first.
        for (size_t k = 0; k < variants.size(); ++k) {
            const Variant& v = variants[(k + size_t(r)) % variants.size()];
            Sample s = Measure(v, nReps);
            if (!s.ok) {
                std::fprintf(stderr, "%s failed\n", Key(v).c_str());
                return 1;
            }
            samples[Key(v)].push_back(s);
        }
        std::fprintf(stderr, "round %d of %d done\n", r + 1, nRounds);
    }

    auto medianOf = [&](const std::string& key, double Sample::*field) {
        std::vector<double> v;
        for (const Sample& s : samples[key]) v.push_back(s.*field);
        return Median(v);
    };
    // Round-by-round ratio peer time / our time, then its median.
    auto ratio = [&](const std::string& ours, const std::string& peer) {
        const auto& a = samples[ours];
        const auto& b = samples[peer];
        std::vector<double> v;
        for (size_t r = 0; r < a.size() && r < b.size(); ++r) v.push_back(b[r].ns / a[r].ns);
        return Median(v);
    };
    auto has = [&](const std::string& key) { return samples.count(key) && !samples[key].empty(); };

    std::printf("XML benchmark: %d rounds, %d timed runs per warm sample, each sample in a fresh process\n", nRounds, nReps);
    std::printf("Our scanner: %s\n", CXmlDocument::ActiveScanner() == CXmlDocument::Scanner::Sse2 ? "SSE2" : "portable");
    std::printf("Document: %.2f MB (MB = 10^6 bytes)\n\n", double(text.size()) / 1e6);
    const char* const kStates[] = {"warm (re-parse into the parser's own document)",
                                   "cold (first parse into a new document in a new process)",
                                   "warm on the C library's default heap (freed memory may go back to the system)"};
    for (int state = 0; state < 3; ++state) {
        const bool bCold = state == 1, bDefaultHeap = state == 2;
        std::printf("Parse, %s\n", kStates[state]);
        std::printf("  %-36s %9s %9s %9s %10s\n", "", "CPU ms", "MB/s", "wall ms", "faults");
        for (const Variant& v : variants) {
            if (v.bCold != bCold || v.bDefaultHeap != bDefaultHeap || IsBuild(v) || IsList(v)) continue;
            const std::string k = Key(v);
            const double ms = medianOf(k, &Sample::ns) / 1e6;
            std::printf("  %-36s %9.2f %9.1f %9.2f %10.0f\n", v.name.c_str(), ms, v.dUnits / 1e6 / (ms / 1e3),
                        medianOf(k, &Sample::wallNs) / 1e6, medianOf(k, &Sample::faults));
        }
        const char* suffix = bCold ? " (cold)" : bDefaultHeap ? " (default heap)" : "";
        const struct {
            const char* ours;
            const char* peer;
        } pairs[] = {{"CXmlDocument ParseDocument", "pugixml inplace parse_minimal"},
                     {"CXmlDocument ParseDocument", "pugixml inplace default"},
                     {"CXmlDocument SetText", "pugixml load_buffer parse_minimal"},
                     {"CXmlDocument SetText", "pugixml load_buffer default"},
                     {"CXmlDocument SetText", "tinyxml2 Parse"},
                     {"CXmlDocument SetText", "pugixml inplace parse_minimal"}};
        for (const auto& p : pairs) {
            const std::string a = std::string(p.ours) + suffix, b = std::string(p.peer) + suffix;
            if (has(a) && has(b))
                std::printf("  ratio %-28s / %-36s %5.2f\n", p.ours, p.peer, ratio(a, b));
        }
        std::printf("\n");
    }
    if (has("CXmlDocument new + SetText (list)")) {
        std::printf("New document per parse, a day's file list: %d records, %zu bytes, %d documents per timed run (warm)\n",
                    kListRecords, list.size(), kListDocsPerRun);
        std::printf("  %-42s %9s %9s %10s\n", "", "CPU us", "MB/s", "faults");
        for (const Variant& v : variants) {
            if (!IsList(v)) continue;
            const std::string k = Key(v);
            const double us = medianOf(k, &Sample::ns) / 1e3 / kListDocsPerRun;
            std::printf("  %-42s %9.2f %9.1f %10.0f\n", v.name.c_str(), us, double(list.size()) / us,
                        medianOf(k, &Sample::faults));
        }
        for (const char* peer : {"pugixml new + load_buffer parse_minimal", "pugixml new + load_buffer default"}) {
            const std::string b = std::string(peer) + " (list)";
            if (has(b))
                std::printf("  ratio %-28s / %-40s %5.2f\n", "CXmlDocument new + SetText", peer,
                            ratio("CXmlDocument new + SetText (list)", b));
        }
        std::printf("\n");
    }
    std::printf("Build N children under one parent + serialise (warm)\n");
    for (int n : {10000, 40000, 160000}) {
        const std::string a = "CXmlDocument build N=" + std::to_string(n), b = "tinyxml2 build N=" + std::to_string(n);
        if (!has(a) || !has(b)) continue;
        const double ours = medianOf(a, &Sample::ns), tiny = medianOf(b, &Sample::ns);
        std::printf("  N=%-7d CXmlDocument %8.3f ms (%5.0f ns/child)  tinyxml2 %8.3f ms (%5.0f ns/child)  ratio %5.2f\n", n,
                    ours / 1e6, ours / n, tiny / 1e6, tiny / n, ratio(a, b));
    }
    if (has("CXmlDocument build N=command") && has("tinyxml2 build N=command")) {
        const double ours = medianOf("CXmlDocument build N=command", &Sample::ns) / kCommandDocsPerRun;
        const double tiny = medianOf("tinyxml2 build N=command", &Sample::ns) / kCommandDocsPerRun;
        std::printf("Build the media-server command (15 elements, 507 bytes) + serialise, a new document each, %d per timed run (warm)\n",
                    kCommandDocsPerRun);
        std::printf("  CXmlDocument %8.2f us/document  tinyxml2 %8.2f us/document  ratio %5.2f\n", ours / 1e3, tiny / 1e3,
                    ratio("CXmlDocument build N=command", "tinyxml2 build N=command"));
    }
    return 0;
}
