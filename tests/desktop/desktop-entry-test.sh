#!/usr/bin/env bash
# The desktop entry as the desktop sees it, in a temporary home: it
# validates, the per-user registration makes it the "sonavel:" handler, and
# xdg-open of a link reaches the running program through a later start.
# Usage: desktop-entry-test.sh <sonavel executable> <source root>
set -euo pipefail
EXE="$1"
ROOT="$2"
TMP="$(mktemp -d)"
FIRST=""
cleanup() {
  if [ -n "$FIRST" ]; then kill "$FIRST" 2>/dev/null || true; wait "$FIRST" 2>/dev/null || true; fi
  rm -rf "$TMP"
}
trap cleanup EXIT
export HOME="$TMP/home" XDG_DATA_HOME="$TMP/data" XDG_CONFIG_HOME="$TMP/config" XDG_CACHE_HOME="$TMP/cache"
export XDG_RUNTIME_DIR="$TMP/run" XDG_DATA_DIRS="$TMP/data:/usr/share" XDG_CURRENT_DESKTOP=X-Generic
export QT_QPA_PLATFORM=offscreen SONAVEL_AUDIO_BACKEND=null SONAVEL_MIDI_BACKEND=loopback
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

desktop-file-validate "$ROOT/project/resources/desktop/sonavel.desktop"
"$ROOT/tools/install-desktop.sh" "$EXE" >/dev/null
desktop-file-validate "$XDG_DATA_HOME/applications/sonavel.desktop"
test "$(xdg-mime query default x-scheme-handler/sonavel)" = sonavel.desktop
# The type is in the user's MIME database (xdg-mime's generic mode asks
# file(1), which does not read it).
grep -q 'application/x-sonavel-action:\*\.sonavelaction' "$XDG_DATA_HOME/mime/globs2"

"$EXE" >"$TMP/first.log" 2>&1 &
FIRST=$!
for _ in $(seq 1 200); do [ -S "$XDG_RUNTIME_DIR/sonavel" ] && break; sleep 0.1; done
test -S "$XDG_RUNTIME_DIR/sonavel"
# The unknown key makes the running program say it saw the link.
xdg-open 'sonavel://addAction?name=A%20B&script=beep&probeKey=1'
for _ in $(seq 1 200); do grep -q 'probeKey' "$TMP/first.log" && break; sleep 0.1; done
grep -q 'addAction: the key probeKey is dropped' "$TMP/first.log"
echo "desktop entry: ok"
