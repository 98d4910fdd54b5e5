#!/bin/sh
# What the build runs to make Tovalen-Setup.run: packs it (make_installer.sh) and, when given the
# publisher's code-signing certificate and key, signs it (sign_installer.sh); unsigned otherwise.
# usage: build_installer.sh OUT PROGRAM UI_DIR [CERT KEY [CHAIN]]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1
program=$2
ui=$3
cert=${4:-}
key=${5:-}
chain=${6:-}
if [ -z "$cert" ] && [ -z "$key" ]; then
  "$here/make_installer.sh" "$out" "$program" "$ui"
  exit 0
fi
if [ -z "$cert" ] || [ -z "$key" ]; then
  echo "build_installer: a signature needs both the certificate and its key" >&2
  exit 2
fi
packed=$out.unsigned
"$here/make_installer.sh" "$packed" "$program" "$ui"
"$here/sign_installer.sh" "$packed" "$out" "$cert" "$key" "$chain"
rm -f "$packed"
