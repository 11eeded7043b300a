// XML document benchmark: our class against RapidXML, pugixml and tinyxml2,
// side by side in one process, on the native build and on the 32-bit Windows
// build (run under Wine), where only RapidXML (header only) builds beside us.
//
// Every variant does its work on the same documents, made once before the
// first round. The variants run round-robin: each round runs every variant
// once (one untimed run, then --reps timed runs, their median), in an order
// that rotates from round to round, so that a change of the machine's speed
// falls on all of them alike; the summary gives the median over the rounds of
// the per-round ratio peer time / our time (same round, same load), with the
// range of those ratios. Each variant keeps its own document from round to
// round (a re-parse goes into the parser's own document), except where the
// case makes a new document per parse on purpose (the small list, the
// command). On Linux the allocator is set at the start to keep freed memory
// (no trimming, no fresh mappings below 32 MiB), for every parser alike, so
// that a parser that frees and rebuilds its tree is not made to fault its
// memory in again; the page faults of each variant are printed. Windows's
// heap is left as it is: it is the target's (Wine counts no page faults; the
// Linux process it runs in does, and those are printed).
//
// After every round the result of each variant is checked: the number of
// elements in its tree (walked from the root, not taken from a counter) must
// be what the document holds, so no peer can skip work unnoticed.
//
// Cases (group names for --only):
//   parse   the 20 MB file list, parsed where it lies: our ParseDocument of
//           the text the document holds; RapidXML parse_non_destructive (the
//           like-for-like peer: it changes and decodes nothing, as ours);
//           pugixml load_buffer_inplace with parse_minimal (its buffer
//           refilled untimed), tinyxml2 Parse (it copies). Ours also with the
//           portable scanner.
//   list    the plug-in's own file-list text of 40 records (6.5 KB), each
//           parse in a new document, 200 documents per timed run: a new
//           CXmlDocument with SetText; a new RapidXML document parsing a new
//           copy of the text; a new pugixml document with load_buffer
//           (copies) and parse_minimal; a new tinyxml2 document with Parse.
//   build   N children with a text value under one parent, then the text
//           taken out: our GetText; RapidXML's print (no indenting) into a
//           buffer; tinyxml2's XMLPrinter.
//   command the media-server command the relay builds (15 elements, 507
//           bytes), each in a new document, built and taken out, 200
//           documents per timed run.
//   chain   the 100,000-deep chain of unended elements (ours alone; it must
//           stay far below 100 ms).
//
// Times are wall-clock times of the timed runs (steady clock); pin the
// process to one CPU (scripts/bench.sh does) and note the machine's load,
// which is printed with every round.
//
// Usage: xml_bench [--rounds=R] [--reps=K] [--mb=M] [--only=GROUP,...] [--variant=SUBSTRING]
//                  [--ratios-out=FILE]
//   --variant: only the variants whose name holds SUBSTRING (for a profiler)
//   --ratios-out: the ratios (median, lowest, highest) as a table for
//     scripts/plot-xml-bench.sh, with the build and the load in its head
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <malloc.h>
#include <sys/resource.h>
#elif defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#endif

#include <rapidxml.hpp>
#include <rapidxml_print.hpp>
#ifdef QOR_BENCH_PUGIXML
#include <pugixml.hpp>
#endif
#ifdef QOR_BENCH_TINYXML2
#include <tinyxml2.h>
#endif

#include "xml/xml_document.h"

namespace {

const char kHeader[] = "<?xml version=\"1.0\"  encoding=\"GB2312\"?>\r\n";

// The large benchmark document: records until the text reaches nTarget bytes.
// Also counts the elements it writes.
std::string MakeDocument(size_t nTarget, size_t* pElements) {
    std::string s;
    s.reserve(nTarget + 1024);
    s += kHeader;
    s += "<Records>\r\n";
    size_t nElements = 1;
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
        nElements += 6;
    }
    s += "</Records>\r\n";
    *pElements = nElements;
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

double NowNs() {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long MinorFaults() {
#if defined(__linux__)
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
#elif defined(_WIN32)
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc) && pmc.PageFaultCount) return long(pmc.PageFaultCount);
    // Wine counts none; the Linux process it runs in does (the 10th field
    // of its stat line, read through Wine's drive for the Unix root; its
    // number comes from scripts/bench.sh, since Wine's server opens the
    // files, and /proc/self would be the server's).
    static const char* const szPid = std::getenv("QOR_UNIX_PID");
    if (!szPid) return 0;
    const std::string strPath = std::string("Z:\\proc\\") + szPid + "\\stat";
    long nFaults = 0;
    if (FILE* f = std::fopen(strPath.c_str(), "r")) {
        char line[1024];
        if (std::fgets(line, sizeof line, f)) {
            const char* p = std::strrchr(line, ')');  // behind the program's name
            for (int nField = 2; p && nField < 10; ++nField) p = std::strchr(p + 1, ' ');
            if (p) nFaults = std::strtol(p + 1, nullptr, 10);
        }
        std::fclose(f);
    }
    return nFaults;
#else
    return 0;
#endif
}

