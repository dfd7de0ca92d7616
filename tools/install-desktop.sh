#!/usr/bin/env bash
# Registers the program with the desktop for the current user: the entry
# (its Exec naming the given executable), the action-file type, and the
# handler of "sonavel:" links and action files.
# Usage: tools/install-desktop.sh <path of the sonavel executable>
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
EXE="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
DATA="${XDG_DATA_HOME:-$HOME/.local/share}"
mkdir -p "$DATA/applications" "$DATA/mime/packages"
# Quoted only when it must be: simple desktop tools take the word as is.
CMD="$EXE"
if [[ "$EXE" =~ [[:space:]\"] ]]; then CMD="\"$EXE\""; fi
sed "s|^Exec=sonavel |Exec=$CMD |" "$ROOT/project/resources/desktop/sonavel.desktop" > "$DATA/applications/sonavel.desktop"
cp "$ROOT/project/resources/desktop/sonavel.xml" "$DATA/mime/packages/sonavel.xml"
if command -v update-desktop-database >/dev/null; then update-desktop-database "$DATA/applications"; fi
if command -v update-mime-database >/dev/null; then update-mime-database "$DATA/mime"; fi
if command -v xdg-mime >/dev/null; then
  xdg-mime default sonavel.desktop x-scheme-handler/sonavel
  xdg-mime default sonavel.desktop application/x-sonavel-action
fi
