// The report as files: JSON for a machine (its format is
// docs/report-format.md, checked by docs/report-format.schema.json), JUnit
// XML for a CI system, and report.html for a person, one self-contained
// page (inline style and SVG charts, nothing fetched) with every step, its
// log entries and the run's per-second figures. All three carry the same
// steps and figures; the page keeps the charts' numbers in data
// attributes, so a test can hold them against the JSON.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "cli.h"
#include "report/demo_figures.h"
#include "report/demo_report.h"
#include "output.h"

namespace qorhost {

namespace {

// The JSON's format: raised when a field changes meaning or goes; a field
// added leaves it (readers ignore what they do not know).
constexpr int kFormatVersion = 1;

// Text for XML and HTML content and attributes. Control characters other
// than tab, CR and LF have no place in XML 1.0: they are dropped.
std::string MarkupText(const std::string& s) {
    // Works in one pass over the input, so an ampersand that belongs to an escape just written is
    // not escaped again: "<&" becomes "&lt;&amp;". Both kinds of quote are replaced, so the result
    // can stand inside an attribute as well as between tags.
    std::string out;
    // The loop variable is unsigned on purpose: as a signed char, a UTF-8 byte from 0x80 up would
    // be negative, fail the test against 0x20 below and be dropped, and non-ASCII names would
    // vanish from the reports.
    for (unsigned char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // The numeric form is understood by XML and HTML parsers alike.
            case '\'': out += "&#39;"; break;
            default:
                if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += static_cast<char>(c);
        }
    }
    return out;
}

// Milliseconds are the finest figure the files carry: 0.31 becomes "0.310". WriteJson puts the
// result in without quotes, so it has to read as a plain number.
std::string Seconds(double f) { return Fmt("%.3f", f); }

// The three writers build their whole text in memory and come here last, so an exception while a
// report is being composed happens before its text is handed over.
void WriteFile(const std::string& strPathUtf8, const std::string& strWhat, const std::string& text) {
    WriteOutputFile(strPathUtf8, strWhat, text);
}

// Gives "log 12  text", with two spaces after the code. The JUnit report and the page share this
// form; the JSON keeps code and text as separate fields instead.
std::string LogLine(const std::pair<unsigned, std::string>& log) {
    return "log " + std::to_string(log.first) + "  " + log.second;
}

// The sections in the order they came, each with its steps.
std::vector<std::pair<const SectionRecord*, std::vector<const StepRecord*>>> BySection(
    const std::vector<SectionRecord>& sections, const std::vector<StepRecord>& steps) {
    // The result holds pointers into the two vectors passed in, so it is valid only while those
    // live and do not grow. The writers are const methods and use it on the report's own members.
    std::vector<std::pair<const SectionRecord*, std::vector<const StepRecord*>>> out;
    // One entry is made per section first, empty or not, so that positions here equal positions in
    // the sections vector and a step's nSection can be used directly as the index.
    for (const SectionRecord& s : sections) out.push_back({&s, {}});
    // The index is not checked: a step must have been recorded under an existing section.
    for (const StepRecord& r : steps) out[r.nSection].second.push_back(&r);
    // Sections without steps go only after the steps are placed; removing them earlier would shift
    // the indexes used above. Callers rely on this: WriteHtml takes steps.front() of each entry
    // without asking whether there is one.
    out.erase(std::remove_if(out.begin(), out.end(), [](const auto& s) { return s.second.empty(); }), out.end());
    return out;
}

// The key is escaped here, but the value goes in as it stands because it is JSON already; a raw
// text in strJson would break the document. A key "port" with the value 41869 gives {"port":
// 41869}, and no values give {}.
std::string JsonValues(const std::vector<ReportValue>& values) {
    std::string s = "{";
    for (std::size_t i = 0; i < values.size(); ++i)
        s += (i ? ", " : "") + JsonText(values[i].strKey) + ": " + values[i].strJson;
    return s + "}";
}

// Lets a reader tell "not known" (null) from a text, for fields such as a module's file version.
std::string JsonOrNull(const std::string& s) { return s.empty() ? "null" : JsonText(s); }

// The second argument is the JSON name of the number list ("frames_per_s", "bytes_per_s"). It is
// not escaped, so it must be a plain word.
std::string JsonSeries(const std::vector<FigureSeries>& series, const char* pszValues) {
    std::string s = "[";
    for (std::size_t i = 0; i < series.size(); ++i) {
        // The explicit std::string is needed: the conditional yields a character pointer, and a
        // pointer and a literal cannot be joined with +.
        s += (i ? ",\n      " : "\n      ") + std::string("{\"name\": ") + JsonText(series[i].strName) + ", \"" +
             pszValues + "\": [";
        for (std::size_t k = 0; k < series[i].values.size(); ++k)
            s += (k ? ", " : "") + std::to_string(series[i].values[k]);
        s += "]}";
    }
    // An empty list closes on the same line as "[]"; otherwise the bracket goes on a line of its
    // own, indented to match the entries.
    return s + (series.empty() ? "]" : "\n    ]");
}

// The run's end: passed, failed or interrupted, as the exit status says.
const char* RunResult(const DemoReport& report) {
    // The stop is asked about before the results, so a run that had a failed step and was then
    // stopped reads "interrupted", not "failed".
    if (report.Interrupted()) return "interrupted";
    return report.AllOk() ? "passed" : "failed";
}

// The step a stop cut short, or the first not run when it came between steps.
const StepRecord* StoppedAt(const DemoReport& report) {
    // Records are in the order the steps ran, and the steps after a stop are recorded as not run,
    // so the first match is the step cut short if there is one. Not run can also follow a call
    // that was given up, so callers ask Interrupted() first. The result is null when the stop left
    // neither kind of step.
    for (const StepRecord& r : report.Records())
        if (r.status == StepStatus::kInterrupted || r.status == StepStatus::kNotRun) return &r;
    return nullptr;
}

// Null when no step failed; the page's summary then has to find another row to link to or do
// without.
const StepRecord* FirstFailed(const DemoReport& report) {
    for (const StepRecord& r : report.Records())
        if (r.status == StepStatus::kFailed) return &r;
    return nullptr;
}

// ---- the page's charts ----------------------------------------------------------

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
                                "#17becf", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22"};

// An axis for values from 0 to nMax: four steps of 1, 2 or 5 times a power
// of ten, each at least one whole unit (the figures are counts).
struct ValueAxis {
    double fStep = 1;
    double fTop = 4;
};
// For a largest value of 130 the wanted step is 32.5 and the power of ten 10; 10 and 20 are too
// small, so the step is 50 and the axis ends at 200.
ValueAxis AxisFor(std::uint64_t nMax) {
    ValueAxis a;
    // The lower bound of 1 keeps the steps whole and also covers a chart of zeros, where the
    // logarithm of 0 would be minus infinity; such a chart gets steps of 1 up to 4.
    double fWanted = std::max(1.0, static_cast<double>(nMax) / 4.0);
    double fPower = std::pow(10.0, std::floor(std::log10(fWanted)));
    // The factor 10 catches wanted steps between 5 and 10 times the power: 240 needs 60, which 50
    // does not reach, so the step becomes 100.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (fPower * m >= fWanted) {
            a.fStep = fPower * m;
            break;
        }
    // The step is at least a quarter of the largest value, so the top is never below it and no bar
    // grows out of the plot.
    a.fTop = a.fStep * 4;
    return a;
}

