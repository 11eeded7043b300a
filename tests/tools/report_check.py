#!/usr/bin/env python3
"""Reads what `qor-host demo --out DIR --json FILE --junit FILE` and `qor-host
check --json FILE --junit FILE` write with real consumers and holds them
against each other and against the documented format: every JSON against
docs/report-format.schema.json (Debian's python3-jsonschema), report.html
with Python's html.parser (the charts' numbers against the JSON's figures,
and nothing fetched from elsewhere), the JUnit file with xml.etree against
the JUnit format's elements and attributes. Runs the demo with the plug-in
(every step passes) and with a plug-in whose every slot fails (every step
fails, and the files say so): both list the same step ids, though their
simulators' ports differ. Then `qor-host check` against the simulated
recorder, passing and with a refused login (the same cases, the rest
skipped); `files` and `download`, passing and failing; `check-imports`
against the import check's Windows modules (QOR_PE_FIXTURES names their
folder), a case for each part of its report. Last, the schema itself: a
report with any one field removed must fail it.

usage: report_check.py WORK_DIR SCHEMA INERT_PLUGIN QOR_HOST [EMULATOR ...]
(the emulator, if any, comes first in the command: wine qor-host.exe)
"""
import copy
import html.parser
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # nothing written into the source tree
from pycheck import check, finish, fresh_folder

try:
    import jsonschema
except ImportError:
    print("FAIL: this Python has no jsonschema module: install Debian's python3-jsonschema "
          "(scripts/install-deps.sh native) and run it with /usr/bin/python3")
    sys.exit(1)