// The machine's 1-minute load average, from Linux's /proc (under Wine through
// its drive for the Unix root); -1 when it cannot be read.
double LoadAverage() {
#if defined(__linux__)
    const char* szPath = "/proc/loadavg";
#else
    const char* szPath = "Z:\\proc\\loadavg";
#endif
    double d = -1;
    if (FILE* f = std::fopen(szPath, "r")) {
        if (std::fscanf(f, "%lf", &d) != 1) d = -1;
        std::fclose(f);
    }
    return d;
}

// ---------------------------------------------------------------------------
// Element counts, each walked through the parser's own tree.

size_t CountElements(const CXmlDocument& doc) {
    size_t n = 0;
    int32_t i = doc.Record(0).iFirstChild;
    while (i) {
        ++n;
        const XML_ELEMENT& e = doc.Record(i);
        if (e.iFirstChild) {
            i = e.iFirstChild;
            continue;
        }
        while (i && !doc.Record(i).iNextSibling) i = doc.Record(i).iParent;
        if (i) i = doc.Record(i).iNextSibling;
    }
    return n;
}

size_t CountElements(const rapidxml::xml_node<>* root) {
    size_t n = 0;
    const rapidxml::xml_node<>* x = root->first_node();
    while (x) {
        if (x->type() == rapidxml::node_element) ++n;
        if (const rapidxml::xml_node<>* c = x->first_node()) {
            x = c;
            continue;
        }
        while (x != root && !x->next_sibling()) x = x->parent();
        x = x == root ? nullptr : x->next_sibling();
    }
    return n;
}

#ifdef QOR_BENCH_PUGIXML
size_t CountElements(const pugi::xml_node& root) {
    size_t n = 0;
    pugi::xml_node x = root.first_child();
    while (x) {
        if (x.type() == pugi::node_element) ++n;
        if (pugi::xml_node c = x.first_child()) {
            x = c;
            continue;
        }
        while (x != root && !x.next_sibling()) x = x.parent();
        x = x == root ? pugi::xml_node() : x.next_sibling();
    }
    return n;
}
#endif

#ifdef QOR_BENCH_TINYXML2
size_t CountElements(const tinyxml2::XMLNode* root) {
    size_t n = 0;
    const tinyxml2::XMLNode* x = root->FirstChild();
    while (x) {
        if (x->ToElement()) ++n;
        if (const tinyxml2::XMLNode* c = x->FirstChild()) {
            x = c;
            continue;
        }
        while (x != root && !x->NextSibling()) x = x->Parent();
        x = x == root ? nullptr : x->NextSibling();
    }
    return n;
}
#endif

// ---------------------------------------------------------------------------
// Variants

// One measured piece of work. prepare runs untimed before every run; run is
// the work and returns false on a failure; elements walks the result of the
// last run and gives its element count (checked after every round).
struct Work {
    std::function<void()> prepare;
    std::function<bool()> run;
    std::function<size_t()> elements;
};

