#!/usr/bin/env bash
# Checks the includes of src/ against the arrows between its rooms: each room
# may include its own headers and those of the rooms it points to, and only
# src/platform sees Qt, only src/data sees SQLite. It prints every include
# that breaks a rule, with the rule and the way out, and fails if there is one.
#   scripts/check-rooms.sh [SRC_DIR]   (default: src beside this script)
set -euo pipefail
src="${1:-$(dirname "$0")/../src}"

# The rooms each room may include (besides its own).
declare -A may=(
  [app]="form data platform"
  [form]="data platform files store work"
  [data]="store work platform"
  [platform]="store files work"
  [files]="work"
  [store]=""
  [work]=""
)
# The one use of the GUI layer by the data layer: the query-to-list fill.
data_platform_file="listfill.cpp"

broken=0
say() {
  echo "$1:$2: $3" >&2
  echo "    rule: $4" >&2
  echo "    way out: $5" >&2
  broken=$((broken + 1))
}

for dir in "$src"/*/; do
  room="$(basename "$dir")"
  if [[ ! -v may[$room] ]]; then
    say "$dir" 0 "a room the arrows do not know" \
      "every folder of src/ is a room with its arrows in scripts/check-rooms.sh" \
      "add the room and what it may include to the table at the top of scripts/check-rooms.sh, and to the README's layout"
    continue
  fi
  while IFS= read -r file; do
    rel="${file#"$src"/}"
    name="$(basename "$file")"
    while IFS=: read -r line text; do
      if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([a-z]+)/ ]]; then
        target="${BASH_REMATCH[1]}"
        [ "$target" = "$room" ] && continue
        if [[ " ${may[$room]} " != *" $target "* ]]; then
          say "$rel" "$line" "$room/ includes $target/" \
            "$room/ may include ${may[$room]:-nothing of ours} (the arrows point down, never back)" \
            "move what both need into a room both may use, or move the code that needs $target/ up into a room that points to it"
        elif [ "$room" = data ] && [ "$target" = platform ] && [ "$name" != "$data_platform_file" ]; then
          say "$rel" "$line" "data/ includes platform/ outside the query-to-list fill" \
            "the data layer uses the GUI layer only in $data_platform_file, which writes a query's rows into a list control" \
            "write rows through store/rowsink.h, or move the code into the fill or up into form/"
        fi
      elif [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(Q[A-Za-z]*|qt[a-z]*/)  ]]; then
        if [ "$room" != platform ]; then
          say "$rel" "$line" "$room/ includes Qt (${BASH_REMATCH[1]})" \
            "only platform/ sees Qt" \
            "ask platform/ for it through a plain C++ header of its own"
        elif [[ "$name" == *.h && "$name" != *_p.h ]]; then
          say "$rel" "$line" "a header of platform/ shows Qt (${BASH_REMATCH[1]})" \
            "platform/'s headers are plain C++, so that form/ and data/ compile without Qt" \
            "keep the Qt object behind a private implementation, in a *_p.h header or the .cpp"
        fi
      elif [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<sqlite3(ext)?\.h\> ]]; then
        if [ "$room" != data ]; then
          say "$rel" "$line" "$room/ includes SQLite" \
            "only data/ sees SQLite" \
            "add what you need to the data layer's interface (data/sqldb.h) and call that"
        fi
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" || true)
  done < <(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done

if [ "$broken" -gt 0 ]; then
  echo "check-rooms: $broken include(s) break the arrows between the rooms of src/ (see the README's layout of the source)" >&2
  exit 1
fi
echo "check-rooms: every include of src/ follows the arrows between its rooms"
