#!/usr/bin/env python3
"""Installs the build into a fresh prefix (cmake --install) and checks the
documents there as a reader meets them: every relative link of every
installed Markdown file reaches an installed file (and its #anchor a heading
of that file), and every document the README's table of documents names is
installed.

usage: docs_check.py BUILD_DIR WORK_DIR
"""
import os
import re
import shutil
import subprocess
import sys

DOC_DIR = os.path.join("share", "doc", "QOR_RIVurAzivuz")


def anchors(path):
    """GitHub's anchors of a Markdown file's headings."""
    out = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^#+\s+(.*?)\s*#*\s*$", line)
            if m:
                text = re.sub(r"[`*_]", "", m.group(1)).strip().lower()
                out.add(re.sub(r"[^\w\- ]", "", text).replace(" ", "-"))
    return out


def main():
    build, work = sys.argv[1], sys.argv[2]
    if os.path.exists(work):
        shutil.rmtree(work)
    subprocess.run(["cmake", "--install", build, "--prefix", work], check=True, stdout=subprocess.DEVNULL)
    docs = os.path.join(work, DOC_DIR)
    failures = []
    for root, _, files in os.walk(docs):
        for name in files:
            if not name.endswith(".md"):
                continue
            path = os.path.join(root, name)
            text = open(path, encoding="utf-8").read()
            text = re.sub(r"```.*?```", "", text, flags=re.S)  # links in code blocks are examples
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"^[a-z]+:", target):
                    continue
                file_part, _, anchor = target.partition("#")
                dest = os.path.normpath(os.path.join(root, file_part)) if file_part else path
                rel = os.path.relpath(path, work)
                if not os.path.exists(dest):
                    failures.append("%s: link %s reaches nothing installed" % (rel, target))
                elif anchor and dest.endswith(".md") and anchor not in anchors(dest):
                    failures.append("%s: link %s: no such heading" % (rel, target))
    # The README's table of documents: every one of them is installed.
    readme = open(os.path.join(docs, "README.md"), encoding="utf-8").read()
    table = readme[readme.index("## Documents"):]
    named = re.findall(r"^\| \[[^\]]+\]\(([^)]+)\)", table, re.M)
    if len(named) < 3:
        failures.append("the README's table of documents names %s" % named)
    for target in named:
        if not os.path.exists(os.path.join(docs, target)):
            failures.append("the README names %s, which is not installed" % target)
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print("installed documents: every link reaches its file and heading; the README's documents are there")
        shutil.rmtree(work)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
