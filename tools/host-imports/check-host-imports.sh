#!/usr/bin/env bash
# The import check is `qor-host check-imports` (C++, on Windows and Linux;
# see docs/integration.md). This runs it for those used to this script:
#
#   check-host-imports.sh PLUGIN.dll LIBRARY.dll...
#
# qor-host is taken from $QOR_HOST, else from PATH. The name table's rewrite
# (--def, --rename) is gone: the host's class and library names are build
# settings now (QOR_HOST_STRING_CLASS, QOR_HOST_CLIENT_CLASS, QOR_HOST_LIBRARY).
set -euo pipefail
if [[ ${1:-} == --def || ${1:-} == --rename ]]; then
  echo "check-host-imports: the name table is no longer rewritten; configure the host's names instead" \
       "(cmake -DQOR_HOST_STRING_CLASS=... -DQOR_HOST_CLIENT_CLASS=... -DQOR_HOST_LIBRARY=...)" >&2
  exit 2
fi
exec "${QOR_HOST:-qor-host}" check-imports "$@"