// Bytes per second as the axis shows them: the unit chosen by the axis's
// top, the number in it with as many decimals as its step needs.
struct ByteUnit {
    // A value in bytes per second is divided by this to get the number shown.
    double fScale;
    const char* pszUnit;
};
// Units are decimal (1 kB is 1000 bytes). The top decides, not the largest value: a peak of 900000
// gets steps of 500000 and a top of 2000000, so its axis is labelled in MB/s, from 0.0 to 2.0.
ByteUnit ByteUnitFor(double fTop) {
    if (fTop >= 1e6) return {1e6, "MB/s"};
    if (fTop >= 1e3) return {1e3, "kB/s"};
    return {1, "B/s"};
}
std::string TickText(double fValue, double fStep, double fScale) {
    double fShown = fValue / fScale, fShownStep = fStep / fScale;
    // The decimals follow the step, not the value, so that neighbouring ticks differ and line up:
    // a step of 500000 shown in MB/s is 0.5, which needs one decimal, and the ticks read 0.0, 0.5,
    // 1.0 and so on.
    int nDecimals = fShownStep >= 1 ? 0 : fShownStep >= 0.1 ? 1 : fShownStep >= 0.01 ? 2 : 3;
    return Fmt("%.*f", nDecimals, fShown);
}

// WriteHtml fills these from the start of each section's first step. BarChart expects them in
// order of time, since it merges neighbours by their distance.
struct SectionMark {
    double fSeconds;  // since the run began
    std::string strTitle;
};

