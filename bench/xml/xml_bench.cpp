// XML document benchmark, side by side in one run:
//   - parse one generated ~20 MB document (records of a file list: elements,
//     attributes, text with GBK bytes and entities, comments) with our class,
//     with pugixml's in-place parse and with tinyxml2;
//   - build a document of N child elements under one parent and serialise it,
//     with our class and with tinyxml2, for N = 10,000, 20,000 and 40,000 (the
//     time per child must stay flat: appending is linear overall).
// Absolute times on shared machines are noise; the summary at the end prints
// throughput and the ratios to the peer, taken from the median of the
// repetitions (5 unless --benchmark_repetitions says otherwise).
#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "xml/xml_document.h"

namespace {

const char kHeader[] = "<?xml version=\"1.0\"  encoding=\"GB2312\"?>\r\n";

const std::string& Document() {
    static const std::string doc = [] {
        const size_t nTarget = 20u * 1000 * 1000;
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
    }();
    return doc;
}

void SetParseCounters(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Document().size()));
}

void BM_Parse_CXmlDocument(benchmark::State& state) {
    CXmlDocument doc;
    if (!doc.SetText(Document().c_str())) state.SkipWithError(doc.Error().c_str());
    for (auto _ : state) benchmark::DoNotOptimize(doc.ParseDocument());
    SetParseCounters(state);
}

// SetText copies the text into the document first.
void BM_Parse_CXmlDocument_SetText(benchmark::State& state) {
    CXmlDocument doc;
    for (auto _ : state) benchmark::DoNotOptimize(doc.SetText(Document().c_str()));
    SetParseCounters(state);
}

// A new document each time: text copy, record store grown from its first 8
// records, parse and destruction, as a peer building a fresh tree pays too.
void BM_Parse_CXmlDocument_Fresh(benchmark::State& state) {
    for (auto _ : state) {
        CXmlDocument doc;
        benchmark::DoNotOptimize(doc.SetText(Document().c_str()));
    }
    SetParseCounters(state);
}

void BM_Parse_pugixml_inplace(benchmark::State& state) {
    const std::string& text = Document();
    std::vector<char> buffer(text.size());
    pugi::xml_document doc;
    for (auto _ : state) {
        state.PauseTiming();  // in-place parsing consumes its buffer
        std::memcpy(buffer.data(), text.data(), text.size());
        state.ResumeTiming();
        const pugi::xml_parse_result r = doc.load_buffer_inplace(buffer.data(), buffer.size());
        if (!r) state.SkipWithError(r.description());
    }
    SetParseCounters(state);
}

void BM_Parse_tinyxml2(benchmark::State& state) {
    const std::string& text = Document();
    tinyxml2::XMLDocument doc;
    for (auto _ : state) {
        if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) state.SkipWithError(doc.ErrorStr());
    }
    SetParseCounters(state);
}

std::vector<std::string> Values(size_t n) {
    std::vector<std::string> v;
    for (size_t k = 0; k < n; ++k) v.push_back("2008-9-8 07:05:09 #" + std::to_string(k));
    return v;
}

void BM_Build_CXmlDocument(benchmark::State& state) {
    const std::vector<std::string> values = Values(size_t(state.range(0)));
    for (auto _ : state) {
        CXmlDocument doc;
        doc.SetText(kHeader);
        doc.AddElement("Records");
        for (const std::string& v : values) doc.AddChildElement("Record", v.c_str());
        std::string text = doc.GetText();
        benchmark::DoNotOptimize(text.data());
    }
}

void BM_Build_tinyxml2(benchmark::State& state) {
    const std::vector<std::string> values = Values(size_t(state.range(0)));
    for (auto _ : state) {
        tinyxml2::XMLDocument doc;
        doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\"  encoding=\"GB2312\""));
        tinyxml2::XMLElement* root = doc.NewElement("Records");
        doc.InsertEndChild(root);
        for (const std::string& v : values) {
            tinyxml2::XMLElement* e = doc.NewElement("Record");
            e->SetText(v.c_str());
            root->InsertEndChild(e);
        }
        tinyxml2::XMLPrinter printer;
        doc.Print(&printer);
        benchmark::DoNotOptimize(printer.CStr());
    }
}

BENCHMARK(BM_Parse_CXmlDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_CXmlDocument_SetText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_CXmlDocument_Fresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_pugixml_inplace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_tinyxml2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_CXmlDocument)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_tinyxml2)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// Keeps the median (or the only) time per iteration of every benchmark, in ms.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> msPerIteration;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const std::string name = r.run_name.str();
            const double ms = r.GetAdjustedRealTime() * Scale(r.time_unit);
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians[name] = ms;
            else if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                msPerIteration[name] = ms;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        for (const auto& [name, ms] : medians) msPerIteration[name] = ms;
        ConsoleReporter::Finalize();
    }

private:
    std::map<std::string, double> medians;
    static double Scale(benchmark::TimeUnit u) {
        switch (u) {
        case benchmark::kNanosecond: return 1e-6;
        case benchmark::kMicrosecond: return 1e-3;
        case benchmark::kMillisecond: return 1.0;
        case benchmark::kSecond: return 1e3;
        }
        return 1.0;
    }
};

void PrintSummary(const std::map<std::string, double>& ms) {
    auto get = [&](const std::string& n) {
        auto it = ms.find(n);
        return it == ms.end() ? 0.0 : it->second;
    };
    const double mb = double(Document().size()) / 1e6;
    std::printf("\nSummary (median of repetitions; MB = 10^6 bytes)\n");
    std::printf("Parse of the generated document, %.1f MB:\n", mb);
    const double pugi = get("BM_Parse_pugixml_inplace");
    const struct {
        const char* label;
        const char* name;
    } parse[] = {{"CXmlDocument ParseDocument", "BM_Parse_CXmlDocument"},
                 {"CXmlDocument SetText (copy + parse)", "BM_Parse_CXmlDocument_SetText"},
                 {"CXmlDocument new document + SetText", "BM_Parse_CXmlDocument_Fresh"},
                 {"pugixml load_buffer_inplace", "BM_Parse_pugixml_inplace"},
                 {"tinyxml2 Parse", "BM_Parse_tinyxml2"}};
    for (const auto& p : parse) {
        const double t = get(p.name);
        if (t <= 0) continue;
        std::printf("  %-38s %8.1f MB/s  %5.2f x pugixml\n", p.label, mb / (t / 1e3), pugi > 0 ? pugi / t : 0.0);
    }
    std::printf("Build N children under one parent + serialise:\n");
    for (int n : {10000, 20000, 40000}) {
        char ours_name[64], tiny_name[64];
        std::snprintf(ours_name, sizeof ours_name, "BM_Build_CXmlDocument/%d", n);
        std::snprintf(tiny_name, sizeof tiny_name, "BM_Build_tinyxml2/%d", n);
        const double ours = get(ours_name), tiny = get(tiny_name);
        if (ours <= 0 || tiny <= 0) continue;
        std::printf("  N=%-6d CXmlDocument %7.3f ms (%5.0f ns/child)  tinyxml2 %7.3f ms (%5.0f ns/child)  %5.2f x tinyxml2\n",
                    n, ours, ours * 1e6 / n, tiny, tiny * 1e6 / n, tiny / ours);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    bool bRepetitions = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) bRepetitions = true;
    std::string repetitions = "--benchmark_repetitions=5", aggregates = "--benchmark_display_aggregates_only=true";
    if (!bRepetitions) {
        args.push_back(repetitions.data());
        args.push_back(aggregates.data());
    }
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    Document();  // generated before any timing
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter.msPerIteration);
    benchmark::Shutdown();
    return 0;
}
