#!/usr/bin/env bash
# Installs the build given as $1 into a temporary prefix and checks what a
# desktop needs of it: the programs, a valid menu entry and its icon, a
# manual page for each program that man shows without warnings, valid
# AppStream metadata naming the menu entry and the programs, the monitor's
# systemd user unit, and programs that run from there. The decoder runs offscreen with its
# settings under a temporary XDG_CONFIG_HOME.
set -euo pipefail
build="$1"
work=$(mktemp -d /tmp/quillon-install-XXXXXX)
decoder_pid=""
cleanup() {
  if [ -n "$decoder_pid" ] && kill -0 "$decoder_pid" 2>/dev/null; then
    kill -KILL "$decoder_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

for program in quillon-decoder quillon-analyze quillon-gen quillon-monitor; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program missing or not executable"
done
entry="$prefix/share/applications/quillon-decoder.desktop"
icon="$prefix/share/icons/hicolor/scalable/apps/quillon-decoder.svg"
[ -f "$entry" ] || fail "menu entry missing"
[ -f "$icon" ] || fail "icon missing"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the menu entry"
grep -qx 'Exec=quillon-decoder' "$entry" || fail "the entry does not start quillon-decoder"
grep -qx 'Icon=quillon-decoder' "$entry" || fail "the entry does not name the installed icon"
grep -q '<svg' "$icon" || fail "the icon is no SVG"

# The monitor's user unit, where the user manager looks, running the installed monitor.
unit="$prefix/lib/systemd/user/quillon-monitor.service"
[ -f "$unit" ] || fail "lib/systemd/user/quillon-monitor.service missing"
grep -qx "ExecStart=$prefix/bin/quillon-monitor --summary 60" "$unit" ||
  fail "the unit does not run the installed monitor with --summary 60"
grep -qx 'Restart=on-failure' "$unit" || fail "the unit does not restart the monitor on failure"
grep -qx 'WantedBy=default.target' "$unit" || fail "the unit cannot be enabled"
systemd-analyze verify --man=no "$unit" || fail "systemd-analyze rejects the unit"
"$prefix/bin/quillon-monitor" --help | grep -q -- '--summary' || fail "the installed monitor does not run"
if ldd "$prefix/bin/quillon-monitor" | grep -qi 'libQt'; then fail "the monitor links Qt"; fi

# A manual page for each program, compressed, shown by man without a warning.
for program in "$prefix"/bin/*; do
  name=$(basename "$program")
  page="$prefix/share/man/man1/$name.1.gz"
  [ -f "$page" ] || fail "no manual page for $name"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns on $name.1.gz: $warnings"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    zcat "$page" | grep -Eq "^\.SH \"?$section\"?\$" || fail "$name.1 has no $section section"
  done
done

# The AppStream metadata: valid, launching the installed menu entry, providing
# exactly the installed programs, its screenshot the one kept under docs/.
metainfo=$(ls "$prefix"/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net "$metainfo" >"$work/validate.out" 2>&1 ||
  { cat "$work/validate.out" >&2; fail "appstreamcli rejects $metainfo"; }
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[ -f "$prefix/share/applications/$launchable" ] || fail "the launchable '$launchable' is not installed"
provided=$(sed -n 's:.*<binary>\(.*\)</binary>.*:\1:p' "$metainfo" | sort | tr '\n' ' ')
installed=$(ls "$prefix/bin" | sort | tr '\n' ' ')
[ "$provided" = "$installed" ] || fail "the metadata provides '$provided', bin/ holds '$installed'"
shot=$(sed -n 's:.*<image>.*/docs/\([^<]*\)</image>.*:\1:p' "$metainfo")
[ -n "$shot" ] && [ -f "$(dirname "$0")/../../docs/$shot" ] || fail "the screenshot '$shot' is not under docs/"

# The tools, from the prefix: a generated recording analyzed.
"$prefix/bin/quillon-gen" --seconds 2 --seed 3 "$work/signal.wav"
rows=$("$prefix/bin/quillon-analyze" "$work/signal.wav" 2>/dev/null | wc -l)
[ "$rows" -gt 5 ] || fail "quillon-analyze printed $rows rows"
# Its picture, drawn by the plot module from the prefix's library folder.
"$prefix/bin/quillon-analyze" --plot "$work/plot.png" "$work/signal.wav" >/dev/null 2>"$work/plot.err" ||
  { cat "$work/plot.err" >&2; fail "quillon-analyze --plot failed from the prefix"; }
[ "$(head -c 8 "$work/plot.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
  fail "quillon-analyze --plot wrote no PNG"

# The decoder, from the prefix, with its settings in a private configuration folder.
export XDG_CONFIG_HOME="$work/config"
export HOME="$work/home"
mkdir -p "$HOME"
"$prefix/bin/quillon-decoder" >"$work/decoder.log" 2>&1 &
decoder_pid=$!
sleep 3
kill -0 "$decoder_pid" 2>/dev/null || { cat "$work/decoder.log" >&2; fail "the installed decoder did not keep running"; }
kill -TERM "$decoder_pid"
for _ in $(seq 1 100); do
  kill -0 "$decoder_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$decoder_pid" 2>/dev/null && fail "the decoder did not end on SIGTERM"
wait "$decoder_pid" || true
decoder_pid=""
[ ! -e "$prefix/bin/quillon-decoder.ini" ] || fail "a settings file appeared beside the executable"
echo "installed and ran from $prefix"
