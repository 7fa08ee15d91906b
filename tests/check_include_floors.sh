#!/usr/bin/env bash
# The source folders are floors, from the bottom: the files directly in app/
# (Python-compatible values, the JSON layer, paths, texts), models, vidwork,
# services, ai, ui, controllers, main. A file may include files of its own
# floor and of the floors below it; the controllers may also include the main
# window's header (main/cwidget.h), and nothing else of main. application.*
# and media_player.* lie in app/ but on the ui floor (they need QtWidgets and
# QtMultimedia). A file in a folder without a floor fails the check too: give
# the folder its place here and in ARCHITECTURE.md.
#
# Usage: check_include_floors.sh [src folder]   (default: the project's src)
# Prints one line per include above its floor and exits 1 when there is one.
set -euo pipefail
src="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../src" && pwd)}"
cd "$src"

names=(base models vidwork services ai ui controllers main)
# Sets `floor` to the floor of a path relative to src, -1 when it has none.
floor_of() {
  case "$1" in
    main.cpp | main/*) floor=7 ;;
    app/controllers/*) floor=6 ;;
    app/ui/* | app/application.* | app/media_player*) floor=5 ;;
    app/ai/*) floor=4 ;;
    app/services/*) floor=3 ;;
    app/vidwork/*) floor=2 ;;
    app/models/*) floor=1 ;;
    app/*/*) floor=-1 ;;
    app/*) floor=0 ;;
    *) floor=-1 ;;
  esac
}

faults=0
# Every file under src once: a file in a folder without a floor is a fault.
while IFS= read -r file; do
  floor_of "${file#./}"
  if [ "$floor" -lt 0 ]; then
    echo "${file#./}: its folder has no floor"
    faults=$((faults + 1))
  fi
done < <(find . -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \) | LC_ALL=C sort)

# Every quoted include, as file:line:text.
include_re='^([^:]+):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)"'
while IFS= read -r hit; do
  [[ "$hit" =~ $include_re ]] || continue
  file="${BASH_REMATCH[1]#./}" line_no="${BASH_REMATCH[2]}" inc="${BASH_REMATCH[3]}"
  floor_of "$file"
  own=$floor
  [ "$own" -ge 0 ] || continue
  case "$inc" in
    app/* | main/*) target="$inc" ;;
    *) target="$(realpath -m --relative-to=. "$(dirname "$file")/$inc")" ;;
  esac
  # Generated and library headers are no file of src; a file without a floor
  # was named above.
  [ -f "$target" ] || continue
  floor_of "$target"
  [ "$floor" -le "$own" ] && continue
  [ "$own" -eq 6 ] && [ "$target" = "main/cwidget.h" ] && continue
  echo "$file:$line_no: includes $target (${names[$floor]} is above ${names[$own]})"
  faults=$((faults + 1))
done < <(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' . | LC_ALL=C sort -t: -k1,1 -k2,2n)

if [ "$faults" -gt 0 ]; then
  echo "$faults fault(s)"
  exit 1
fi
echo "every include keeps to its floor"
