#!/usr/bin/env bash
# A private X desktop with a window manager, for the window tests: Xvfb on a
# free display plus openbox, which frames the windows as a desktop does.
#   scripts/desktop.sh start   prints the environment to export (eval it)
#   scripts/desktop.sh stop    stops the X server and the window manager started
#                              from the same state dir, by their process ids
#   scripts/desktop.sh env     prints the environment without starting anything
# The state dir is $QUILLON_DESKTOP_DIR (default /tmp/quillon-desktop-$UID).
# Screen: 1280 × 1024, 24 bits. Safe to start or stop twice.
set -euo pipefail

dir="${QUILLON_DESKTOP_DIR:-/tmp/quillon-desktop-$(id -u)}"

alive() {
  local f="$dir/$1.pid"
  [ -f "$f" ] || return 1
  local pid
  pid=$(cat "$f" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

display() {
  local number
  number=$(cat "$dir/display" 2>/dev/null) || return 1
  [ -n "$number" ] && echo ":$number"
}

stop_pid() {
  local name="$1" pid
  if pid=$(alive "$name"); then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/$name.pid"
}

start() {
  mkdir -p "$dir"
  chmod 700 "$dir"
  if ! alive xvfb >/dev/null || ! display >/dev/null; then
    stop_pid openbox
    stop_pid xvfb
    : >"$dir/display"
    # -displayfd: the server picks a free display and writes its number once it
    # accepts connections. Its output goes to a log, not to the caller's pipe.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" \
      >"$dir/xvfb.log" 2>&1 </dev/null &
    echo $! >"$dir/xvfb.pid"
    for _ in $(seq 1 100); do
      [ -s "$dir/display" ] && break
      alive xvfb >/dev/null || break
      sleep 0.1
    done
    if ! display >/dev/null; then
      echo "desktop: Xvfb did not come up; see $dir/xvfb.log" >&2
      stop_pid xvfb
      exit 1
    fi
  fi
  local screen
  screen=$(display)
  if ! alive openbox >/dev/null; then
    DISPLAY="$screen" openbox --sm-disable >"$dir/openbox.log" 2>&1 </dev/null &
    echo $! >"$dir/openbox.pid"
  fi
  for _ in $(seq 1 100); do
    DISPLAY="$screen" wmctrl -m 2>/dev/null | grep -q '^Name: Openbox' && break
    sleep 0.1
  done
  if ! DISPLAY="$screen" wmctrl -m 2>/dev/null | grep -q '^Name: Openbox'; then
    echo "desktop: openbox did not come up on $screen; see $dir/openbox.log" >&2
    exit 1
  fi
  echo "export DISPLAY='$screen'"
}

stop() {
  stop_pid openbox
  stop_pid xvfb
  rm -f "$dir/display"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  env)
    if screen=$(display); then echo "export DISPLAY='$screen'"; fi
    ;;
  *)
    echo "usage: $0 start|stop|env" >&2
    exit 2
    ;;
esac
