#!/bin/sh
# Builds Tovalen-Setup.run: setup_header.sh, its marker line, and a gzip'd tarball of the program
# folder (the program: its front and, from beside it, the full program tovalen-app; ui/ without
# its tests, the uninstaller and the icon).
# usage: make_installer.sh OUT PROGRAM UI_DIR
set -eu
# The program's own files in its folder: the one list of them. The installer swaps in what the
# archive holds and the uninstaller removes this list; anything else there is the user's.
payload="tovalen tovalen-app ui uninstall tovalen.png"
here=$(cd "$(dirname "$0")" && pwd)
out=$1
program=$2
ui=$3
stage=$(mktemp -d "${TMPDIR:-/tmp}/tovalen-installer.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/ui"
for f in "$ui"/*; do
  [ -f "$f" ] && cp "$f" "$stage/ui/"
done
cp "$program" "$stage/tovalen"
cp "$(dirname "$program")/tovalen-app" "$stage/tovalen-app"
sed "s|@PAYLOAD@|$payload|" "$here/uninstall.sh" >"$stage/uninstall"
cp "$ui/tray.png" "$stage/tovalen.png"
chmod 0755 "$stage/tovalen" "$stage/tovalen-app" "$stage/uninstall"
chmod 0644 "$stage/ui"/* "$stage/tovalen.png"
{
  cat "$here/setup_header.sh"
  echo "__TOVALEN_PAYLOAD_BELOW__"
  tar -czf - -C "$stage" --owner=0 --group=0 $payload
} >"$out.part"
chmod 0755 "$out.part"
mv -f "$out.part" "$out"