// A grouped bar chart on the run's clock: one group per second of the run,
// one bar per series, the sections' starts marked and numbered above the
// plot. Every bar keeps its series, second and value in data attributes.
std::string BarChart(const std::string& strId, const std::string& strTitle, const std::string& strAxisTitle,
                     bool bBytes, const std::vector<FigureSeries>& series, int nSeconds,
                     const std::vector<SectionMark>& marks) {
    std::ostringstream svg;
    // These are units of the viewBox, not pixels; the style sheet scales the drawing to the page.
    // The margins leave a plot of 570 by 212, with room for tick texts on the left, section
    // numbers above and the time axis below.
    const int W = 640, H = 280, left = 58, right = 12, top = 24, bottom = 44;
    const int plotW = W - left - right, plotH = H - top - bottom;
    // One maximum is taken over the whole set of series, so that they share an axis and their bars
    // can be compared.
    std::uint64_t nMax = 0;
    for (const FigureSeries& s : series)
        for (std::uint64_t v : s.values) nMax = std::max(nMax, v);
    const ValueAxis axis = AxisFor(nMax);
    const ByteUnit unit = bBytes ? ByteUnitFor(axis.fTop) : ByteUnit{1, "frames/s"};
    const std::string yTitle = strAxisTitle + " (" + unit.pszUnit + ")";
    svg << "<figure class=\"chart\" id=\"" << strId << "\" data-unit=\"" << unit.pszUnit << "\" data-seconds=\""
        << nSeconds << "\">\n<figcaption>" << MarkupText(strTitle) << "</figcaption>\n";
    // Besides telling the reader, this return protects the divisions further down: the width of a
    // second is divided by nSeconds and the width of a bar by the number of series. The figure
    // element opened above is closed here too.
    if (series.empty() || nSeconds == 0) {
        svg << "<p class=\"empty\">nothing was measured</p>\n</figure>\n";
        return svg.str();
    }
    // The chart is still drawn after this line, with bars of height 0, so the data attributes are
    // there for a run that measured only zeros.
    if (nMax == 0) svg << "<p class=\"empty\">every value is 0: nothing was " << (bBytes ? "relayed" : "drawn") << "</p>\n";
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " << W << " " << H
        << "\" preserveAspectRatio=\"xMinYMin meet\" role=\"img\" aria-label=\"" << MarkupText(strTitle) << "\">\n";
    // The value axis: its title turned along it, the grid, the ticks.
    svg << Fmt("<text class=\"axis-title\" transform=\"translate(14 %d) rotate(-90)\" text-anchor=\"middle\">%s</text>\n",
               top + plotH / 2, MarkupText(yTitle).c_str());
    // Five lines for four steps, from the bottom up. SVG's y grows downwards, so they lie at 236,
    // 183, 130, 77 and 24. The tick text sits 4 units lower because y names its baseline, which
    // centres it on the line roughly.
    for (int i = 0; i <= 4; ++i) {
        double y = top + plotH - plotH * i / 4.0;
        svg << Fmt("<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" class=\"grid\"/>", left, y, left + plotW, y)
            << Fmt("<text x=\"%d\" y=\"%.1f\" class=\"tick\" text-anchor=\"end\">%s</text>\n", left - 6, y + 4,
                   TickText(axis.fStep * i, axis.fStep, unit.fScale).c_str());
    }
    // The time axis: the run's clock, a tick at every whole second (every
    // second or fifth one labelled when the run is long).
    const double secondW = static_cast<double>(plotW) / nSeconds;
    // Keeps the labels from running into each other: a run of 12 s has 13 of them, one of 30 s has
    // 16, and one of 40 s is labelled at 0, 5, 10 and so on up to 40.
    const int nLabelEvery = nSeconds <= 12 ? 1 : nSeconds <= 30 ? 2 : nSeconds <= 75 ? 5 : 10;
    // The end is included, because the last second needs a tick on its right side as well: n
    // seconds have n + 1 ticks.
    for (int k = 0; k <= nSeconds; ++k) {
        double x = left + secondW * k;
        svg << Fmt("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" class=\"axis\"/>", x, top + plotH, x,
                   top + plotH + 4);
        if (k % nLabelEvery == 0)
            svg << Fmt("<text x=\"%.1f\" y=\"%d\" class=\"tick\" text-anchor=\"middle\">%d</text>", x, top + plotH + 16, k);
        svg << "\n";
    }
    svg << Fmt("<text class=\"axis-title\" x=\"%d\" y=\"%d\" text-anchor=\"middle\">time since the run began (s)</text>\n",
               left + plotW / 2, H - 6);
    // The bars of one second share 80 percent of its width, which leaves a gap between groups.
    // With 20 s and two series a second is 28.5 wide and a bar 11.4. The minimum of 1 keeps bars
    // visible in long runs, where they may then be wider than their share.
    const double barW = std::max(1.0, (secondW * 0.8) / static_cast<double>(series.size()));
    for (std::size_t i = 0; i < series.size(); ++i) {
        // With more than ten series the colours start over. The legend below picks its colours
        // with the same expression; the two must change together.
        const char* pszColour = kColours[i % (sizeof kColours / sizeof kColours[0])];
        // The attribute holds the series as measured, at its own length, while the bars below
        // cover exactly nSeconds.
        std::string values;
        for (std::size_t k = 0; k < series[i].values.size(); ++k)
            values += (k ? "," : "") + std::to_string(series[i].values[k]);
        svg << "<g class=\"series\" data-name=\"" << MarkupText(series[i].strName) << "\" data-values=\"" << values
            << "\" fill=\"" << pszColour << "\">\n";
        for (int k = 0; k < nSeconds; ++k) {
            // A series may hold fewer values than the run has seconds; the missing ones are drawn
            // as 0 instead of being read past the end.
            std::uint64_t v = static_cast<std::size_t>(k) < series[i].values.size() ? series[i].values[k] : 0;
            // With a top of 200, a value of 100 gives half the plot's height, 106.
            double h = plotH * (static_cast<double>(v) / axis.fTop);
            // Left margin, whole seconds, a tenth of a second as gap, then the bars of the series
            // before this one. With 20 s and two series, the second series' bar for k = 3 starts
            // at 58 + 85.5 + 2.85 + 11.4 = 157.75.
            double x = left + secondW * k + secondW * 0.1 + barW * static_cast<double>(i);
            // The data attribute counts seconds from 1, while the tooltip names the span: k = 3 is
            // second 4, "from 3 s to 4 s". The values are cast because %llu needs exactly unsigned
            // long long, which a 64-bit integer type need not be.
            svg << Fmt("<rect class=\"bar\" data-second=\"%d\" data-value=\"%llu\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
                       "height=\"%.1f\"><title>%s, from %d s to %d s: %llu %s</title></rect>\n",
                       k + 1, static_cast<unsigned long long>(v), x, top + plotH - h, barW, h,
                       MarkupText(series[i].strName).c_str(), k, k + 1, static_cast<unsigned long long>(v),
                       bBytes ? "bytes" : "frames");
        }
        svg << "</g>\n";
    }
    // The sections' starts, numbered as in the list under the chart; starts
    // closer than a label's width share one line ("3-5").
    for (std::size_t i = 0; i < marks.size();) {
        // A section that began after the last measured second is held at the plot's right edge
        // instead of being drawn outside it.
        auto xOf = [&](std::size_t k) { return left + std::min<double>(marks[k].fSeconds, nSeconds) * secondW; };
        // Distances are taken from the group's first mark, not from the previous one, so a chain
        // of close starts cannot grow without limit. Starts at x = 58, 66 and 74 give "1-2" and a
        // separate "3", as 74 - 58 is more than 14.
        std::size_t last = i;
        while (last + 1 < marks.size() && xOf(last + 1) - xOf(i) < 14) ++last;
        std::string label = last == i ? std::to_string(i + 1) : Fmt("%zu-%zu", i + 1, last + 1);
        std::string title;
        // The tooltip names each section of the group. The titles are escaped here, so the
        // finished text is put into the drawing below as it is.
        for (std::size_t k = i; k <= last; ++k)
            title += Fmt("%s%zu: %s, from %.1f s", k == i ? "" : "; ", k + 1, MarkupText(marks[k].strTitle).c_str(),
                         marks[k].fSeconds);
        const double x = xOf(i);
        svg << Fmt("<g class=\"mark\"><title>%s</title><line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\"/><text x=\"%.1f\" "
                   "y=\"%d\" text-anchor=\"middle\">%s</text></g>\n",
                   title.c_str(), x, top - 4, x, top + plotH, x, top - 8, label.c_str());
        // A group has at least one mark, so i moves on in each round and the loop ends.
        i = last + 1;
    }
    // Drawn after the bars because SVG paints in document order; the base line thus stays visible
    // over their lower edges.
    svg << Fmt("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" class=\"axis\"/>\n", left, top + plotH, left + plotW,
               top + plotH);
    svg << "</svg>\n<ul class=\"legend\">";
    for (std::size_t i = 0; i < series.size(); ++i)
        svg << "<li><span class=\"swatch\" style=\"background:" << kColours[i % (sizeof kColours / sizeof kColours[0])]
            << "\"></span>" << MarkupText(series[i].strName) << "</li>";
    svg << "</ul>\n</figure>\n";
    return svg.str();
}

