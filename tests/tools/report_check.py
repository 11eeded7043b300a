#!/usr/bin/env python3
"""Reads what `qor-host demo --out DIR --json FILE --junit FILE` writes with
real consumers and holds them against each other: the JSON with Python's
json module, report.html with Python's html.parser (the charts' numbers
against the JSON's figures, and nothing fetched from elsewhere), the JUnit
file with xml.etree against the JUnit format's elements and attributes. Run
once with the plug-in (every step passes), once with a plug-in whose every
slot fails (every step fails, and the files say so), and `qor-host check`
against the simulated recorder with its JSON and JUnit files.

usage: report_check.py WORK_DIR INERT_PLUGIN QOR_HOST [EMULATOR ...]
(the emulator, if any, comes first in the command: wine qor-host.exe)
"""
import html.parser
import json
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


class Page(html.parser.HTMLParser):
    """The parts of report.html a test can compare: step rows, log entries,
    the charts' series and bars, and every reference to another resource."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.steps = []          # (name, ok)
        self.logs = []           # codes, in order
        self.charts = {}         # id -> {"seconds": n, "series": [(name, [values])], "bars": [(series, second, value)]}
        self.references = []     # (tag, attribute, value) pointing elsewhere
        self.tags = []
        self.summary = None
        self._chart = None
        self._series = None
        self._in_summary = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.append(tag)
        for name, value in attrs:
            if name in ("src", "href", "srcset", "data") or (name == "style" and "url(" in (value or "")):
                self.references.append((tag, name, value))
        if tag in ("script", "link", "img", "iframe", "object", "embed"):
            self.references.append((tag, "", ""))
        if tag == "tr" and "step" in a.get("class", "").split():
            self.steps.append((a.get("data-name"), a.get("data-ok") == "true"))
        if tag == "span" and a.get("class") == "log":
            self.logs.append(int(a["data-code"]))
        if tag == "figure" and a.get("class") == "chart":
            self._chart = {"seconds": int(a["data-seconds"]), "series": [], "bars": []}
            self.charts[a["id"]] = self._chart
        if tag == "g" and a.get("class") == "series" and self._chart is not None:
            values = [int(v) for v in a["data-values"].split(",")] if a["data-values"] else []
            self._series = a["data-name"]
            self._chart["series"].append((self._series, values))
        if tag == "rect" and a.get("class") == "bar" and self._chart is not None:
            self._chart["bars"].append((self._series, int(a["data-second"]), int(a["data-value"])))
        if tag == "p" and a.get("id") == "summary":
            self.summary = {"steps": int(a["data-steps"]), "failed": int(a["data-failed"]), "text": ""}
            self._in_summary = True

    def handle_endtag(self, tag):
        if tag == "figure":
            self._chart = None
        if tag == "g":
            self._series = None
        if tag == "p":
            self._in_summary = False

    def handle_data(self, data):
        if self._in_summary:
            self.summary["text"] += data


def check_json(report, expect_ok):
    s = report["summary"]
    steps = report["steps"]
    check(s["steps"] == len(steps), "JSON summary counts %d steps, lists %d" % (s["steps"], len(steps)))
    check(s["passed"] == sum(1 for x in steps if x["ok"]), "JSON passed count differs from its steps")
    check(s["failed"] == sum(1 for x in steps if not x["ok"]), "JSON failed count differs from its steps")
    check("(%d passed, %d failed)" % (s["passed"], s["failed"]) in s["line"], "JSON summary line: " + s["line"])
    check(len(steps) > 30, "fewer than 31 steps")
    for x in steps:
        for key, kind in (("section", str), ("name", str), ("ok", bool), ("seconds", (int, float)),
                          ("detail", str), ("lines", list), ("logs", list)):
            check(isinstance(x.get(key), kind), "step %r: %s is not %s" % (x.get("name"), key, kind))
        check(x["seconds"] >= 0, "negative duration")
    if expect_ok:
        check(all(x["ok"] for x in steps), "a step failed with the plug-in")
        # The plug-in's GBK log text, as UTF-8.
        check({"code": 1005, "text": "Dvr Login error[NETSDK_Login()]:密码不正确"}
              in [log for x in steps for log in x["logs"]], "no log 1005 with its Chinese text")
        f = report["figures"]
        n = f["seconds"]
        check(n >= 2, "the figures cover %d seconds" % n)
        for series, key in ((f["frames_per_window"], "frames"), (f["bytes_per_link"], "bytes")):
            for one in series:
                check(len(one[key]) == n, "series %s has %d values for %d seconds" % (one["name"], len(one[key]), n))
        windows = {w["name"]: w["frames"] for w in f["frames_per_window"]}
        links = {l["name"]: l["bytes"] for l in f["bytes_per_link"]}
        check({"live ch0", "live ch1", "playback", "local file", "relay", "stored"} <= set(windows),
              "windows charted: %s" % sorted(windows))
        check(all(sum(v) > 0 for v in windows.values()), "a window with no frames: %s" % windows)
        # The stored recording is 512 KiB, all of it relayed on link 6; the
        # relay step says how many frames its window drew.
        check(sum(links.get("link 6", [])) == 524288, "link 6 relayed %s" % links.get("link 6"))
        check(sum(links.get("link 5", [])) > 0, "link 5 relayed nothing")
        stored = [x for x in steps if x["name"] == "relayed playback"]
        check(stored and "%d frames drawn" % sum(windows["stored"]) in stored[0]["detail"],
              "the stored window's frames differ from the step's: %s" % (stored and stored[0]["detail"]))
    else:
        check(not any(x["ok"] for x in steps), "a step passed with the inert plug-in")


def check_page(path, report):
    page = Page()
    with open(path, encoding="utf-8") as f:
        page.feed(f.read())
    page.close()
    steps = report["steps"]
    check(page.references == [], "the page refers elsewhere: %s" % page.references)
    check(page.steps == [(x["name"], x["ok"]) for x in steps], "the page's steps differ from the JSON's")
    check(page.logs == [log["code"] for x in steps for log in x["logs"]], "the page's log entries differ")
    check(page.summary is not None and page.summary["steps"] == report["summary"]["steps"] and
          page.summary["failed"] == report["summary"]["failed"] and
          page.summary["text"] == report["summary"]["line"], "the page's summary differs: %s" % page.summary)
    f = report["figures"]
    for chart_id, series, key in (("frames-per-window", f["frames_per_window"], "frames"),
                                  ("bytes-per-link", f["bytes_per_link"], "bytes")):
        chart = page.charts.get(chart_id)
        if not check(chart is not None, "no chart " + chart_id):
            continue
        check(chart["seconds"] == f["seconds"], chart_id + ": other seconds")
        check(chart["series"] == [(s["name"], s[key]) for s in series],
              "%s: the chart's series differ from the JSON's:\n%s\n%s" % (chart_id, chart["series"], series))
        # Every bar is its series' value of its second, and there is one per second.
        values = {s["name"]: s[key] for s in series}
        for name, second, value in chart["bars"]:
            check(name in values and values[name][second - 1] == value,
                  "%s: bar %s second %d shows %d" % (chart_id, name, second, value))
        check(len(chart["bars"]) == f["seconds"] * len(series), chart_id + ": a bar too many or missing")
    check("svg" in page.tags and "rect" in page.tags, "no inline SVG")


JUNIT_ELEMENTS = {"testsuites", "testsuite", "testcase", "failure", "error", "skipped", "system-out", "system-err",
                  "properties", "property"}


def check_junit(path, report):
    root = ET.parse(path).getroot()
    check(root.tag == "testsuites", "the JUnit root is " + root.tag)
    for e in root.iter():
        check(e.tag in JUNIT_ELEMENTS, "no JUnit element: " + e.tag)
    for suite in [root] + root.findall("testsuite"):
        for attr in ("tests", "failures"):
            check(attr in suite.attrib and suite.attrib[attr].isdigit(), "%s without %s" % (suite.tag, attr))
        float(suite.attrib["time"])
    cases = root.findall("testsuite/testcase")
    check(int(root.attrib["tests"]) == len(cases) == report["summary"]["steps"], "JUnit counts another number of tests")
    check(int(root.attrib["failures"]) == report["summary"]["failed"], "JUnit counts other failures")
    for suite in root.findall("testsuite"):
        mine = suite.findall("testcase")
        check(int(suite.attrib["tests"]) == len(mine), "suite %s: tests attribute" % suite.attrib.get("name"))
        check(int(suite.attrib["failures"]) == sum(1 for c in mine if c.find("failure") is not None),
              "suite %s: failures attribute" % suite.attrib.get("name"))
    check([c.attrib["name"] for c in cases] == [x["name"] for x in report["steps"]], "JUnit names the steps otherwise")
    for c, x in zip(cases, report["steps"]):
        check("classname" in c.attrib and float(c.attrib["time"]) >= 0, "testcase %s attributes" % x["name"])
        failure = c.find("failure")
        check((failure is None) == x["ok"], "testcase %s: failure element and result disagree" % x["name"])
        if failure is not None:
            check(failure.attrib.get("message") == x["detail"], "testcase %s: failure message" % x["name"])
        out = c.find("system-out")
        for log in x["logs"]:
            check(out is not None and ("log %d  %s" % (log["code"], log["text"])) in out.text,
                  "testcase %s lacks its log entry" % x["name"])


def run(work, command, extra, expect_ok):
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    # Relative names: the same under an emulator, whose paths differ.
    args = command + ["demo", "--out", "out", "--json", "report.json", "--junit", "report.xml", "--quiet"] + extra
    p = subprocess.run(args, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    out = p.stdout.decode("utf-8")
    check(p.returncode == (0 if expect_ok else 1), "status %d:\n%s%s" % (p.returncode, out, p.stderr.decode()))
    # --quiet: step lines and the summary, nothing else.
    lines = [l for l in out.splitlines() if l]
    check(lines and lines[-1].startswith("summary: "), "the summary is not the last line")
    check(all(l.startswith("  ok    ") or l.startswith("  FAIL  ") for l in lines[:-1]),
          "--quiet shows more than steps: %r" % [l for l in lines[:-1] if not l.startswith("  ")][:3])
    with open(os.path.join(work, "report.json"), encoding="utf-8") as f:
        report = json.load(f)
    check(report["summary"]["line"] == lines[-1].rstrip("\r"), "the JSON's summary is not the one shown")
    check(len(lines) - 1 == report["summary"]["steps"], "a step line per step")
    check_json(report, expect_ok)
    check_page(os.path.join(work, "out", "report.html"), report)
    check_junit(os.path.join(work, "report.xml"), report)


def run_check(work, command):
    """`qor-host check` against the simulated recorder of the demo, with its
    JSON and JUnit files: the same structure, read the same way."""
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    with open(os.path.join(work, "pw.txt"), "w") as f:
        f.write("files-demo-3\n")
    args = command + ["check", "--device", "192.0.2.20:8000", "--user", "archive", "--channel", "1", "--date",
                      "2024-05-01", "--seconds", "1", "--password-file", "pw.txt", "--json", "check.json", "--junit",
                      "check.xml"]
    p = subprocess.run(args, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    out = p.stdout.decode("utf-8")
    check(p.returncode == 0, "check: status %d:\n%s%s" % (p.returncode, out, p.stderr.decode()))
    with open(os.path.join(work, "check.json"), encoding="utf-8") as f:
        report = json.load(f)
    lines = [l for l in out.splitlines() if l.startswith("summary: ")]
    check(lines and report["summary"]["line"] == lines[-1], "check: the JSON's summary is not the one shown")
    check(report["command"] == "qor-host check", "check: the JSON names " + report["command"])
    s = report["summary"]
    check(s["steps"] == len(report["steps"]) > 5 and s["failed"] == 0, "check: summary %s" % s)
    check(all(x["ok"] for x in report["steps"]), "check: a step failed")
    check_junit(os.path.join(work, "check.xml"), report)


def main():
    work, inert, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    run(os.path.join(work, "plugin"), command, [], True)
    run(os.path.join(work, "inert"), command, ["--plugin", inert], False)
    run_check(os.path.join(work, "check"), command)
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print("report files of the demo, of a failing plug-in and of check agree: JSON, report.html, JUnit")
        shutil.rmtree(work)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
