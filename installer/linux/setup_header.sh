#!/bin/sh
# Tovalen's per-user installer: this shell header, then the program folder as a gzip'd tarball
# after the marker line. Installs into ~/.local/lib/tovalen/ (the program, ui/, the uninstaller;
# settings.json, history/ and the logs there are kept), writes the menu entry and the icon, and
# starts the program. A copy already running is asked to quit first, through its own channel.
#   Tovalen-Setup.run [--autostart | --no-autostart] [--no-start] [/LOG=file]
# Other /SWITCHES (the update hand-off passes the Windows installer's) are accepted and ignored.
set -eu
umask 077
mark=__TOVALEN_PAYLOAD_BELOW__
home=${HOME:?HOME is not set}
dest=$home/.local/lib/tovalen
data=${XDG_DATA_HOME:-$home/.local/share}
config=${XDG_CONFIG_HOME:-$home/.config}
entry=$data/applications/tovalen.desktop
icon=$data/icons/hicolor/64x64/apps/tovalen.png
autostart_entry=$config/autostart/tovalen.desktop
autostart=keep
start=yes
log=
for arg in "$@"; do
  case $arg in
    --autostart) autostart=on ;;
    --no-autostart) autostart=off ;;
    --no-start) start=no ;;
    /LOG=*) log=${arg#/LOG=} ;;
    /*) ;;
    *) echo "Tovalen-Setup: unknown option $arg" >&2; exit 2 ;;
  esac
done
say() {
  echo "Tovalen-Setup: $*"
  [ -z "$log" ] || echo "Tovalen-Setup: $*" >>"$log" 2>/dev/null || true
}
fail() {
  say "$*"
  exit 1
}

# Processes running the installed program, by their id: the front becomes tovalen-app once it
# has found no other copy (an older install ran all of it as tovalen).
running() {
  for p in /proc/[0-9]*; do
    case "$(readlink "$p/exe" 2>/dev/null)" in
      "$dest/tovalen" | "$dest/tovalen-app") echo "${p#/proc/}" ;;
    esac
  done
  return 0
}
# Waits up to $1 tenths of a second for no copy to run; false when one still does.
gone_within() {
  n=0
  while [ -n "$(running)" ]; do
    n=$((n + 1))
    [ $n -le "$1" ] || return 1
    sleep 0.1
  done
}
# Asks a running copy to quit through the program's own channel (program $1 --quit-running: it
# saves and ends as its tray's Quit does, and only a copy of this user takes the request) and
# waits for it. SIGTERM only when it has not gone by then: an older copy that does not know the
# request, or one still starting, whose channel is not open yet.
stop_running() {
  [ -z "$(running)" ] && return 0
  say "asking the running Tovalen to quit"
  "$1" --quit-running </dev/null >/dev/null 2>&1 || true
  gone_within 50 && return 0
  say "the running Tovalen did not quit when asked; ending it (SIGTERM)"
  pids=$(running)
  [ -z "$pids" ] || kill -TERM $pids 2>/dev/null || true
  gone_within 200 || fail "the running Tovalen does not quit; nothing was changed"
}

# A desktop entry's Exec argument in double quotes, with the characters its quoting rules escape
# (backslash, double quote, backtick, dollar) escaped.
exec_quoted() {
  printf '"%s"' "$(printf '%s' "$1" | sed 's/[\\"`$]/\\\\&/g')"
}
# Writes stdin to $1 through a temporary file beside it, so no half-written file is left.
write_file() {
  mkdir -p "$(dirname "$1")"
  tmp=$(mktemp "$1.XXXXXX")
  cat >"$tmp"
  chmod 0644 "$tmp"
  mv -f "$tmp" "$1"
}
desktop_entry() {
  cat <<ENTRY
[Desktop Entry]
Type=Application
Name=Tovalen
Comment=Dictation in Yiddish, Hebrew and English
Exec=$(exec_quoted "$dest/tovalen")
Icon=tovalen
Terminal=false
Categories=Utility;Accessibility;
StartupNotify=false
ENTRY
}

mkdir -p "$dest"
chmod 0700 "$dest"
stage=$(mktemp -d "$dest/.install-XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/new" "$stage/old"
skip=$(awk -v m="$mark" '$0 == m { print NR + 1; exit }' "$0")
[ -n "$skip" ] || fail "this installer is damaged (no archive)"
# The archive runs from the line after the marker to the signature, when one is appended.
from=$(head -n "$((skip - 1))" "$0" | wc -c)
to=$(wc -c <"$0")
trailer=$(tail -c 31 "$0" | tr -d '\n')
case $trailer in
  "#TOVALEN-SIGNATURE "*)
    to=$((to - 31 - $(expr "${trailer#"#TOVALEN-SIGNATURE "}" + 0))) ;;
esac
[ "$to" -gt "$from" ] || fail "this installer is damaged (no archive)"
tail -c +"$((from + 1))" "$0" | head -c "$((to - from))" | tar -xzf - -C "$stage/new" ||
  fail "this installer is damaged"
[ -x "$stage/new/tovalen" ] && [ -x "$stage/new/tovalen-app" ] &&
  [ -f "$stage/new/ui/version.txt" ] || fail "this installer is damaged (no program)"

stop_running "$stage/new/tovalen"
# The program's own files (what the archive holds) are swapped in whole; if one move fails, the
# old ones go back.
files=$(ls -A "$stage/new")
moved=
rollback() {
  for f in $moved; do
    rm -rf "${dest:?}/$f"
    [ ! -e "$stage/old/$f" ] || mv "$stage/old/$f" "$dest/$f"
  done
  fail "cannot replace the program's files; the earlier ones are back"
}
for f in $files; do
  if [ -e "$dest/$f" ]; then mv "$dest/$f" "$stage/old/$f" || rollback; fi
  moved="$f $moved"
  mv "$stage/new/$f" "$dest/$f" || rollback
done

desktop_entry | write_file "$entry"
mkdir -p "$(dirname "$icon")"
cp "$dest/tovalen.png" "$icon.new" && chmod 0644 "$icon.new" && mv -f "$icon.new" "$icon"
case $autostart in
  on) desktop_entry | sed '$a X-GNOME-Autostart-enabled=true' | write_file "$autostart_entry" ;;
  off) rm -f "$autostart_entry" ;;
esac
command -v update-desktop-database >/dev/null 2>&1 &&
  update-desktop-database "$data/applications" >/dev/null 2>&1 || true
say "installed version $(cat "$dest/ui/version.txt" | tr -d '\r\n') in $dest"

if [ $start = yes ]; then
  (cd "$dest" && exec setsid "$dest/tovalen" </dev/null >/dev/null 2>&1 &)
fi
exit 0
