#!/bin/sh
# Removes what Tovalen's installer wrote: the program, its menu entry, icon and start at login.
# The settings, history and logs in the program folder stay, unless --all.
set -eu
home=${HOME:?HOME is not set}
here=$(cd "$(dirname "$0")" && pwd)
data=${XDG_DATA_HOME:-$home/.local/share}
config=${XDG_CONFIG_HOME:-$home/.config}
all=no
for arg in "$@"; do
  case $arg in
    --all) all=yes ;;
    *) echo "uninstall: unknown option $arg (only --all)" >&2; exit 2 ;;
  esac
done

pids=
for p in /proc/[0-9]*; do
  case "$(readlink "$p/exe" 2>/dev/null)" in
    "$here/tovalen" | "$here/tovalen-app") pids="$pids ${p#/proc/}" ;;
  esac
done
if [ -n "$pids" ]; then
  kill -TERM $pids 2>/dev/null || true
  n=0
  for p in $pids; do
    while kill -0 "$p" 2>/dev/null; do
      n=$((n + 1))
      [ $n -le 200 ] || { echo "uninstall: the running Tovalen does not quit" >&2; exit 1; }
      sleep 0.1
    done
  done
fi

rm -f "$data/applications/tovalen.desktop" "$data/icons/hicolor/64x64/apps/tovalen.png" \
  "$config/autostart/tovalen.desktop"
rm -rf "${here:?}/ui" "$here/tovalen" "$here/tovalen-app" "$here/tovalen.png"
if [ $all = yes ]; then
  rm -rf "${here:?}" "$data/tovalen"
  echo "uninstall: Tovalen and its settings, history and logs are removed"
else
  rm -f "$here/uninstall"
  echo "uninstall: Tovalen is removed; its settings, history and logs stay in $here"
fi