// The class names are a contract with the writers below: rows use "ok", "fail" and, for the other
// results, the words of StepStatusName; the summary uses "ok", "fail" and "stop". Renaming one
// side alone loses the colours without an error. The literal ends at the first closing parenthesis
// followed by a double quote, so the CSS must not contain that pair.
const char kStyle[] = R"(body{font-family:system-ui,-apple-system,"Segoe UI",sans-serif;margin:1.5em auto;max-width:980px;color:#222;padding:0 1em}
h1{font-size:1.5em;margin-bottom:.2em}h2{font-size:1.15em;margin-top:1.6em;border-bottom:1px solid #ddd;padding-bottom:.2em}
.meta{color:#555;margin:0;overflow-wrap:anywhere}.meta code{font-size:.95em}
table.modules{width:auto;font-size:.9em;margin:.4em 0}table.modules td{padding:.1em .6em .1em 0;border:0;overflow-wrap:anywhere}
.summary{font-size:1.1em;padding:.6em .8em;border-radius:4px;margin:1em 0}
.summary.ok{background:#e6f4ea;border:1px solid #7cc48f}.summary.fail{background:#fdecea;border:1px solid #e08a80}
.summary.stop{background:#fff4dc;border:1px solid #e0b050}.summary a{color:inherit;font-weight:600}
table{border-collapse:collapse;width:100%}td,th{text-align:left;vertical-align:top;padding:.3em .5em;border-bottom:1px solid #eee}
th{font-weight:600;color:#555;font-size:.9em}td.result{font-weight:700;width:3.5em;white-space:nowrap}tr.ok td.result{color:#1e7e34}tr.fail td.result{color:#c0392b}
tr.fail{background:#fff5f4}tr.interrupted{background:#fff8e5}tr.interrupted td.result{color:#a06000}
tr.skipped td,tr.not_run td{color:#777}td.time{color:#777;white-space:nowrap;text-align:right;width:5em}
tr:target{outline:2px solid #c0392b}
pre{margin:.3em 0 0;font-size:.85em;background:#f6f8fa;padding:.4em .6em;border-radius:3px;white-space:pre-wrap;word-break:break-all}
pre.logs{background:#fff8e5}
figure.chart{margin:1.2em 0}figcaption{font-weight:600;margin-bottom:.3em}
figure.chart svg{width:100%;max-width:760px;height:auto;display:block}
svg .grid{stroke:#e5e5e5}svg .axis{stroke:#888}svg .tick{font-size:11px;fill:#555}svg .axis-title{font-size:12px;fill:#333}
svg .mark line{stroke:#999;stroke-dasharray:3 3}svg .mark text{font-size:10px;fill:#555}
p.empty{color:#777;margin:.2em 0}ol.marks{font-size:.85em;color:#555;margin:.2em 0;padding-left:1.6em;columns:2 16em}
ul.legend{list-style:none;padding:0;margin:.3em 0;display:flex;flex-wrap:wrap;gap:1em;font-size:.9em}
.swatch{display:inline-block;width:.9em;height:.9em;margin-right:.35em;vertical-align:-.1em;border-radius:2px}
@media (max-width:640px){body{padding:0 .5em}td,th{padding:.25em .3em}td.time{width:auto}})";

// "2024-05-01T08:00:00.123+08:00" as "2024-05-01 08:00:00 (UTC+08:00)".
std::string ShownTime(const std::string& strIso) {
    // 29 is the full length of such a time: 10 for the date, 1 for the T, 8 for the time, 4 for
    // the milliseconds and 6 for the offset, which therefore begins at 23. A shorter text is
    // returned unchanged, and substr is not asked for a position beyond its end.
    if (strIso.size() < 29) return strIso;
    return strIso.substr(0, 10) + " " + strIso.substr(11, 8) + " (UTC" + strIso.substr(23) + ")";
}

std::string StepMark(StepStatus status) {
    // These words are for the reader of the page; scripts find the words of StepStatusName in the
    // row's data-result. There is no default branch, so a compiler that checks switches over enums
    // can point out a new status not handled here.
    switch (status) {
        case StepStatus::kPassed: return "ok";
        case StepStatus::kFailed: return "FAIL";
        case StepStatus::kSkipped: return "skipped";
        case StepStatus::kInterrupted: return "STOPPED";
        case StepStatus::kNotRun: return "not run";
    }
    return "";
}

}  // namespace

std::vector<OptionDef> ReportFileOptions() {
    // Both are optional; an option not given ends up as an empty path, which WriteFiles takes as
    // "not wanted".
    return {
        {.pszName = "json",
         .pszValue = "FILE",
         .pszHelp = "write the steps, results, durations, log entries and figures as JSON (UTF-8; "
                    "docs/report-format.md); - for standard output",
         .bRequired = false,
         .file = FileUse::kWrites},
        {.pszName = "junit",
         .pszValue = "FILE",
         .pszHelp = "write the steps as a JUnit XML report (one test case per step); - for standard output",
         .bRequired = false,
         .file = FileUse::kWrites},
    };
}

std::string ReportFileOption(const Arguments& args, const char* pszName) {
    std::string strPath = args.NonEmptyText(pszName);
    if (strPath.empty()) return strPath;
    // The report on standard output: the text makes way.
    if (strPath == "-") {
        // This has to happen before any step prints, or step lines would stand in front of the
        // report and the output would not parse as JSON or XML.
        SendTextToStandardError();
        return strPath;
    }
    // Cleared first because the message below reads errno, which could otherwise still hold the
    // code of some earlier, unrelated call.
    errno = 0;
    // Opening with trunc empties an existing file right away, so an earlier report at this path is
    // gone even if the run ends before a new one is written. The stream closes when the function
    // returns; the report is written later by path.
    std::ofstream out(PathFromUtf8(strPath), std::ios::binary | std::ios::trunc);
    if (!out) throw UsageError(std::string("--") + pszName + ": cannot write '" + strPath + "': " + ErrnoText(errno));
    return strPath;
}

void DemoReport::WriteJson(const std::string& strPathUtf8, const RunInfo& info) const {
    std::ostringstream j;
    // Can be null even for an interrupted run, when no step was cut short or left out; the "step"
    // field is then written as null beside the reason.
    const StepRecord* pStopped = Interrupted() ? StoppedAt(*this) : nullptr;
    // The document is put together by hand, and separators are written in front of the field they
    // introduce. A field added in the middle must bring its own comma and keep the next one's.
    j << "{\n  \"format\": \"qor-host report\",\n  \"format_version\": " << kFormatVersion
      << ",\n  \"command\": " << JsonText(info.strCommand) << ",\n  \"tool\": {\"name\": \"qor-host\", \"version\": "
      << JsonText(ToolVersion()) << "},\n  \"started_at\": " << JsonText(StartedAt())
      << ",\n  \"duration_s\": " << Seconds(Elapsed()) << ",\n  \"result\": \"" << RunResult(*this)
      << "\",\n  \"exit_status\": " << ExitStatus() << ",\n  \"interruption\": ";
    if (Interrupted())
        j << "{\"reason\": " << JsonText(StopReasonText()) << ", \"step\": " << (pStopped ? JsonText(pStopped->strId) : "null")
          << "}";
    else
        j << "null";
    // What the run ran against.
    j << ",\n  \"context\": {\n    \"plugin\": {\"path\": " << JsonText(info.strPlugin)
      << ", \"file_version\": " << JsonOrNull(info.strPluginFileVersion) << "},\n    \"modules\": [";
    for (std::size_t i = 0; i < info.modules.size(); ++i) {
        const ModuleRecord& m = info.modules[i];
        j << (i ? ",\n      " : "\n      ") << "{\"role\": " << JsonText(m.strRole) << ", \"path\": " << JsonText(m.strPath)
          << ", \"file_version\": " << JsonOrNull(m.strFileVersion) << ", \"simulator\": " << (m.bSimulator ? "true" : "false")
          << "}";
    }
    j << (info.modules.empty() ? "]" : "\n    ]") << ",\n    \"folder\": ";
    // An absent part is written as null, not left out, so the field is there in each report. The
    // recorder below follows the same rule.
    if (info.strFolder.empty())
        j << "null";
    else
        j << "{\"path\": " << JsonText(info.strFolder) << ", \"kept\": " << (info.bFolderKept ? "true" : "false") << "}";
    j << ",\n    \"recorder\": ";
    // The address alone decides whether there was a recorder; port, user, channels and span are
    // ignored when it is empty.
    if (info.strRecorderAddress.empty()) {
        j << "null";
    } else {
        j << "{\"address\": " << JsonText(info.strRecorderAddress) << ", \"port\": " << info.nRecorderPort
          << ", \"user\": " << JsonText(info.strUser) << ", \"channels\": [";
        for (std::size_t i = 0; i < info.channels.size(); ++i) j << (i ? ", " : "") << info.channels[i];
        j << "], \"span\": {\"from\": " << JsonText(info.strSpanFrom) << ", \"to\": " << JsonText(info.strSpanTo) << "}}";
    }
    j << ",\n    \"options\": " << JsonValues(info.options) << "\n  }";
    // A step has exactly one status, so the five counts add up to "steps". The line is taken from
    // the run's information when given, so the file repeats what was shown; otherwise it is made
    // afresh with the default verb.
    j << ",\n  \"summary\": {\"steps\": " << Steps() << ", \"passed\": " << Passed() << ", \"failed\": " << Failed()
      << ", \"skipped\": " << Count(StepStatus::kSkipped) << ", \"interrupted\": " << Count(StepStatus::kInterrupted)
      << ", \"not_run\": " << Count(StepStatus::kNotRun)
      << ",\n              \"line\": " << JsonText(info.strSummary.empty() ? SummaryLine() : info.strSummary) << "},\n";
    j << "  \"sections\": [";
    // Sections without steps are listed here too, unlike in the other two formats, which go
    // through BySection.
    for (std::size_t i = 0; i < m_sections.size(); ++i) {
        const SectionRecord& s = m_sections[i];
        j << (i ? "," : "") << "\n    {\"id\": " << JsonText(s.strId) << ", \"title\": " << JsonText(s.strTitle)
          << ", \"details\": " << JsonText(s.strDetails) << ", \"values\": " << JsonValues(s.values) << "}";
    }
    j << "\n  ],\n  \"steps\": [";
    // Steps form one flat list in the order they were recorded and name their section by its id,
    // so a reader need not know positions.
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        const StepRecord& r = m_records[i];
        j << (i ? "," : "") << "\n    {\"id\": " << JsonText(r.strId) << ", \"section\": " << JsonText(m_sections[r.nSection].strId)
          << ", \"name\": " << JsonText(r.strName) << ", \"result\": \"" << StepStatusName(r.status)
          << "\",\n     \"started_s\": " << Seconds(r.fStartSeconds) << ", \"duration_s\": " << Seconds(r.fSeconds)
          << ",\n     \"detail\": " << JsonText(r.strDetail) << ",\n     \"values\": " << JsonValues(r.values)
          << ",\n     \"lines\": [";
        for (std::size_t k = 0; k < r.lines.size(); ++k) j << (k ? ", " : "") << JsonText(r.lines[k]);
        j << "],\n     \"logs\": [";
        for (std::size_t k = 0; k < r.logs.size(); ++k)
            j << (k ? ", " : "") << "{\"code\": " << r.logs[k].first << ", \"text\": " << JsonText(r.logs[k].second)
              << "}";
        j << "]";
        // The SDK's own word on the step's first failed call, and how long
        // each of its calls into the SDK kept the caller (the field
        // commands; null and empty for the demo).
        j << ",\n     \"sdk_error\": ";
        // The code is a string because JSON has no hexadecimal numbers. It is padded to eight
        // digits: 7 becomes "0x00000007". A code without a text gets null for the text, not an
        // empty string.
        if (r.sdkError)
            j << "{\"call\": " << JsonText(r.sdkError->strCall) << ", \"code\": "
              << JsonText(Fmt("0x%08X", static_cast<unsigned>(r.sdkError->nCode))) << ", \"text\": "
              << (r.sdkError->strText.empty() ? std::string("null") : JsonText(r.sdkError->strText)) << "}";
        else
            j << "null";
        j << ",\n     \"sdk_calls\": [";
        for (std::size_t k = 0; k < r.calls.size(); ++k)
            j << (k ? ", " : "") << "{\"call\": " << JsonText(r.calls[k].strCall) << ", \"count\": " << r.calls[k].nCalls
              << ", \"longest_s\": " << Seconds(r.calls[k].fSeconds) << ", \"limit_s\": " << Seconds(r.calls[k].fLimit)
              << "}";
        j << "]";
        j << "}";
    }
    j << "\n  ],\n  \"figures\": ";
    // Each branch also writes the brace that closes the whole document, so anything added after
    // the figures has to go before that brace in both. Null means that no figures were taken,
    // which differs from figures with empty lists.
    if (!HasFigures()) {
        j << "null\n}\n";
    } else {
        j << "{\n    \"bucket_s\": 1,\n    \"buckets\": " << m_figures.nSeconds
          << ",\n    \"frames_per_window\": " << JsonSeries(m_figures.windows, "frames_per_s")
          << ",\n    \"bytes_per_link\": " << JsonSeries(m_figures.links, "bytes_per_s") << "\n  }\n}\n";
    }
    WriteFile(strPathUtf8, "JSON report", j.str());
}

void DemoReport::WriteJUnit(const std::string& strPathUtf8, const RunInfo& info) const {
    auto sections = BySection(m_sections, m_records);
    // JUnit knows failures, errors and skipped tests but no interrupted or unstarted ones. A step
    // cut short counts as an error, and one not run counts as skipped. The counts per suite and
    // the elements per test case below must use the same mapping, or the totals disagree.
    const int nErrors = Count(StepStatus::kInterrupted);
    const int nSkipped = Count(StepStatus::kSkipped) + Count(StepStatus::kNotRun);
    std::ostringstream x;
    // The timestamp is cut after the seconds, "2024-05-01T08:00:00", dropping milliseconds and
    // offset; the full time is kept in the "started_at" property.
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"" << MarkupText(info.strCommand)
      << "\" tests=\"" << Steps() << "\" failures=\"" << Failed() << "\" errors=\"" << nErrors << "\" skipped=\""
      << nSkipped << "\" time=\"" << Seconds(Elapsed()) << "\" timestamp=\"" << MarkupText(StartedAt().substr(0, 19))
      << "\">\n";
    // The run's context, as properties of every suite (CI systems show a suite's).
    std::vector<std::pair<std::string, std::string>> properties = {
        {"qor-host.version", ToolVersion()}, {"started_at", StartedAt()}, {"plugin.path", info.strPlugin}};
    if (!info.strPluginFileVersion.empty()) properties.push_back({"plugin.file_version", info.strPluginFileVersion});
    for (const ModuleRecord& m : info.modules) {
        // The role is turned into an id, so "host library" gives "module.host-library.path". Two
        // modules with the same role produce the same property names, one set after the other.
        std::string key = "module." + ReportId(m.strRole);
        properties.push_back({key + ".path", m.strPath});
        if (!m.strFileVersion.empty()) properties.push_back({key + ".file_version", m.strFileVersion});
        properties.push_back({key + ".simulator", m.bSimulator ? "true" : "false"});
    }
    if (!info.strRecorderAddress.empty()) {
        std::string channels;
        // Joined with commas and no spaces: channels 1, 2 and 5 become "1,2,5".
        for (int n : info.channels) channels += (channels.empty() ? "" : ",") + std::to_string(n);
        properties.push_back({"recorder", info.strRecorderAddress + ":" + std::to_string(info.nRecorderPort)});
        properties.push_back({"recorder.user", info.strUser});
        properties.push_back({"recorder.channels", channels});
        properties.push_back({"recorder.span", info.strSpanFrom + " to " + info.strSpanTo});
    }
    if (Interrupted()) properties.push_back({"interruption", StopReasonText()});
    for (const auto& [section, steps] : sections) {
        // Counted anew for each suite. Each step belongs to one section, so the suites' counts add
        // up to those in the root element.
        int nFailed = 0, nSuiteErrors = 0, nSuiteSkipped = 0;
        double fTime = 0;
        for (const StepRecord* r : steps) {
            nFailed += r->status == StepStatus::kFailed ? 1 : 0;
            nSuiteErrors += r->status == StepStatus::kInterrupted ? 1 : 0;
            nSuiteSkipped += r->status == StepStatus::kSkipped || r->status == StepStatus::kNotRun ? 1 : 0;
            // The sum of the steps alone; time spent between steps is not in it, so the suites
            // together can be shorter than the run's time in the root element.
            fTime += r->fSeconds;
        }
        // The suite's name is the section's title, without its details.
        const std::string& name = section->strTitle;
        x << "  <testsuite name=\"" << MarkupText(name) << "\" id=\"" << MarkupText(section->strId) << "\" tests=\""
          << steps.size() << "\" failures=\"" << nFailed << "\" errors=\"" << nSuiteErrors << "\" skipped=\""
          << nSuiteSkipped << "\" time=\"" << Seconds(fTime) << "\">\n    <properties>\n";
        for (const auto& [key, value] : properties)
            x << "      <property name=\"" << MarkupText(key) << "\" value=\"" << MarkupText(value) << "\"/>\n";
        if (!section->strDetails.empty())
            x << "      <property name=\"section.details\" value=\"" << MarkupText(section->strDetails) << "\"/>\n";
        x << "    </properties>\n";
        for (const StepRecord* r : steps) {
            // Detail first, then the log entries, then the extra lines. The same text serves as
            // the body of a failure or error and as the step's output below.
            std::string out = r->strDetail + "\n";
            for (const auto& log : r->logs) out += LogLine(log) + "\n";
            for (const std::string& line : r->lines) out += line + "\n";
            // The class name joins command and section title, "qor-host demo.Live relay", so steps
            // of the same name in different sections or commands stay apart.
            x << "    <testcase classname=\"" << MarkupText(info.strCommand + "." + name) << "\" name=\""
              << MarkupText(r->strName) << "\" time=\"" << Seconds(r->fSeconds) << "\">\n";
            // The properties element must stand in front of the result element, so it is written
            // before the switch.
            if (r->sdkError)
                x << "      <properties><property name=\"sdk_error\" value=\""
                  << Fmt("0x%08X", static_cast<unsigned>(r->sdkError->nCode)) << "\"/><property name=\"sdk_call\" value=\""
                  << MarkupText(r->sdkError->strCall) << "\"/></properties>\n";
            switch (r->status) {
                case StepStatus::kPassed: break;
                case StepStatus::kFailed:
                    x << "      <failure message=\"" << MarkupText(r->strDetail) << "\" type=\"step\">"
                      << MarkupText(out) << "</failure>\n";
                    break;
                case StepStatus::kInterrupted:
                    x << "      <error message=\"" << MarkupText(r->strDetail) << "\" type=\"interrupted\">"
                      << MarkupText(out) << "</error>\n";
                    break;
                case StepStatus::kSkipped:
                case StepStatus::kNotRun:
                    x << "      <skipped message=\"" << MarkupText(r->strDetail) << "\"/>\n";
                    break;
            }
            // Written whatever the status, so the log entries of a passed step can be read as
            // well.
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
    h << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>"
      << MarkupText(info.strCommand) << " report, " << MarkupText(ShownTime(StartedAt())) << "</title>\n<style>\n"
      << kStyle << "\n</style>\n</head>\n<body>\n";
    // The exact start time is kept in data-started, while the visible text has it without
    // milliseconds and with the offset in parentheses.
    h << "<h1>" << MarkupText(info.strCommand) << "</h1>\n<p class=\"meta\" id=\"started\" data-started=\""
      << MarkupText(StartedAt()) << "\">run of " << MarkupText(ShownTime(StartedAt())) << ", "
      << Fmt("%.1f s", Elapsed()) << " &middot; qor-host " << MarkupText(ToolVersion()) << "</p>\n"
      << "<p class=\"meta\">plug-in <code>" << MarkupText(info.strPlugin) << "</code>"
      << (info.strPluginFileVersion.empty() ? "" : ", file version " + MarkupText(info.strPluginFileVersion)) << "</p>\n";
    if (!info.modules.empty()) {
        h << "<table class=\"modules meta\">\n";
        for (const ModuleRecord& m : info.modules)
            h << "<tr><td>" << MarkupText(m.strRole) << "</td><td><code>" << MarkupText(m.strPath) << "</code>"
              << (m.strFileVersion.empty() ? "" : ", file version " + MarkupText(m.strFileVersion))
              << (m.bSimulator ? " (ours)" : "") << "</td></tr>\n";
        h << "</table>\n";
    }
    if (!info.strRecorderAddress.empty())
        h << "<p class=\"meta\">recorder " << MarkupText(info.strRecorderAddress) << ":" << info.nRecorderPort
          << ", user &quot;" << MarkupText(info.strUser) << "&quot;, span " << MarkupText(info.strSpanFrom) << " to "
          << MarkupText(info.strSpanTo) << "</p>\n";
    if (!info.strFolder.empty())
        h << "<p class=\"meta\">folder <code>" << MarkupText(info.strFolder) << "</code></p>\n";
    // The summary, with a link to the row a reader wants first.
    const char* pszClass = Interrupted() ? "stop" : AllOk() ? "ok" : "fail";
    h << "<p class=\"summary " << pszClass << "\" id=\"summary\" data-steps=\"" << Steps() << "\" data-failed=\""
      << Failed() << "\"><span class=\"line\">" << MarkupText(info.strSummary.empty() ? SummaryLine() : info.strSummary)
      << "</span>";
    const StepRecord* pFirst = Interrupted() ? StoppedAt(*this) : FirstFailed(*this);
    if (pFirst == nullptr && !AllOk() && !m_records.empty()) pFirst = &m_records.front();
    // The link works through the row's id, "step-" and the step's id, written in the table below;
    // both sides must be built alike. The style sheet outlines the row the link leads to.
    if (pFirst != nullptr && !AllOk())
        h << "<br><a href=\"#step-" << MarkupText(pFirst->strId) << "\">"
          << (Interrupted() ? "where the stop came: " : "the first failed step: ") << MarkupText(pFirst->strName)
          << "</a>";
    h << "</p>\n";
    if (HasFigures()) {
        std::vector<SectionMark> marks;
        // A section gets its mark from its first step, which BySection guarantees to exist. If
        // that step was not run, the section did not really begin and gets no mark.
        for (const auto& [section, steps] : BySection(m_sections, m_records))
            if (steps.front()->status != StepStatus::kNotRun)
                marks.push_back({steps.front()->fStartSeconds, section->strTitle});
        // Both charts get the same marks, so one numbered list under them explains the numbers in
        // either.
        h << "<h2>Per second of the run</h2>\n"
          << BarChart("frames-per-window", "Frames drawn per second, by window", "frames drawn", false, figures.windows,
                      figures.nSeconds, marks)
          << BarChart("bytes-per-link", "Bytes relayed per second, by link (play port)", "bytes taken", true,
                      figures.links, figures.nSeconds, marks);
        h << "<p class=\"meta\">Each bar is one second of the run's clock, counted from its start; the numbered "
             "lines mark where each part of the run began:</p>\n<ol class=\"marks\">";
        // The browser numbers this list from 1 in the order of the marks, as BarChart does with i
        // + 1. Sorting or filtering only one of them would put the wrong titles to the numbers.
        for (const SectionMark& m : marks) h << "<li>" << MarkupText(m.strTitle) << Fmt(", %.1f s", m.fSeconds) << "</li>";
        h << "</ol>\n";
    }
    for (const auto& [section, steps] : BySection(m_sections, m_records)) {
        h << "<section id=\"section-" << MarkupText(section->strId) << "\">\n<h2>" << MarkupText(section->Heading())
          << "</h2>\n<table>\n<tr><th>result</th><th>step</th><th>what was found</th><th class=\"time\">time</th></tr>\n";
        for (const StepRecord* r : steps) {
            // Passed and failed rows have short class names of their own; the rest use the JSON's
            // words, so the style sheet has to know "skipped", "interrupted" and "not_run".
            const char* pszRow = r->Ok() ? "ok" : r->status == StepStatus::kFailed ? "fail" : StepStatusName(r->status);
            h << "<tr class=\"step " << pszRow << "\" id=\"step-" << MarkupText(r->strId) << "\" data-name=\""
              << MarkupText(r->strName) << "\" data-ok=\"" << (r->Ok() ? "true" : "false") << "\" data-result=\""
              << StepStatusName(r->status) << "\"><td class=\"result\">" << StepMark(r->status) << "</td><td>"
              << MarkupText(r->strName) << "</td><td>" << MarkupText(r->strDetail);
            // The block is left out when there is nothing to show, as an empty one would still
            // appear as a coloured box.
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
            // Steps that did not run get an empty cell instead of "0 ms", which would look like a
            // measured time. Others are shown in whole milliseconds: 0.31 s as "310 ms".
            h << "</td><td class=\"time\">"
              << (r->status == StepStatus::kNotRun || r->status == StepStatus::kSkipped ? std::string()
                                                                                          : Fmt("%.0f ms", r->fSeconds * 1000))
              << "</td></tr>\n";
        }
        h << "</table>\n</section>\n";
    }
    h << "</body>\n</html>\n";
    WriteFile(strPathUtf8, "report page", h.str());
}

bool DemoReport::WriteFiles(const std::string& strJson, const std::string& strJUnit, const std::string& strHtml,
                            const RunInfo& info) const {
    bool bAll = true;
    // The paths are held as references to the parameters, which outlive this table. Each row pairs
    // a path with the method that writes it, so another format needs only a method and a row.
    struct {
        const std::string& strPath;
        void (DemoReport::*pfnWrite)(const std::string&, const RunInfo&) const;
    } files[] = {{strJson, &DemoReport::WriteJson}, {strJUnit, &DemoReport::WriteJUnit}, {strHtml, &DemoReport::WriteHtml}};
    for (const auto& f : files) {
        if (f.strPath.empty()) continue;
        // The try block is inside the loop, so a full disk or a bad path for one file does not
        // keep the next from being written.
        try {
            (this->*f.pfnWrite)(f.strPath, info);
        } catch (const std::exception& e) {
            // Standard output is usually buffered and standard error is not; without the flush the
            // message could appear ahead of step lines printed earlier when both go to the same
            // place.
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s\n", info.strCommand.c_str(), e.what());
            bAll = false;
        }
    }
    return bAll;
}

}  // namespace qorhost