class Page(html.parser.HTMLParser):
    """The parts of report.html a test can compare: step rows, log entries,
    the charts' series and bars, the summary's link, and every reference to
    another resource."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.steps = []          # (id, name, result)
        self.logs = []           # codes, in order
        self.charts = {}         # id -> {"seconds": n, "series": [(name, [values])], "bars": [(series, second, value)]}
        self.references = []     # (tag, attribute, value) pointing elsewhere
        self.links = []          # in-page links (#...)
        self.ids = set()
        self.tags = []
        self.axis_titles = []
        self.summary = None
        self.started = None
        self._chart = None
        self._series = None
        self._in_summary = False
        self._in_axis_title = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.append(tag)
        if "id" in a:
            self.ids.add(a["id"])
        for name, value in attrs:
            if name == "href" and (value or "").startswith("#"):
                self.links.append(value[1:])
            elif name in ("src", "href", "srcset", "data") or (name == "style" and "url(" in (value or "")):
                self.references.append((tag, name, value))
        if tag in ("script", "link", "img", "iframe", "object", "embed"):
            self.references.append((tag, "", ""))
        if tag == "tr" and "step" in a.get("class", "").split():
            self.steps.append((a.get("id"), a.get("data-name"), a.get("data-result")))
        if tag == "span" and a.get("class") == "log":
            self.logs.append(int(a["data-code"]))
        if tag == "p" and a.get("id") == "started":
            self.started = a.get("data-started")
        if tag == "figure" and a.get("class") == "chart":
            self._chart = {"seconds": int(a["data-seconds"]), "series": [], "bars": [], "unit": a["data-unit"]}
            self.charts[a["id"]] = self._chart
        if tag == "g" and a.get("class") == "series" and self._chart is not None:
            values = [int(v) for v in a["data-values"].split(",")] if a["data-values"] else []
            self._series = a["data-name"]
            self._chart["series"].append((self._series, values))
        if tag == "rect" and a.get("class") == "bar" and self._chart is not None:
            self._chart["bars"].append((self._series, int(a["data-second"]), int(a["data-value"])))
        if tag == "text" and a.get("class") == "axis-title":
            self._in_axis_title = True
            self.axis_titles.append("")
        if tag == "p" and a.get("id") == "summary":
            self.summary = {"steps": int(a["data-steps"]), "failed": int(a["data-failed"]), "text": ""}
            self._in_summary = True
        if tag == "span" and a.get("class") == "line" and self.summary is not None:
            self._in_summary = True

    def handle_endtag(self, tag):
        if tag == "figure":
            self._chart = None
        if tag == "g":
            self._series = None
        if tag in ("p", "span"):
            self._in_summary = False
        if tag == "text":
            self._in_axis_title = False

    def handle_data(self, data):
        if self._in_summary:
            self.summary["text"] += data
        if self._in_axis_title:
            self.axis_titles[-1] += data


def validate(report, schema, what):
    """The report against the documented format; every fault listed."""
    errors = sorted(jsonschema.Draft202012Validator(schema).iter_errors(report), key=lambda e: list(e.path))
    for e in errors[:10]:
        check(False, "%s: %s at %s" % (what, e.message, "/".join(str(p) for p in e.path)))
    return not errors


def check_json(report, expect_ok, schema):
    validate(report, schema, "demo JSON")
    s = report["summary"]
    steps = report["steps"]
    check(s["steps"] == len(steps), "JSON summary counts %d steps, lists %d" % (s["steps"], len(steps)))
    for key in ("passed", "failed", "skipped", "interrupted", "not_run"):
        check(s[key] == sum(1 for x in steps if x["result"] == key), "JSON %s count differs from its steps" % key)
    check("(%d passed, %d failed)" % (s["passed"], s["failed"]) in s["line"], "JSON summary line: " + s["line"])
    check(len(steps) > 30, "fewer than 31 steps")
    check(len({x["id"] for x in steps}) == len(steps), "step ids repeat")
    sections = {x["id"] for x in report["sections"]}
    check(all(x["section"] in sections and x["id"].startswith(x["section"] + "/") for x in steps),
          "a step's id is not under its section's")
    # Steps follow one another on the run's clock.
    check(all(a["started_s"] <= b["started_s"] for a, b in zip(steps, steps[1:])), "steps out of time order")
    check(all(x["started_s"] + x["duration_s"] <= report["duration_s"] + 0.01 for x in steps), "a step ends after the run")
    check(report["context"]["folder"]["kept"], "the folder of --out is not kept")
    check(all(m["simulator"] for m in report["context"]["modules"]) and
          {m["role"] for m in report["context"]["modules"]} >= {"netsdk", "playsdk", "host library"},
          "modules: %s" % report["context"]["modules"])
    if expect_ok:
        check(report["result"] == "passed" and report["exit_status"] == 0, "the run's result: %s" % report["result"])
        check(all(x["result"] == "passed" for x in steps), "a step failed with the plug-in")
        # The plug-in's GBK log text, as UTF-8.
        check({"code": 1005, "text": "Dvr Login error[NETSDK_Login()]:密码不正确"}
              in [log for x in steps for log in x["logs"]], "no log 1005 with its Chinese text")
        f = report["figures"]
        n = f["buckets"]
        check(n >= 2, "the figures cover %d seconds" % n)
        for series, key in ((f["frames_per_window"], "frames_per_s"), (f["bytes_per_link"], "bytes_per_s")):
            for one in series:
                check(len(one[key]) == n, "series %s has %d values for %d seconds" % (one["name"], len(one[key]), n))
        windows = {w["name"]: w["frames_per_s"] for w in f["frames_per_window"]}
        links = {l["name"]: l["bytes_per_s"] for l in f["bytes_per_link"]}
        check({"live ch0", "live ch1", "playback", "local file", "relay", "stored"} <= set(windows),
              "windows charted: %s" % sorted(windows))
        check(all(sum(v) > 0 for v in windows.values()), "a window with no frames: %s" % windows)
        # The stored recording is 512 KiB, all of it relayed on link 6; the
        # relay step says how many frames its window drew.
        check(sum(links.get("link 6", [])) == 524288, "link 6 relayed %s" % links.get("link 6"))
        check(sum(links.get("link 5", [])) > 0, "link 5 relayed nothing")
        stored = [x for x in steps if x["id"] == "storage-server/relayed-playback"]
        check(stored and "%d frames drawn" % sum(windows["stored"]) in stored[0]["detail"],
              "the stored window's frames differ from the step's: %s" % (stored and stored[0]["detail"]))
        # The simulators' ports are values of their sections, not parts of ids.
        relay = [x for x in report["sections"] if x["id"] == "live-relay-by-the-stream-media-server"]
        check(relay and str(relay[0]["values"].get("server_port")) in relay[0]["details"],
              "the media server's port is no value of its section: %s" % relay)
    else:
        check(report["result"] == "failed" and report["exit_status"] == 1, "the run's result: %s" % report["result"])
        check(not any(x["result"] == "passed" for x in steps), "a step passed with the inert plug-in")


def check_page(path, report):
    page = Page()
    with open(path, encoding="utf-8") as f:
        page.feed(f.read())
    page.close()
    steps = report["steps"]
    check(page.references == [], "the page refers elsewhere: %s" % page.references)
    check(page.steps == [("step-" + x["id"], x["name"], x["result"]) for x in steps],
          "the page's steps differ from the JSON's")
    check(page.logs == [log["code"] for x in steps for log in x["logs"]], "the page's log entries differ")
    check(page.started == report["started_at"], "the page gives no time of the run: %s" % page.started)
    check(page.summary is not None and page.summary["steps"] == report["summary"]["steps"] and
          page.summary["failed"] == report["summary"]["failed"] and
          page.summary["text"] == report["summary"]["line"], "the page's summary differs: %s" % page.summary)
    # Every in-page link reaches an element; a failed run's summary links to
    # its first failed step.
    check(all(link in page.ids for link in page.links), "a link reaches nothing: %s" % page.links)
    failed = [x for x in steps if x["result"] == "failed"]
    if failed:
        check("step-" + failed[0]["id"] in page.links, "the summary does not link to the first failed step")
    f = report["figures"]
    for chart_id, series, key in (("frames-per-window", f["frames_per_window"], "frames_per_s"),
                                  ("bytes-per-link", f["bytes_per_link"], "bytes_per_s")):
        chart = page.charts.get(chart_id)
        if not check(chart is not None, "no chart " + chart_id):
            continue
        check(chart["seconds"] == f["buckets"], chart_id + ": other seconds")
        check(chart["series"] == [(s["name"], s[key]) for s in series],
              "%s: the chart's series differ from the JSON's:\n%s\n%s" % (chart_id, chart["series"], series))
        # Every bar is its series' value of its second, and there is one per second.
        values = {s["name"]: s[key] for s in series}
        for name, second, value in chart["bars"]:
            check(name in values and values[name][second - 1] == value,
                  "%s: bar %s second %d shows %d" % (chart_id, name, second, value))
        check(len(chart["bars"]) == f["buckets"] * len(series), chart_id + ": a bar too many or missing")
    # Both axes of both charts have a title, the value axis with its unit.
    titles = page.axis_titles
    charted = sum(1 for c in page.charts.values() if c["series"] and c["seconds"])
    check(len(titles) == 2 * charted, "axis titles: %s" % titles)
    if charted == 2:
        check(titles[1] == titles[3] == "time since the run began (s)" and titles[0] == "frames drawn (frames/s)" and
              titles[2].startswith("bytes taken (") and titles[2].endswith("B/s)"), "axis titles: %s" % titles)
    check("svg" in page.tags and "rect" in page.tags, "no inline SVG")


JUNIT_ELEMENTS = {"testsuites", "testsuite", "testcase", "failure", "error", "skipped", "system-out", "system-err",
                  "properties", "property"}


def check_junit(path, report):
    root = ET.parse(path).getroot()
    check(root.tag == "testsuites", "the JUnit root is " + root.tag)
    for e in root.iter():
        check(e.tag in JUNIT_ELEMENTS, "no JUnit element: " + e.tag)
    for suite in [root] + root.findall("testsuite"):
        for attr in ("tests", "failures", "errors", "skipped"):
            check(attr in suite.attrib and suite.attrib[attr].isdigit(), "%s without %s" % (suite.tag, attr))
        float(suite.attrib["time"])
    cases = root.findall("testsuite/testcase")
    s = report["summary"]
    check(int(root.attrib["tests"]) == len(cases) == s["steps"], "JUnit counts another number of tests")
    check(int(root.attrib["failures"]) == s["failed"], "JUnit counts other failures")
    check(int(root.attrib["errors"]) == s["interrupted"], "JUnit counts other errors")
    check(int(root.attrib["skipped"]) == s["skipped"] + s["not_run"], "JUnit counts others skipped")
    for suite in root.findall("testsuite"):
        mine = suite.findall("testcase")
        check(int(suite.attrib["tests"]) == len(mine), "suite %s: tests attribute" % suite.attrib.get("name"))
        for attr, element in (("failures", "failure"), ("errors", "error"), ("skipped", "skipped")):
            check(int(suite.attrib[attr]) == sum(1 for c in mine if c.find(element) is not None),
                  "suite %s: %s attribute" % (suite.attrib.get("name"), attr))
        props = {p.attrib["name"]: p.attrib["value"] for p in suite.findall("properties/property")}
        check(props.get("qor-host.version") == report["tool"]["version"] and
              props.get("plugin.path") == report["context"]["plugin"]["path"] and
              props.get("started_at") == report["started_at"], "suite %s: properties %s" % (suite.attrib.get("name"), props))
    check([c.attrib["name"] for c in cases] == [x["name"] for x in report["steps"]], "JUnit names the steps otherwise")
    titles = {x["id"]: x["title"] for x in report["sections"]}
    for c, x in zip(cases, report["steps"]):
        check(c.attrib.get("classname") == report["command"] + "." + titles[x["section"]] and
              float(c.attrib["time"]) >= 0, "testcase %s attributes" % x["name"])
        element = {"failed": "failure", "interrupted": "error", "skipped": "skipped", "not_run": "skipped"}.get(x["result"])
        for other in ("failure", "error", "skipped"):
            check((c.find(other) is not None) == (other == element),
                  "testcase %s (%s) has %s %s" % (x["name"], x["result"], "a" if c.find(other) is not None else "no",
                                                  other))
        if element is not None and c.find(element) is not None:
            check(c.find(element).attrib.get("message") == x["detail"], "testcase %s: message" % x["name"])
        out = c.find("system-out")
        for log in x["logs"]:
            check(out is not None and ("log %d  %s" % (log["code"], log["text"])) in out.text,
                  "testcase %s lacks its log entry" % x["name"])


def run(work, command, extra, expect_ok, schema):
    fresh_folder(work)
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
    check_json(report, expect_ok, schema)
    check_page(os.path.join(work, "out", "report.html"), report)
    check_junit(os.path.join(work, "report.xml"), report)
    return report


def run_check(work, command, schema, password, expect_ok):
    """`qor-host check` against the simulated recorder of the demo, with its
    JSON and JUnit files: the same structure, read the same way."""
    fresh_folder(work)
    with open(os.path.join(work, "pw.txt"), "w") as f:
        f.write(password + "\n")
    args = command + ["check", "--device", "192.0.2.20:8000", "--user", "archive", "--channel", "1", "--date",
                      "2024-05-01", "--seconds", "1", "--password-file", "pw.txt", "--json", "check.json", "--junit",
                      "check.xml"]
    p = subprocess.run(args, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    out = p.stdout.decode("utf-8")
    check(p.returncode == (0 if expect_ok else 1), "check: status %d:\n%s%s" % (p.returncode, out, p.stderr.decode()))
    with open(os.path.join(work, "check.json"), encoding="utf-8") as f:
        report = json.load(f)
    validate(report, schema, "check JSON")
    lines = [l for l in out.splitlines() if l.startswith("summary: ")]
    check(lines and report["summary"]["line"] == lines[-1], "check: the JSON's summary is not the one shown")
    check(report["command"] == "qor-host check", "check: the JSON names " + report["command"])
    recorder = report["context"]["recorder"]
    check(recorder == {"address": "192.0.2.20", "port": 8000, "user": "archive", "channels": [1],
                       "span": {"from": "2024-05-01 00:00:00", "to": "2024-05-01 23:59:59"}},
          "check: recorder %s" % recorder)
    check(password not in json.dumps(report, ensure_ascii=False), "check: the password is in the JSON")
    s = report["summary"]
    calls = [c for x in report["steps"] for c in x["sdk_calls"]]
    check(all(c["count"] >= 1 for c in calls), "check: a call counted %s" % calls)
    check(any(c["call"] == "NETSDK_Login (QOR_RealPlayLogin)" for c in calls), "check: the login's call is not timed")
    if expect_ok:
        check(s["steps"] == len(report["steps"]) > 5 and s["failed"] == 0 and s["skipped"] == 0, "check: summary %s" % s)
        check(all(x["result"] == "passed" for x in report["steps"]), "check: a step failed")
        check(all(c["longest_s"] <= c["limit_s"] for c in calls), "check: a call over its limit passed: %s" % calls)
        check(all(x["sdk_error"] is None for x in report["steps"]), "check: an SDK error where nothing failed")
    else:
        check(s["failed"] >= 1 and s["skipped"] >= 1, "check with a refused login: summary %s" % s)
        # The SDK's own code of the refused password, in the JSON and in JUnit.
        login = [x for x in report["steps"] if x["name"] == "login"]
        check(login and login[0]["sdk_error"] == {"call": "QOR_RealPlayLogin", "code": "0x80000064", "text": "密码不正确"},
              "check, wrong password: the JSON's sdk_error is %s" % (login and login[0]["sdk_error"]))
        root = ET.parse(os.path.join(work, "check.xml")).getroot()
        props = [(p.attrib["name"], p.attrib["value"]) for c in root.iter("testcase") if c.attrib["name"] == "login"
                 for p in c.iter("property")]
        check(("sdk_error", "0x80000064") in props, "check, wrong password: JUnit properties %s" % props)
    check_junit(os.path.join(work, "check.xml"), report)
    return report


def run_field(work, command, schema):
    """`qor-host files` and `download` against the simulated recorder, each
    passing and failing, with their JSON and JUnit files: the format of
    check's, the same step ids whatever the run found."""
    fresh_folder(work)
    with open(os.path.join(work, "pw.txt"), "w") as f:
        f.write("files-demo-3\n")
    os.makedirs(os.path.join(work, "out"))
    target = ["--device", "192.0.2.20:8000", "--user", "archive", "--channel", "1", "--password-file", "pw.txt"]
    cases = [  # name, arguments, exit status, the steps' results
        ("files", ["files", "--date", "2024-05-01"], 0, ["passed"]),
        ("files-empty", ["files", "--date", "2024-05-02"], 1, ["failed"]),
        ("download", ["download", "--date", "2024-05-01", "--file", "102", "--out", "out"], 0, ["passed", "passed"]),
        ("download-unlisted", ["download", "--date", "2024-05-01", "--file", "999", "--out", "out"], 1,
         ["passed", "failed"]),
        ("download-empty", ["download", "--date", "2024-05-02", "--file", "102", "--out", "out"], 1,
         ["failed", "skipped"]),
    ]
    ids = {}
    for name, args, status, results in cases:
        p = subprocess.run(command + args[:1] + target + args[1:] + ["--json", name + ".json", "--junit", name + ".xml"],
                           cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
        check(p.returncode == status, "%s: status %d:\n%s%s" % (name, p.returncode, p.stdout.decode("utf-8", "replace"),
                                                               p.stderr.decode("utf-8", "replace")))
        try:
            with open(os.path.join(work, name + ".json"), encoding="utf-8") as f:
                report = json.load(f)
        except (OSError, ValueError) as e:
            check(False, "%s: no JSON report (%s)" % (name, e))
            continue
        validate(report, schema, name + " JSON")
        check(report["command"] == "qor-host " + args[0], "%s: the JSON names %s" % (name, report["command"]))
        check(report["exit_status"] == status and report["result"] == ("passed" if status == 0 else "failed"),
              "%s: the JSON says %s, status %s" % (name, report["result"], report["exit_status"]))
        check([x["result"] for x in report["steps"]] == results,
              "%s: steps %s" % (name, [(x["id"], x["result"], x["detail"]) for x in report["steps"]]))
        check(report["context"]["recorder"]["address"] == "192.0.2.20", "%s: recorder %s" % (name, report["context"]))
        if name == "files":
            listed = report["steps"][0]
            check(listed["values"].get("recordings") == 3 and len(listed["lines"]) == 3 and
                  listed["lines"][0].startswith("101 "), "files: the list's step %s" % listed)
        check_junit(os.path.join(work, name + ".xml"), report)
        ids.setdefault(args[0], []).append([x["id"] for x in report["steps"]])
    for command_name, runs in ids.items():
        check(all(r == runs[0] for r in runs), "%s: the step ids differ between runs: %s" % (command_name, runs))


def run_check_imports(work, command, schema, fixtures, windows_path):
    """`qor-host check-imports --json` against the Windows modules of the
    import check's fixtures, one case for each part of its report: every
    import there, missing names with other signatures and libraries not
    given, classes exported under other names, a host library of another
    file name, a file the plug-in imports nothing from, an ordinal C runtime
    with --allow-unchecked. Each report is validated against the schema and
    against its exit status; they are returned for the removal check."""
    fresh_folder(work)
    f = lambda *parts: windows_path(os.path.join(fixtures, *parts))
    plugin = f("plugin", "QOR_RIVurAzivuz.dll")
    sdks = [f("sdk", "QOR_DevConfig.dll"), f("sdk", "netsdk.dll"), f("sdk", "playsdk.dll")]
    cases = [  # name, arguments after the plug-in, exit status, what the report must show
        ("contract", [f("contract", "QOR_NetClient.dll")] + sdks, 0,
         lambda r: r["missing"] == 0 and any(e["ordinal"] == 90 and e["operation"] for l in r["libraries"]
                                             for e in l["imports"])),
        ("other-signatures", [f("other-signatures", "QOR_NetClient.dll"), f("sdk", "netsdk.dll")], 1,
         lambda r: r["not_given"] == ["QOR_DevConfig.dll", "playsdk.dll"] and
         sum(len(e["other_signatures"]) for l in r["libraries"] for e in l["imports"]) == 3),
        ("renamed-classes", [f("renamed", "QOR_NetClient.dll")], 1,
         lambda r: any(c["setting"] == "QOR_HOST_STRING_CLASS" for l in r["libraries"] for c in l["class_renames"])),
        ("other-library-name", [f("other-name", "HostNet.dll")], 1,
         lambda r: any(l["other_file_name"] and l["likeness"] and l["setting"] == "QOR_HOST_LIBRARY"
                       for l in r["libraries"])),
        ("unrelated-library", [plugin, f("sdk", "QOR_DevConfig.dll")], 1, lambda r: len(r["unrelated_files"]) == 1),
        ("runtime-by-ordinal", ["--allow-unchecked", f("ordinal-crt", "QOR_NetClient.dll")], 0,
         lambda r: r["allow_unchecked"] and r["libraries"][0]["runtime"]),
    ]
    reports = []
    for name, args, status, shows in cases:
        options = [a for a in args if a.startswith("--")]
        files = [a for a in args if not a.startswith("--")]
        p = subprocess.run(command + ["check-imports"] + options + ["--json", name + ".json", plugin] + files, cwd=work,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        text = p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")
        check(p.returncode == status, "check-imports %s: status %d:\n%s" % (name, p.returncode, text))
        try:
            with open(os.path.join(work, name + ".json"), encoding="utf-8") as fh:
                report = json.load(fh)
        except (OSError, ValueError) as e:
            check(False, "check-imports %s: no JSON report (%s)" % (name, e))
            continue
        validate(report, schema, "check-imports %s JSON" % name)
        check(report["exit_status"] == status and "\nresult: %s\n" % report["result"] in text,
              "check-imports %s: the JSON says %s, status %s" % (name, report["result"], report["exit_status"]))
        try:
            shown = shows(report)
        except (KeyError, IndexError, TypeError) as e:  # a field the schema check has named already
            shown = False
        check(shown, "check-imports %s: the report lacks what the case is for:\n%s" %
              (name, json.dumps(report, indent=1)[:3000]))
        reports.append(report)
    return reports


def required_paths(schema, node, path, every_item):
    """Every (path, field) the schema requires, into the objects of `node`
    (a report), following arrays into their first element (every_item: into
    each of them)."""
    out = []
    if isinstance(node, dict):
        for key, value in node.items():
            out.append((path, key))
            out.extend(required_paths(schema, value, path + [key], every_item))
    elif isinstance(node, list) and node:
        for i in range(len(node) if every_item else 1):
            out.extend(required_paths(schema, node[i], path + [i], every_item))
    return out


def check_schema_catches_removals(report, schema, every_item=False, at_least=50):
    """The schema is no formality: each field removed, anywhere a report has
    one, makes the report fail it. A check-imports report is small and its
    entries differ in what they hold (an import by ordinal, one by name with
    other signatures): every item of its arrays is tried."""
    missed = []
    paths = required_paths(schema, report, [], every_item)
    for path, key in paths:
        broken = copy.deepcopy(report)
        holder = broken
        for p in path:
            holder = holder[p]
        # The keys of a values object are free: removing one leaves a report.
        if path and path[-1] in ("values", "options"):
            continue
        del holder[key]
        if jsonschema.Draft202012Validator(schema).is_valid(broken):
            missed.append("/".join(str(p) for p in path + [key]))
    check(len(paths) > at_least, "only %d fields looked at" % len(paths))
    check(not missed, "the schema takes a report without %s" % missed)


def main():
    work, schema_path, inert, command = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    good = run(os.path.join(work, "plugin"), command, [], True, schema)
    bad = run(os.path.join(work, "inert"), command, ["--plugin", inert], False, schema)
    # Two runs, other ports, other results: the same ids in the same order.
    check([x["id"] for x in good["steps"]] == [x["id"] for x in bad["steps"]], "the step ids differ between runs")
    check([x["id"] for x in good["sections"]] == [x["id"] for x in bad["sections"]], "the section ids differ")
    check([x["details"] for x in good["sections"]] != [x["details"] for x in bad["sections"]],
          "the sections' details are the same in both runs: the test shows nothing of run-dependent values")
    passed = run_check(os.path.join(work, "check"), command, schema, "files-demo-3", True)
    refused = run_check(os.path.join(work, "check-refused"), command, schema, "not-the-password", False)
    check([x["id"] for x in passed["steps"]] == [x["id"] for x in refused["steps"]],
          "check lists other steps after a refused login:\n%s\n%s" % ([x["id"] for x in passed["steps"]],
                                                                      [x["id"] for x in refused["steps"]]))
    run_field(os.path.join(work, "field"), command, schema)
    check_schema_catches_removals(good, schema)
    check_schema_catches_removals(refused, schema)
    # check-imports reads Windows modules, built where clang and lld-link are.
    fixtures = os.environ.get("QOR_PE_FIXTURES")
    if fixtures:
        windows_path = (lambda p: "Z:" + p) if len(command) > 1 else (lambda p: p)
        for report in run_check_imports(os.path.join(work, "check-imports"), command, schema, fixtures, windows_path):
            check_schema_catches_removals(report, schema, every_item=True, at_least=20)
    return finish(work, "report files of the demo, of a failing plug-in, of check, files and download%s agree with "
                        "each other and with docs/report-format.schema.json: JSON, report.html, JUnit" %
                  (" and of check-imports" if fixtures else ""))


if __name__ == "__main__":
    sys.exit(main())
