#!/usr/bin/env bash
# Checks the win32 plug-in against the host's own libraries before it is
# shipped: every name QOR_RIVurAzivuz.dll imports from a host library must be
# in that library's export table, or Windows refuses to load the plug-in
# (error 127 or 317). The imported names are Microsoft's decorated names and
# embed the host's class names, so a real host library may spell them
# differently from the stand-ins; the second form rewrites the name table
# (host/msvc/QOR_NetClient.def) for such a library.
#
#   check-host-imports.sh PLUGIN.dll HOSTLIB.dll...
#       For each HOSTLIB (matched by file name), lists what PLUGIN imports
#       from it and prints "missing: <library> <name>" for every name that
#       HOSTLIB does not export. Exit status 1 when something is missing.
#
#   check-host-imports.sh --def QOR_NetClient.def --rename OLD=NEW... HOSTLIB.dll
#       Writes the name table with the class names OLD renamed to NEW in its
#       decorated names to standard output, after checking every resulting
#       name against HOSTLIB's exports (missing names as above, exit 1).
#
# Needs objdump for PE files (i686-w64-mingw32-objdump, or OBJDUMP=...);
# llvm-undname, when present, shows each missing name in readable form.
set -euo pipefail

objdump=${OBJDUMP:-$(command -v i686-w64-mingw32-objdump || command -v objdump || true)}
[[ -n $objdump ]] || { echo "check-host-imports: no objdump found (set OBJDUMP)" >&2; exit 2; }

usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

# Names exported by a DLL, one a line.
exports_of() {
  "$objdump" -p "$1" | awk '/^\[Ordinal\/Name Pointer\] Table/ {t = 1; next}
                            t && /^\t\[ *[0-9]+\] / {print $NF; next}
                            t && !/^\t/ {t = 0}'
}

# Names a module imports from the DLL named $2 (case-insensitive), one a line.
imports_of() {
  "$objdump" -p "$1" | awk -v want="$2" '
    /^\tDLL Name: / {cur = tolower($3); next}
    /^\tvma: / {next}
    cur == tolower(want) && /^\t[0-9a-f]+\t/ {print $NF}
    /^$/ {cur = ""}'
}

report_missing() {  # library, name
  local readable=""
  if command -v llvm-undname >/dev/null; then
    readable=$(llvm-undname "$2" 2>/dev/null | tail -n 1)
  fi
  if [[ -n $readable && $readable != "$2" ]]; then
    echo "missing: $1 $2    ($readable)"
  else
    echo "missing: $1 $2"
  fi
}

if [[ ${1:-} == --def ]]; then
  [[ $# -ge 3 ]] || usage
  def=$2; shift 2
  renames=()
  while [[ ${1:-} == --rename ]]; do
    [[ $# -ge 2 && $2 == *=* ]] || usage
    renames+=("$2"); shift 2
  done
  [[ $# -eq 1 ]] || usage
  host=$1
  exported=$(exports_of "$host")
  missing=0
  lib=$(basename "$host")
  while IFS= read -r line; do
    if [[ $line =~ ^([[:space:]]*[A-Za-z_0-9]+[[:space:]]*==[[:space:]]*)([^[:space:]]+)(.*)$ ]]; then
      name=${BASH_REMATCH[2]}
      for r in "${renames[@]}"; do
        # A class name is spelled "<name>@" in a decorated name.
        name=${name//"${r%%=*}@"/"${r#*=}@"}
      done
      grep -qxF -- "$name" <<<"$exported" || { report_missing "$lib" "$name" >&2; missing=1; }
      printf '%s%s%s\n' "${BASH_REMATCH[1]}" "$name" "${BASH_REMATCH[3]}"
    else
      printf '%s\n' "$line"
    fi
  done <"$def"
  exit $missing
fi

[[ $# -ge 2 ]] || usage
plugin=$1; shift
missing=0
for host in "$@"; do
  lib=$(basename "$host")
  exported=$(exports_of "$host")
  imported=$(imports_of "$plugin" "$lib")
  count=0
  while IFS= read -r name; do
    [[ -n $name ]] || continue
    count=$((count + 1))
    grep -qxF -- "$name" <<<"$exported" || { report_missing "$lib" "$name"; missing=1; }
  done <<<"$imported"
  echo "$lib: $count names imported by $(basename "$plugin")"
done
exit $missing