struct Variant {
    Variant(std::string n, std::string g, bool o, double u, size_t e, std::function<Work()> m)
        : name(std::move(n)), group(std::move(g)), bOurs(o), dUnits(u), nElements(e), make(std::move(m)) {}
    std::string name;
    std::string group;     // "parse", "list", "build/N", "command", "chain"
    bool bOurs;            // the reference of its group's ratios
    double dUnits;         // bytes parsed, documents or children per run
    size_t nElements;      // what elements() must give
    std::function<Work()> make;
    Work work;
    std::vector<double> ns;       // per round: the median of the timed runs
    std::vector<double> faults;   // per round: page faults per timed run
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One round of one variant: an untimed run, then nReps timed runs.
bool RunRound(Variant& v, int nReps) {
    std::vector<double> times;
    long nFaults = 0;
    for (int k = 0; k < 1 + nReps; ++k) {
        if (v.work.prepare) v.work.prepare();
        const long f0 = MinorFaults();
        const double t0 = NowNs();
        const bool ok = v.work.run();
        const double t1 = NowNs();
        const long f1 = MinorFaults();
        if (!ok) {
            std::fprintf(stderr, "%s: the run failed\n", v.name.c_str());
            return false;
        }
        if (k > 0) {
            times.push_back(t1 - t0);
            nFaults += f1 - f0;
        }
    }
    const size_t nGot = v.work.elements();
    if (nGot != v.nElements) {
        std::fprintf(stderr, "%s: %zu elements, expected %zu\n", v.name.c_str(), nGot, v.nElements);
        return false;
    }
    v.ns.push_back(Median(times));
    v.faults.push_back(double(nFaults) / nReps);
    return true;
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
constexpr size_t kCommandElements = 15;
constexpr size_t kCommandBytes = 507;
// Documents made per timed run of the list and command cases.
constexpr int kDocsPerRun = 200;
// Records of the small list: a day's recordings of a channel.
constexpr int kListRecords = 40;
constexpr size_t kListElements = 1 + 5 * kListRecords;
constexpr int kChainDepth = 100000;

using RapidDoc = rapidxml::xml_document<>;
constexpr int kRapidNonDestructive = rapidxml::parse_non_destructive;

// RapidXML's pool takes its blocks beyond the document's own 64 KB through
// these two functions: freed blocks are kept and handed out again, so that a
// re-parse after clear() reuses the memory of the last parse, as the other
// parsers' re-parses do (ours keeps its store, glibc keeps pugixml's pages
// under mallopt). Without it, on Windows's heap (and Wine's), every re-parse
// of the 20 MB document faulted its blocks in anew. Favours RapidXML.
struct RapidBlocks {
    struct Header {
        Header* pNext;
        size_t nSize;
        alignas(16) char data[1];
    };
    static Header*& FreeList() {
        static Header* p = nullptr;
        return p;
    }
    static void* Alloc(size_t n) {
        for (Header** pp = &FreeList(); *pp; pp = &(*pp)->pNext)
            if ((*pp)->nSize == n) {
                Header* h = *pp;
                *pp = h->pNext;
                return h->data;
            }
        auto* h = static_cast<Header*>(std::malloc(offsetof(Header, data) + n));
        if (!h) throw std::bad_alloc();
        h->nSize = n;
        return h->data;
    }
    static void Free(void* p) {
        auto* h = reinterpret_cast<Header*>(static_cast<char*>(p) - offsetof(Header, data));
        h->pNext = FreeList();
        FreeList() = h;
    }
};

// Builds the command document with RapidXML: the names and values are the
// caller's strings, which the nodes point to (RapidXML copies nothing unless
// asked), a declaration in front, printed without indenting.
char* RapidCommand(RapidDoc& doc, char* pOut) {
    rapidxml::xml_node<>* decl = doc.allocate_node(rapidxml::node_declaration);
    decl->append_attribute(doc.allocate_attribute("version", "1.0"));
    decl->append_attribute(doc.allocate_attribute("encoding", "GB2312"));
    doc.append_node(decl);
    rapidxml::xml_node<>* command = doc.allocate_node(rapidxml::node_element, "Command");
    doc.append_node(command);
    command->append_node(doc.allocate_node(rapidxml::node_element, "CommandType", "1000"));
    rapidxml::xml_node<>* info = doc.allocate_node(rapidxml::node_element, "CommandInfo");
    command->append_node(info);
    for (const auto& e : kCommandInfo) info->append_node(doc.allocate_node(rapidxml::node_element, e[0], e[1]));
    command->append_node(doc.allocate_node(rapidxml::node_element, "CommandTime", "2008-9-8 07:05:09"));
    return rapidxml::print(pOut, doc, rapidxml::print_no_indenting);
}

std::vector<Variant> Variants(const std::string& text, size_t nTextElements, const std::string& list,
                              const std::string& chain) {
    std::vector<Variant> out;
    const double nBytes = double(text.size());

    // ---- the 20 MB document, parsed where it lies
    out.push_back({"CXmlDocument ParseDocument", "parse", true, nBytes, nTextElements, [&text] {
                       auto doc = std::make_shared<CXmlDocument>();
                       doc->SetText(text.c_str());  // the text is in; the store was sized by that parse
                       return Work{nullptr, [doc] { return doc->ParseDocument(); },
                                   [doc] { return CountElements(*doc); }};
                   }});
    out.push_back({"CXmlDocument ParseDocument, portable scanner", "parse", false, nBytes, nTextElements, [&text] {
                       auto doc = std::make_shared<CXmlDocument>();
                       doc->SetText(text.c_str());
                       return Work{nullptr,
                                   [doc] {
                                       const bool bWas = CXmlDocument::ForcePlainScanner(true);
                                       const bool ok = doc->ParseDocument();
                                       CXmlDocument::ForcePlainScanner(bWas);
                                       return ok;
                                   },
                                   [doc] { return CountElements(*doc); }};
                   }});
    out.push_back({"RapidXML parse_non_destructive", "parse", false, nBytes, nTextElements, [&text] {
                       // The text in a buffer of its own (the parse reads the
                       // NUL behind it and changes nothing).
                       auto buf = std::make_shared<std::vector<char>>(text.c_str(), text.c_str() + text.size() + 1);
                       auto doc = std::make_shared<RapidDoc>();
                       doc->set_allocator(&RapidBlocks::Alloc, &RapidBlocks::Free);
                       // The last parse's nodes are freed untimed (clear
                       // gives the pool's blocks back), which favours it.
                       return Work{[doc] { doc->clear(); },
                                   [doc, buf] {
                                       doc->parse<kRapidNonDestructive>(buf->data());
                                       return doc->first_node() != nullptr;
                                   },
                                   [doc] { return CountElements(doc.get()); }};
                   }});
#ifdef QOR_BENCH_PUGIXML
    out.push_back({"pugixml load_buffer_inplace parse_minimal", "parse", false, nBytes, nTextElements, [&text] {
                       auto doc = std::make_shared<pugi::xml_document>();
                       auto buf = std::make_shared<std::vector<char>>(text.size());
                       return Work{[buf, &text] { std::memcpy(buf->data(), text.data(), text.size()); },
                                   [doc, buf] {
                                       return bool(doc->load_buffer_inplace(buf->data(), buf->size(), pugi::parse_minimal));
                                   },
                                   [doc] { return CountElements(*doc); }};
                   }});
#endif
#ifdef QOR_BENCH_TINYXML2
    out.push_back({"tinyxml2 Parse (copies)", "parse", false, nBytes, nTextElements, [&text] {
                       auto doc = std::make_shared<tinyxml2::XMLDocument>();
                       return Work{nullptr,
                                   [doc, &text] { return doc->Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS; },
                                   [doc] { return CountElements(doc.get()); }};
                   }});
#endif

    // ---- the small list, a new document for each parse; the last of each run
    // is kept for the count (and freed by the next run)
    const double nDocs = double(kDocsPerRun);
    out.push_back({"CXmlDocument new + SetText", "list", true, nDocs, kListElements, [&list] {
                       auto last = std::make_shared<std::unique_ptr<CXmlDocument>>();
                       return Work{nullptr,
                                   [&list, last] {
                                       bool ok = true;
                                       for (int k = 0; k < kDocsPerRun - 1; ++k) {
                                           CXmlDocument doc;
                                           ok = doc.SetText(list.c_str()) && ok;
                                           KeepValue(doc.NextFree());
                                       }
                                       *last = std::make_unique<CXmlDocument>();
                                       return (*last)->SetText(list.c_str()) && ok;
                                   },
                                   [last] { return CountElements(**last); }};
                   }});
    out.push_back({"RapidXML new + copy + parse_non_destructive", "list", false, nDocs, kListElements, [&list] {
                       struct Last {
                           std::unique_ptr<char[]> buf;
                           std::unique_ptr<RapidDoc> doc;
                       };
                       auto last = std::make_shared<Last>();
                       return Work{nullptr,
                                   [&list, last] {
                                       bool ok = true;
                                       const size_t n = list.size() + 1;
                                       for (int k = 0; k < kDocsPerRun - 1; ++k) {
                                           std::unique_ptr<char[]> buf(new char[n]);
                                           std::memcpy(buf.get(), list.c_str(), n);
                                           RapidDoc doc;
                                           doc.parse<kRapidNonDestructive>(buf.get());
                                           ok = doc.first_node() != nullptr && ok;
                                           KeepValue(doc.first_node());
                                       }
                                       last->buf.reset(new char[n]);
                                       std::memcpy(last->buf.get(), list.c_str(), n);
                                       last->doc = std::make_unique<RapidDoc>();
                                       last->doc->parse<kRapidNonDestructive>(last->buf.get());
                                       return ok;
                                   },
                                   [last] { return CountElements(last->doc.get()); }};
                   }});
#ifdef QOR_BENCH_PUGIXML
    out.push_back({"pugixml new + load_buffer parse_minimal", "list", false, nDocs, kListElements, [&list] {
                       auto last = std::make_shared<std::unique_ptr<pugi::xml_document>>();
                       return Work{nullptr,
                                   [&list, last] {
                                       bool ok = true;
                                       for (int k = 0; k < kDocsPerRun - 1; ++k) {
                                           pugi::xml_document doc;
                                           ok = bool(doc.load_buffer(list.data(), list.size(), pugi::parse_minimal)) && ok;
                                           KeepValue(doc.first_child().internal_object());
                                       }
                                       *last = std::make_unique<pugi::xml_document>();
                                       return bool((*last)->load_buffer(list.data(), list.size(), pugi::parse_minimal)) && ok;
                                   },
                                   [last] { return CountElements(**last); }};
                   }});
#endif
#ifdef QOR_BENCH_TINYXML2
    out.push_back({"tinyxml2 new + Parse", "list", false, nDocs, kListElements, [&list] {
                       auto last = std::make_shared<std::unique_ptr<tinyxml2::XMLDocument>>();
                       return Work{nullptr,
                                   [&list, last] {
                                       bool ok = true;
                                       for (int k = 0; k < kDocsPerRun - 1; ++k) {
                                           tinyxml2::XMLDocument doc;
                                           ok = doc.Parse(list.data(), list.size()) == tinyxml2::XML_SUCCESS && ok;
                                           KeepValue(doc.FirstChild());
                                       }
                                       *last = std::make_unique<tinyxml2::XMLDocument>();
                                       return (*last)->Parse(list.data(), list.size()) == tinyxml2::XML_SUCCESS && ok;
                                   },
                                   [last] { return CountElements(last->get()); }};
                   }});
#endif

    // ---- building N children under one parent, then the text taken out
    for (int n : {10000, 40000, 160000}) {
        const std::string group = "build/" + std::to_string(n);
        const size_t nElements = size_t(n) + 1;
        out.push_back({"CXmlDocument build + GetText", group, true, double(n), nElements, [n] {
                           auto values = std::make_shared<std::vector<std::string>>(Values(size_t(n)));
                           auto last = std::make_shared<std::unique_ptr<CXmlDocument>>();
                           return Work{nullptr,
                                       [values, last] {
                                           auto doc = std::make_unique<CXmlDocument>();
                                           doc->SetText(kHeader);
                                           doc->AddElement("Records");
                                           for (const std::string& v : *values) doc->AddChildElement("Record", v.c_str());
                                           const std::string text = doc->GetText();
                                           KeepValue(text.data());
                                           *last = std::move(doc);
                                           return text.size() > 0;
                                       },
                                       [last] { return CountElements(**last); }};
                       }});
        out.push_back({"RapidXML build + print", group, false, double(n), nElements, [n] {
                           auto values = std::make_shared<std::vector<std::string>>(Values(size_t(n)));
                           auto last = std::make_shared<std::unique_ptr<RapidDoc>>();
                           // Printed into a new buffer large enough for it
                           // (the fastest output RapidXML has; a string would
                           // take the text a character at a time), as our
                           // GetText gives a new string.
                           const size_t nOut = size_t(n) * 64 + 4096;
                           return Work{nullptr,
                                       [values, last, nOut] {
                                           std::unique_ptr<char[]> out(new char[nOut]);
                                           auto doc = std::make_unique<RapidDoc>();
                                           rapidxml::xml_node<>* decl = doc->allocate_node(rapidxml::node_declaration);
                                           decl->append_attribute(doc->allocate_attribute("version", "1.0"));
                                           decl->append_attribute(doc->allocate_attribute("encoding", "GB2312"));
                                           doc->append_node(decl);
                                           rapidxml::xml_node<>* root = doc->allocate_node(rapidxml::node_element, "Records");
                                           doc->append_node(root);
                                           for (const std::string& v : *values)
                                               root->append_node(doc->allocate_node(rapidxml::node_element, "Record", v.c_str()));
                                           char* pEnd = rapidxml::print(out.get(), *doc, rapidxml::print_no_indenting);
                                           KeepValue(pEnd);
                                           const bool ok = pEnd > out.get() && size_t(pEnd - out.get()) < nOut;
                                           *last = std::move(doc);
                                           return ok;
                                       },
                                       [last] { return CountElements(last->get()); }};
                       }});
#ifdef QOR_BENCH_TINYXML2
        out.push_back({"tinyxml2 build + XMLPrinter", group, false, double(n), nElements, [n] {
                           auto values = std::make_shared<std::vector<std::string>>(Values(size_t(n)));
                           auto last = std::make_shared<std::unique_ptr<tinyxml2::XMLDocument>>();
                           return Work{nullptr,
                                       [values, last] {
                                           auto doc = std::make_unique<tinyxml2::XMLDocument>();
                                           doc->InsertEndChild(doc->NewDeclaration("xml version=\"1.0\"  encoding=\"GB2312\""));
                                           tinyxml2::XMLElement* root = doc->NewElement("Records");
                                           doc->InsertEndChild(root);
                                           for (const std::string& v : *values) {
                                               tinyxml2::XMLElement* e = doc->NewElement("Record");
                                               e->SetText(v.c_str());
                                               root->InsertEndChild(e);
                                           }
                                           tinyxml2::XMLPrinter printer;
                                           doc->Print(&printer);
                                           KeepValue(printer.CStr());
                                           *last = std::move(doc);
                                           return printer.CStrSize() > 0;
                                       },
                                       [last] { return CountElements(last->get()); }};
                       }});
#endif
    }

    // ---- the media-server command, a new document each
    out.push_back({"CXmlDocument build + GetText", "command", true, nDocs, kCommandElements, [] {
                       auto last = std::make_shared<std::unique_ptr<CXmlDocument>>();
                       auto build = [](CXmlDocument& doc) {
                           doc.SetText(kHeader);
                           doc.AddElement("Command");
                           doc.AddChildElement("CommandType", "1000");
                           doc.AddChildElement("CommandInfo");
                           doc.EnterElement();
                           for (const auto& e : kCommandInfo) doc.AddChildElement(e[0], e[1]);
                           doc.LeaveElement();
                           doc.AddChildElement("CommandTime", "2008-9-8 07:05:09");
                           return doc.GetText();
                       };
                       return Work{nullptr,
                                   [last, build] {
                                       bool ok = true;
                                       for (int k = 0; k < kDocsPerRun - 1; ++k) {
                                           CXmlDocument doc;
                                           const std::string text = build(doc);
                                           KeepValue(text.data());
                                           ok = text.size() == kCommandBytes && ok;
                                       }
                                       *last = std::make_unique<CXmlDocument>();
                                       return build(**last).size() == kCommandBytes && ok;
                                   },
                                   [last] { return CountElements(**last); }};
                   }});
    out.push_back({"RapidXML build + print", "command", false, nDocs, kCommandElements, [] {
                       auto last = std::make_shared<std::unique_ptr<RapidDoc>>();
                       // Each printed into a new buffer (larger than the
                       // text), as our GetText gives a new string.
                       return Work{nullptr,
                                   [last] {
                                       bool ok = true;
                                       for (int k = 0; k < kDocsPerRun - 1; ++k) {
                                           RapidDoc doc;
                                           std::unique_ptr<char[]> out(new char[2 * kCommandBytes]);
                                           char* pEnd = RapidCommand(doc, out.get());
                                           KeepValue(pEnd);
                                           ok = pEnd > out.get() && ok;
                                       }
                                       *last = std::make_unique<RapidDoc>();
                                       std::unique_ptr<char[]> out(new char[2 * kCommandBytes]);
                                       return RapidCommand(**last, out.get()) > out.get() && ok;
                                   },
                                   [last] { return CountElements(last->get()); }};
                   }});
#ifdef QOR_BENCH_TINYXML2
    out.push_back({"tinyxml2 build + XMLPrinter", "command", false, nDocs, kCommandElements, [] {
                       auto last = std::make_shared<std::unique_ptr<tinyxml2::XMLDocument>>();
                       auto build = [](tinyxml2::XMLDocument& doc, tinyxml2::XMLPrinter& printer) {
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
                           doc.Print(&printer);
                           return printer.CStrSize() > 0;
                       };
                       return Work{nullptr,
                                   [last, build] {
                                       bool ok = true;
                                       for (int k = 0; k < kDocsPerRun - 1; ++k) {
                                           tinyxml2::XMLDocument doc;
                                           tinyxml2::XMLPrinter printer;
                                           ok = build(doc, printer) && ok;
                                           KeepValue(printer.CStr());
                                       }
                                       *last = std::make_unique<tinyxml2::XMLDocument>();
                                       tinyxml2::XMLPrinter printer;
                                       return build(**last, printer) && ok;
                                   },
                                   [last] { return CountElements(last->get()); }};
                   }});
#endif

    // ---- the deep unended chain, ours alone: its time against the limit.
    // Closing the chain as unended moves every element up to the top level.
    out.push_back({"CXmlDocument SetText, 100,000-deep unended chain", "chain", true, 1, size_t(kChainDepth), [&chain] {
                       auto doc = std::make_shared<CXmlDocument>();
                       return Work{nullptr, [doc, &chain] { return !doc->SetText(chain.c_str()) && doc->NextFree() > 1; },
                                   [doc] { return CountElements(*doc); }};
                   }});
    return out;
}

bool Selected(const std::string& group, const std::string& only) {
    if (only.empty()) return true;
    const std::string base = group.substr(0, group.find('/'));
    size_t pos = 0;
    while (pos <= only.size()) {
        const size_t comma = std::min(only.find(',', pos), only.size());
        const std::string item = only.substr(pos, comma - pos);
        if (item == base || item == group) return true;
        pos = comma + 1;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int nRounds = 11, nReps = 5;
    double dMB = 20;
    std::string strOnly, strVariant, strRatiosOut;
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
        else if (a.rfind("--variant=", 0) == 0)
            strVariant = a.substr(10);
        else if (a.rfind("--ratios-out=", 0) == 0)
            strRatiosOut = a.substr(13);
        else {
            std::fprintf(stderr,
                         "usage: %s [--rounds=R] [--reps=K] [--mb=M] [--only=parse,list,build,command,chain] [--variant=SUBSTRING] "
                         "[--ratios-out=FILE]\n",
                         argv[0]);
            return 2;
        }
    }
    if (nRounds < 1 || nReps < 1 || dMB <= 0) return 2;

#if defined(__linux__)
    // Freed memory stays in the process, for every parser alike.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif

    size_t nTextElements = 0;
    const std::string text = MakeDocument(size_t(dMB * 1e6), &nTextElements);
    const std::string list = MakeFileList(kListRecords);
    std::string chain;
    for (int k = 0; k < kChainDepth; ++k) chain += "<e>";

    std::vector<Variant> variants;
    for (Variant& v : Variants(text, nTextElements, list, chain))
        if (Selected(v.group, strOnly) && v.name.find(strVariant) != std::string::npos) variants.push_back(std::move(v));
    if (variants.empty()) {
        std::fprintf(stderr, "nothing selected by --only=%s\n", strOnly.c_str());
        return 2;
    }
    for (Variant& v : variants) v.work = v.make();

    std::printf("XML benchmark, %s build: %d rounds of %d timed runs each (median per round), one process, round-robin\n",
                sizeof(void*) == 4 ? "32-bit" : "64-bit", nRounds, nReps);
    std::printf("Our scanner: %s; document %.2f MB (MB = 10^6 bytes), %zu elements; list %zu bytes, %zu elements\n",
                CXmlDocument::ActiveScanner() == CXmlDocument::Scanner::Sse2 ? "SSE2" : "portable",
                double(text.size()) / 1e6, nTextElements, list.size(), kListElements);
    std::vector<double> loads;
    const double dLoadStart = LoadAverage();
    std::printf("load average (1 min) at the start: %.2f\n", dLoadStart);
    std::fflush(stdout);
    for (int r = 0; r < nRounds; ++r) {
        for (size_t k = 0; k < variants.size(); ++k)
            if (!RunRound(variants[(k + size_t(r)) % variants.size()], nReps)) return 1;
        loads.push_back(LoadAverage());
        std::fprintf(stderr, "round %d of %d done, load %.2f\n", r + 1, nRounds, loads.back());
    }
    std::printf("load average (1 min) after each round: ");
    for (double d : loads) std::printf(" %.2f", d);
    std::printf("\n\n");

    FILE* fRatios = nullptr;
    if (!strRatiosOut.empty()) {
        fRatios = std::fopen(strRatiosOut.c_str(), "w");
        if (!fRatios) {
            std::fprintf(stderr, "cannot write %s\n", strRatiosOut.c_str());
            return 1;
        }
        const auto [itLow, itHigh] = std::minmax_element(loads.begin(), loads.end());
        std::fprintf(fRatios, "# xml_bench, %s build, %d rounds of %d runs, load average %.1f to %.1f\n",
                     sizeof(void*) == 4 ? "32-bit Windows (under Wine)" : "x86-64", nRounds, nReps,
                     std::min(dLoadStart, *itLow), std::max(dLoadStart, *itHigh));
        std::fprintf(fRatios, "# case, peer, then peer time / our time: median, lowest, highest of the rounds\n");
    }

    // Per group: each variant's median time, and per-round ratios to ours.
    std::vector<std::string> groups;
    for (const Variant& v : variants)
        if (std::find(groups.begin(), groups.end(), v.group) == groups.end()) groups.push_back(v.group);
    for (const std::string& g : groups) {
        const Variant* ours = nullptr;
        for (const Variant& v : variants)
            if (v.group == g && v.bOurs) ours = &v;
        const bool bPerDoc = g == "list" || g == "command";
        const bool bPerChild = g.rfind("build/", 0) == 0;
        std::printf("[%s]%s\n", g.c_str(),
                    bPerDoc ? "  time per document" : bPerChild ? "  time per child" : "  time per run");
        std::printf("  %-50s %12s %10s %10s   %s\n", "", "median", "MB/s", "faults", "ratio to ours: median (range)");
        for (const Variant& v : variants) {
            if (v.group != g) continue;
            const double ns = Median(v.ns) / v.dUnits;
            char szTime[32];
            if (bPerDoc || bPerChild)
                std::snprintf(szTime, sizeof szTime, ns < 1000 ? "%.1f ns" : "%.2f us", ns < 1000 ? ns : ns / 1e3);
            else
                std::snprintf(szTime, sizeof szTime, "%.3f ms", Median(v.ns) / 1e6);
            char szRate[32] = "";
            if (g == "parse") std::snprintf(szRate, sizeof szRate, "%.0f", v.dUnits / (Median(v.ns) / 1e9) / 1e6);
            if (g == "list") std::snprintf(szRate, sizeof szRate, "%.0f", double(list.size()) / ns * 1e3);
            std::printf("  %-50s %12s %10s %10.0f", v.name.c_str(), szTime, szRate, Median(v.faults));
            if (ours && &v != ours) {
                std::vector<double> ratios;
                for (size_t r = 0; r < v.ns.size() && r < ours->ns.size(); ++r) ratios.push_back(v.ns[r] / ours->ns[r]);
                std::printf("   %.2f (%.2f to %.2f)", Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                            *std::max_element(ratios.begin(), ratios.end()));
                if (fRatios)
                    std::fprintf(fRatios, "\"%s\" \"%s\" %.3f %.3f %.3f\n", g.c_str(), v.name.c_str(), Median(ratios),
                                 *std::min_element(ratios.begin(), ratios.end()),
                                 *std::max_element(ratios.begin(), ratios.end()));
            }
            std::printf("\n");
        }
        std::printf("\n");
    }
    if (fRatios) std::fclose(fRatios);
    return 0;
}
