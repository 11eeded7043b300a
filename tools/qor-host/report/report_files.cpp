// The report as files: JSON for a machine, JUnit XML for a CI system, and
// report.html for a person, one self-contained page (inline style and SVG
// charts, nothing fetched) with every step, its log entries and the run's
// per-second figures. All three carry the same steps and figures; the page
// keeps the charts' numbers in data attributes, so a test can hold them
// against the JSON.
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>

#include "cli.h"
#include "report/demo_figures.h"
#include "report/demo_report.h"
#include "output.h"

namespace qorhost {

namespace {

std::string JsonText(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                    out += Fmt("\\u%04x", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Text for XML and HTML content and attributes. Control characters other
// than tab, CR and LF have no place in XML 1.0: they are dropped.
std::string MarkupText(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Seconds(double f) { return Fmt("%.3f", f); }

void WriteFile(const std::string& strPathUtf8, const std::string& strWhat, const std::string& text) {
    errno = 0;
    std::ofstream out(PathFromUtf8(strPathUtf8), std::ios::binary);
    if (out) out << text;
    if (out) out.flush();
    if (!out) throw RunError("cannot write the " + strWhat + " '" + strPathUtf8 + "': " + ErrnoText(errno));
}

std::string LogLine(const std::pair<unsigned, std::string>& log) {
    return "log " + std::to_string(log.first) + "  " + log.second;
}

// The sections in the order they came, each with its steps.
std::vector<std::pair<std::string, std::vector<const StepRecord*>>> BySection(const std::vector<StepRecord>& steps) {
    std::vector<std::pair<std::string, std::vector<const StepRecord*>>> out;
    for (const StepRecord& r : steps) {
        if (out.empty() || out.back().first != r.strSection) out.push_back({r.strSection, {}});
        out.back().second.push_back(&r);
    }
    return out;
}

std::string JsonSeries(const std::vector<FigureSeries>& series, const char* pszValues) {
    std::string s = "[";
    for (std::size_t i = 0; i < series.size(); ++i) {
        s += (i ? ",\n      " : "\n      ") + std::string("{\"name\": ") + JsonText(series[i].strName) + ", \"" +
             pszValues + "\": [";
        for (std::size_t k = 0; k < series[i].values.size(); ++k)
            s += (k ? ", " : "") + std::to_string(series[i].values[k]);
        s += "]}";
    }
    return s + (series.empty() ? "]" : "\n    ]");
}

// ---- the page's charts ----------------------------------------------------------

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
                                "#17becf", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22"};

std::string Short(std::uint64_t v) {
    if (v >= 10000000) return Fmt("%.0fM", v / 1e6);
    if (v >= 1000000) return Fmt("%.1fM", v / 1e6);
    if (v >= 10000) return Fmt("%.0fk", v / 1e3);
    return std::to_string(v);
}

// A grouped bar chart: one group per second, one bar per series; every bar
// keeps its series, second and value in data attributes.
std::string BarChart(const std::string& strId, const std::string& strTitle, const std::string& strUnit,
                     const std::vector<FigureSeries>& series, int nSeconds) {
    std::ostringstream svg;
    const int W = 760, H = 260, left = 64, right = 16, top = 16, bottom = 40;
    const int plotW = W - left - right, plotH = H - top - bottom;
    std::uint64_t nMax = 1;
    for (const FigureSeries& s : series)
        for (std::uint64_t v : s.values) nMax = std::max(nMax, v);
    // A round top for the axis: 1, 2 or 5 times a power of ten.
    double fStep = std::pow(10.0, std::floor(std::log10(static_cast<double>(nMax))));
    double fTop = fStep;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (fStep * m >= static_cast<double>(nMax)) {
            fTop = fStep * m;
            break;
        }
    svg << "<figure class=\"chart\" id=\"" << strId << "\" data-unit=\"" << MarkupText(strUnit) << "\" data-seconds=\""
        << nSeconds << "\">\n<figcaption>" << MarkupText(strTitle) << "</figcaption>\n";
    if (series.empty() || nSeconds == 0) {
        svg << "<p class=\"empty\">nothing was measured</p>\n</figure>\n";
        return svg.str();
    }
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H << "\" viewBox=\"0 0 "
        << W << " " << H << "\" role=\"img\" aria-label=\"" << MarkupText(strTitle) << "\">\n";
    for (int i = 0; i <= 4; ++i) {
        double y = top + plotH - plotH * i / 4.0;
        svg << Fmt("<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" class=\"grid\"/>", left, y, left + plotW, y)
            << Fmt("<text x=\"%d\" y=\"%.1f\" class=\"tick\" text-anchor=\"end\">%s</text>\n", left - 6, y + 4,
                   Short(static_cast<std::uint64_t>(fTop * i / 4)).c_str());
    }
    double groupW = static_cast<double>(plotW) / nSeconds;
    double barW = std::max(1.0, (groupW * 0.8) / static_cast<double>(series.size()));
    for (int k = 0; k < nSeconds; ++k)
        svg << Fmt("<text x=\"%.1f\" y=\"%d\" class=\"tick\" text-anchor=\"middle\">%d s</text>\n",
                   left + groupW * (k + 0.5), top + plotH + 16, k + 1);
    for (std::size_t i = 0; i < series.size(); ++i) {
        const char* pszColour = kColours[i % (sizeof kColours / sizeof kColours[0])];
        std::string values;
        for (std::size_t k = 0; k < series[i].values.size(); ++k)
            values += (k ? "," : "") + std::to_string(series[i].values[k]);
        svg << "<g class=\"series\" data-name=\"" << MarkupText(series[i].strName) << "\" data-values=\"" << values
            << "\" fill=\"" << pszColour << "\">\n";
        for (int k = 0; k < nSeconds; ++k) {
            std::uint64_t v = static_cast<std::size_t>(k) < series[i].values.size() ? series[i].values[k] : 0;
            double h = plotH * (static_cast<double>(v) / fTop);
            double x = left + groupW * k + groupW * 0.1 + barW * static_cast<double>(i);
            svg << Fmt("<rect class=\"bar\" data-second=\"%d\" data-value=\"%llu\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
                       "height=\"%.1f\"><title>%s, second %d: %llu %s</title></rect>\n",
                       k + 1, static_cast<unsigned long long>(v), x, top + plotH - h, barW, h,
                       MarkupText(series[i].strName).c_str(), k + 1, static_cast<unsigned long long>(v),
                       MarkupText(strUnit).c_str());
        }
        svg << "</g>\n";
    }
    svg << Fmt("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" class=\"axis\"/>\n", left, top + plotH, left + plotW,
               top + plotH);
    svg << "</svg>\n<ul class=\"legend\">";
    for (std::size_t i = 0; i < series.size(); ++i)
        svg << "<li><span class=\"swatch\" style=\"background:" << kColours[i % (sizeof kColours / sizeof kColours[0])]
            << "\"></span>" << MarkupText(series[i].strName) << "</li>";
    svg << "</ul>\n</figure>\n";
    return svg.str();
}

const char kStyle[] = R"(body{font-family:system-ui,-apple-system,"Segoe UI",sans-serif;margin:2em auto;max-width:980px;color:#222;padding:0 1em}
h1{font-size:1.5em;margin-bottom:.2em}h2{font-size:1.15em;margin-top:1.6em;border-bottom:1px solid #ddd;padding-bottom:.2em}
.meta{color:#555;margin:0}.meta code{font-size:.95em}
.summary{font-size:1.1em;padding:.6em .8em;border-radius:4px;margin:1em 0}
.summary.ok{background:#e6f4ea;border:1px solid #7cc48f}.summary.fail{background:#fdecea;border:1px solid #e08a80}
table{border-collapse:collapse;width:100%}td,th{text-align:left;vertical-align:top;padding:.3em .5em;border-bottom:1px solid #eee}
th{font-weight:600;color:#555;font-size:.9em}td.result{font-weight:700;width:3.5em}tr.ok td.result{color:#1e7e34}tr.fail td.result{color:#c0392b}
tr.fail{background:#fff5f4}td.time{color:#777;white-space:nowrap;text-align:right;width:5em}
pre{margin:.3em 0 0;font-size:.85em;background:#f6f8fa;padding:.4em .6em;border-radius:3px;white-space:pre-wrap;word-break:break-all}
pre.logs{background:#fff8e5}
figure.chart{margin:1.2em 0}figcaption{font-weight:600;margin-bottom:.3em}
svg .grid{stroke:#e5e5e5}svg .axis{stroke:#888}svg .tick{font-size:11px;fill:#666}
ul.legend{list-style:none;padding:0;margin:.3em 0;display:flex;flex-wrap:wrap;gap:1em;font-size:.9em}
.swatch{display:inline-block;width:.9em;height:.9em;margin-right:.35em;vertical-align:-.1em;border-radius:2px})";

}  // namespace

std::vector<OptionDef> ReportFileOptions() {
    return {
        {"json", "FILE", "write the steps, results, durations, log entries and figures as JSON (UTF-8)", false},
        {"junit", "FILE", "write the steps as a JUnit XML report (one test case per step)", false},
    };
}

std::string ReportFileOption(const Arguments& args, const char* pszName) {
    std::string strPath = args.NonEmptyText(pszName);
    if (strPath.empty()) return strPath;
    errno = 0;
    std::ofstream out(PathFromUtf8(strPath), std::ios::binary | std::ios::trunc);
    if (!out) throw UsageError(std::string("--") + pszName + ": cannot write '" + strPath + "': " + ErrnoText(errno));
    return strPath;
}

void DemoReport::WriteJson(const std::string& strPathUtf8, const RunInfo& info) const {
    const FigureSet& figures = m_figures;
    std::ostringstream j;
    j << "{\n  \"command\": " << JsonText(info.strCommand) << ",\n  \"version\": " << JsonText(ToolVersion())
      << ",\n  \"plugin\": " << JsonText(info.strPlugin) << ",\n  \"folder\": " << JsonText(info.strFolder)
      << ",\n  \"seconds\": " << Seconds(Elapsed()) << ",\n  \"summary\": {\"steps\": " << m_nSteps
      << ", \"passed\": " << m_nSteps - m_nFailed << ", \"failed\": " << m_nFailed
      << ", \"line\": " << JsonText(info.strSummary.empty() ? SummaryLine() : info.strSummary) << "},\n  \"steps\": [";
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        const StepRecord& r = m_records[i];
        j << (i ? "," : "") << "\n    {\"section\": " << JsonText(r.strSection) << ", \"name\": " << JsonText(r.strName)
          << ", \"ok\": " << (r.bOk ? "true" : "false") << ", \"seconds\": " << Seconds(r.fSeconds)
          << ",\n     \"detail\": " << JsonText(r.strDetail) << ",\n     \"lines\": [";
        for (std::size_t k = 0; k < r.lines.size(); ++k) j << (k ? ", " : "") << JsonText(r.lines[k]);
        j << "],\n     \"logs\": [";
        for (std::size_t k = 0; k < r.logs.size(); ++k)
            j << (k ? ", " : "") << "{\"code\": " << r.logs[k].first << ", \"text\": " << JsonText(r.logs[k].second)
              << "}";
        j << "]}";
    }
    j << "\n  ],\n  \"figures\": {\n    \"seconds\": " << figures.nSeconds
      << ",\n    \"frames_per_window\": " << JsonSeries(figures.windows, "frames")
      << ",\n    \"bytes_per_link\": " << JsonSeries(figures.links, "bytes") << "\n  }\n}\n";
    WriteFile(strPathUtf8, "JSON report", j.str());
}

void DemoReport::WriteJUnit(const std::string& strPathUtf8, const RunInfo& info) const {
    auto sections = BySection(m_records);
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"" << MarkupText(info.strCommand)
      << "\" tests=\"" << m_nSteps << "\" failures=\"" << m_nFailed << "\" errors=\"0\" time=\"" << Seconds(Elapsed())
      << "\">\n";
    for (const auto& [title, steps] : sections) {
        int nFailed = 0;
        double fTime = 0;
        for (const StepRecord* r : steps) {
            nFailed += r->bOk ? 0 : 1;
            fTime += r->fSeconds;
        }
        // The suite's name is the section's title up to its details.
        std::string name = title.substr(0, title.find("  ("));
        x << "  <testsuite name=\"" << MarkupText(name) << "\" tests=\"" << steps.size() << "\" failures=\""
          << nFailed << "\" errors=\"0\" skipped=\"0\" time=\"" << Seconds(fTime) << "\">\n";
        for (const StepRecord* r : steps) {
            std::string out = r->strDetail + "\n";
            for (const auto& log : r->logs) out += LogLine(log) + "\n";
            for (const std::string& line : r->lines) out += line + "\n";
            x << "    <testcase classname=\"" << MarkupText(info.strCommand + "." + name) << "\" name=\""
              << MarkupText(r->strName) << "\" time=\"" << Seconds(r->fSeconds) << "\">\n";
            if (!r->bOk)
                x << "      <failure message=\"" << MarkupText(r->strDetail) << "\" type=\"step\">"
                  << MarkupText(out) << "</failure>\n";
            x << "      <system-out>" << MarkupText(out) << "</system-out>\n    </testcase>\n";
        }
        x << "  </testsuite>\n";
    }
    x << "</testsuites>\n";
    WriteFile(strPathUtf8, "JUnit report", x.str());
}

void DemoReport::WriteHtml(const std::string& strPathUtf8, const RunInfo& info) const {
    const FigureSet& figures = m_figures;
    std::ostringstream h;
    h << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>"
      << MarkupText(info.strCommand) << " report</title>\n<style>\n" << kStyle << "\n</style>\n</head>\n<body>\n";
    h << "<h1>" << MarkupText(info.strCommand) << "</h1>\n<p class=\"meta\">qor-host " << MarkupText(ToolVersion())
      << " &middot; plug-in <code>" << MarkupText(info.strPlugin) << "</code></p>\n<p class=\"meta\">folder <code>"
      << MarkupText(info.strFolder) << "</code></p>\n";
    h << "<p class=\"summary " << (m_nFailed ? "fail" : "ok") << "\" id=\"summary\" data-steps=\"" << m_nSteps
      << "\" data-failed=\"" << m_nFailed << "\">"
      << MarkupText(info.strSummary.empty() ? SummaryLine() : info.strSummary) << "</p>\n";
    h << "<h2>Per second of the run</h2>\n"
      << BarChart("frames-per-window", "Frames drawn per second, by window", "frames", figures.windows,
                  figures.nSeconds)
      << BarChart("bytes-per-link", "Bytes relayed per second, by link (play port)", "bytes", figures.links,
                  figures.nSeconds);
    for (const auto& [title, steps] : BySection(m_records)) {
        h << "<section>\n<h2>" << MarkupText(title) << "</h2>\n<table>\n<tr><th>result</th><th>step</th><th>what "
             "was found</th><th class=\"time\">time</th></tr>\n";
        for (const StepRecord* r : steps) {
            h << "<tr class=\"step " << (r->bOk ? "ok" : "fail") << "\" data-name=\"" << MarkupText(r->strName)
              << "\" data-ok=\"" << (r->bOk ? "true" : "false") << "\"><td class=\"result\">" << (r->bOk ? "ok" : "FAIL")
              << "</td><td>" << MarkupText(r->strName) << "</td><td>" << MarkupText(r->strDetail);
            if (!r->logs.empty()) {
                h << "<pre class=\"logs\">";
                for (const auto& log : r->logs) h << "<span class=\"log\" data-code=\"" << log.first << "\">"
                                                  << MarkupText(LogLine(log)) << "</span>\n";
                h << "</pre>";
            }
            if (!r->lines.empty()) {
                h << "<pre class=\"lines\">";
                for (const std::string& line : r->lines) h << MarkupText(line) << "\n";
                h << "</pre>";
            }
            h << "</td><td class=\"time\">" << Fmt("%.0f ms", r->fSeconds * 1000) << "</td></tr>\n";
        }
        h << "</table>\n</section>\n";
    }
    h << "</body>\n</html>\n";
    WriteFile(strPathUtf8, "report page", h.str());
}

}  // namespace qorhost
