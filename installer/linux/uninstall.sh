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

# Processes running the installed program, by their id: the front, or the full program it
# became.
running() {
  for p in /proc/[0-9]*; do
    case "$(readlink "$p/exe" 2>/dev/null)" in
      "$here/tovalen" | "$here/tovalen-app") echo "${p#/proc/}" ;;
    esac
  done
  return 0
}
gone_within() {
  n=0
  while [ -n "$(running)" ]; do
    n=$((n + 1))
    [ $n -le "$1" ] || return 1
    sleep 0.1
  done
}
# Asked to quit as its tray's Quit does (it saves and ends); SIGTERM only when it has not gone by
# then.
if [ -n "$(running)" ]; then
  "$here/tovalen" --quit-running </dev/null >/dev/null 2>&1 || true
  if ! gone_within 50; then
    echo "uninstall: the running Tovalen did not quit when asked; ending it (SIGTERM)" >&2
    pids=$(running)
    [ -z "$pids" ] || kill -TERM $pids 2>/dev/null || true
    gone_within 200 || { echo "uninstall: the running Tovalen does not quit" >&2; exit 1; }
  fi
fi

rm -f "$data/applications/tovalen.desktop" "$data/icons/hicolor/64x64/apps/tovalen.png" \
  "$config/autostart/tovalen.desktop"
# The program's files, as the build that wrote this uninstaller packed them.
payload="@PAYLOAD@"
for f in $payload; do
  [ "$f" = uninstall ] || rm -rf "${here:?}/$f"
done
if [ $all = yes ]; then
  rm -rf "${here:?}" "$data/tovalen"
  echo "uninstall: Tovalen and its settings, history and logs are removed"
else
  rm -f "$here/uninstall"
  echo "uninstall: Tovalen is removed; its settings, history and logs stay in $here"
fi
