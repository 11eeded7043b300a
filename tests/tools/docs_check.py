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
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
from pycheck import check, finish, fresh_folder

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
    fresh_folder(work)
    subprocess.run(["cmake", "--install", build, "--prefix", work], check=True, stdout=subprocess.DEVNULL)
    docs = os.path.join(work, DOC_DIR)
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
                if check(os.path.exists(dest), "%s: link %s reaches nothing installed" % (rel, target)):
                    check(not anchor or not dest.endswith(".md") or anchor in anchors(dest),
                          "%s: link %s: no such heading" % (rel, target))
    # The README's table of documents: every one of them is installed.
    readme = open(os.path.join(docs, "README.md"), encoding="utf-8").read()
    table = readme[readme.index("## Documents"):]
    named = re.findall(r"^\| \[[^\]]+\]\(([^)]+)\)", table, re.M)
    check(len(named) >= 3, "the README's table of documents names %s" % named)
    for target in named:
        check(os.path.exists(os.path.join(docs, target)), "the README names %s, which is not installed" % target)
    return finish(work, "installed documents: every link reaches its file and heading; the README's documents are there")


if __name__ == "__main__":
    sys.exit(main())
