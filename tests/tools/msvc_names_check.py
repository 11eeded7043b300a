#!/usr/bin/env python3
"""qor-host's readable forms of Microsoft's decorated names, held against
llvm-undname, with no difference allowed:

  * every decorated name that real host-side libraries export (the C++
    runtime DLLs that Wine ships: msvcp*, msvcr*, msvcm*, msvcirt, concrt,
    vcruntime, ucrtbase), as msvc-names-dump reads them from the files;
  * the table tests/tools/msvc_names_table.txt (every primitive type code,
    qualifier, calling convention, function class and special name), whose
    second column must be what llvm-undname prints today.

A name that qor-host reads must read exactly as llvm-undname prints it; at
least 99 % of the libraries' names must be read. The figures are printed.

  msvc_names_check.py LLVM_UNDNAME DLL_FOLDER TABLE [EMULATOR...] DUMP
"""
import glob
import os
import subprocess
import sys

FAMILIES = ("msvcp*.dll", "msvcr*.dll", "msvcm*.dll", "msvcirt*.dll", "concrt*.dll", "vcruntime*.dll", "ucrtbase*.dll")
# Fewer names than this means the libraries were not found, not a pass.
LEAST_NAMES = 1000


def undname(tool, names):
    """llvm-undname's reading of each name, None where it reads none."""
    run = subprocess.run([tool], input="".join(n + "\n" for n in names), capture_output=True, text=True)
    lines = run.stdout.split("\n")
    out, i = [], 0
    # Per name: the name again, then its reading and a blank line, or only
    # a blank line when it cannot read it.
    for name in names:
        if i >= len(lines) or lines[i] != name:
            sys.exit("llvm-undname's output is out of step at %r (expected %r)" % (lines[i:i + 1], name))
        if lines[i + 1] == "":
            out.append(None)
            i += 2
        else:
            out.append(lines[i + 1])
            i += 3
    return out


def compare(tool, pairs, what):
    """Counts and the differences of (name, ours or None) pairs."""
    theirs = undname(tool, [n for n, _ in pairs])
    differ, read, unread_by_both = [], 0, 0
    for (name, ours), llvm in zip(pairs, theirs):
        if ours is None:
            if llvm is None:
                unread_by_both += 1
            continue
        read += 1
        if ours != llvm:
            differ.append("%s: %s\n  qor-host:     %s\n  llvm-undname: %s" % (what, name, ours,
                                                                             llvm if llvm is not None else "(cannot read it)"))
    return read, unread_by_both, differ


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    tool, folder, table = sys.argv[1:4]
    dump = sys.argv[4:]
    windows = len(dump) > 1  # run through an emulator: Wine takes Windows paths
    libraries = sorted(p for f in FAMILIES for p in glob.glob(os.path.join(folder, f)))
    if not libraries:
        sys.exit("no C++ runtime libraries in " + folder)
    args = [("Z:" + p.replace("/", "\\")) if windows else p for p in libraries]
    run = subprocess.run(dump + args, capture_output=True, text=True, errors="replace")
    if run.returncode != 0:
        sys.exit("msvc-names-dump ended with %d:\n%s" % (run.returncode, run.stderr))
    readings = {}
    for line in run.stdout.splitlines():
        name, _, text = line.rstrip("\r").partition("\t")
        readings[name] = None if text == "(not read)" else text
    pairs = sorted(readings.items())
    if len(pairs) < LEAST_NAMES:
        sys.exit("only %d decorated names in %d libraries of %s" % (len(pairs), len(libraries), folder))
    read, both, differ = compare(tool, pairs, "export")
    share = 100.0 * read / len(pairs)
    print("%d distinct decorated names exported by %d libraries of %s: %d read (%.2f %%), %d the same as "
          "llvm-undname's; %d not read (%d of them llvm-undname cannot read either)"
          % (len(pairs), len(libraries), folder, read, share, read - len(differ), len(pairs) - read, both))

    rows = []
    with open(table, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                name, _, text = line.partition("\t")
                rows.append((name, None if text == "(not read)" else text))
    t_read, t_both, t_differ = compare(tool, rows, "table")
    t_unread_only_here = len(rows) - t_read - t_both
    print("table: %d names, %d readings the same as llvm-undname's, %d that neither reads, %d that only "
          "llvm-undname reads" % (len(rows), t_read - len(t_differ), t_both, t_unread_only_here))

    failed = differ + t_differ
    for d in failed[:40]:
        print(d)
    if len(failed) > 40:
        print("... and %d more" % (len(failed) - 40))
    if failed:
        sys.exit("%d reading(s) differ from llvm-undname's" % len(failed))
    if share < 99.0:
        sys.exit("only %.2f %% of the names were read (at least 99 %% must be)" % share)


if __name__ == "__main__":
    main()
