#!/usr/bin/env bash
# The Trash commands on a Trash of many items: one move_to_trash with an empty Trash and with $items items in it
# (the item just made is known by its bin path, so the size of the Trash must not count), calls of 100 and 1,000
# paths (time per path must stay flat), scan_trash through the harness against trash-list on the same Trash
# (when trash-cli is installed), and move_to_trash of a huge sparse file and of a folder of many files against
# small ones (a rename must not grow with the size), and restore_from_trash and delete_permanently of one entry of
# 1,500 and of 5,000 paths against the trash of that entry (each lists the Trash once, so at most 2x).
# Medians of several runs, warm cache, in a temporary home.
# Usage: bench/trash.sh [items, default 10000] [runs, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
items=${1:-10000}
runs=${2:-5}
harness=${HARNESS:-$PWD/build/tarnwell-harness}  # HARNESS=... measures another build
[ -x "$harness" ] || { echo "build first: scripts/test or cmake --build build" >&2; exit 1; }

root=$(mktemp -d /tmp/tarnwell-trashbench-XXXXXX)
trap '[ -n "${KEEP:-}" ] && echo "kept $root" || rm -rf "$root"' EXIT
export HOME=$root/home XDG_DATA_HOME=$root/home/.local/share XDG_CONFIG_HOME=$root/home/.config
export TMPDIR=$root/tmp TZ=UTC
mkdir -p "$HOME" "$TMPDIR" "$root/work/models"

. bench/lib/median.sh
now_ns() { date +%s%N; }
# Milliseconds of one run of the command line in $1, median of $runs runs; its output goes to $root/out.
time_ms() {
  local samples=() i t0 t1
  for ((i = 0; i < runs; i++)); do
    t0=$(now_ns); bash -c "$1" >"$root/out" 2>&1; t1=$(now_ns)
    samples+=($(((t1 - t0) / 1000000)))
  done
  printf '%s\n' "${samples[@]}" | median
}
# Milliseconds of one harness request ($1), which must answer with $2 in its line.
request_ms() {
  local t0 t1
  echo "$1" >"$root/req"
  t0=$(now_ns); "$harness" <"$root/req" >"$root/out"; t1=$(now_ns)
  grep -q "$2" "$root/out" || { echo "request failed: $(cat "$root/out")" >&2; exit 1; }
  echo $(((t1 - t0) / 1000000))
}
# Milliseconds of one move_to_trash of the paths in $@ (the Trash keeps its $items items).
trash_ms() {
  local paths
  paths=$(python3 -c 'import json,sys; print(json.dumps(sys.argv[1:]))' "$@")
  request_ms "{\"id\":1,\"cmd\":\"move_to_trash\",\"args\":{\"modelId\":\"b\",\"modelName\":\"B\",\"source\":\"Custom\",\"sizeBytes\":0,\"allPaths\":$paths}}" '"success":true'
}

# Milliseconds of one restore_from_trash or delete_permanently ($1) of the entry logged last.
entry_command_ms() {
  local id
  id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[-1]["id"])' "$HOME/.tarnwell/trash_log.json")
  request_ms "{\"id\":1,\"cmd\":\"$1\",\"args\":{\"entryId\":\"$id\"}}" '"ok":true'
}

# One path trashed, median of $runs calls, with whatever the Trash holds now.
one_trash_ms() {
  local samples=() i
  for ((i = 0; i < runs; i++)); do
    : >"$root/work/one-path-$1-$i.gguf"
    samples+=($(trash_ms "$root/work/one-path-$1-$i.gguf"))
  done
  printf '%s\n' "${samples[@]}" | median
}
empty=$(one_trash_ms empty)
rm -rf "$HOME/.local/share/Trash" "$HOME/.tarnwell"

# A Trash of $items items, each with its entry in the restore log.
python3 - "$root" "$items" <<'PY'
import json, os, sys
root, total = sys.argv[1], int(sys.argv[2])
trash = os.path.join(root, "home/.local/share/Trash")
os.makedirs(os.path.join(trash, "files"), mode=0o700)
os.makedirs(os.path.join(trash, "info"), mode=0o700)
os.makedirs(os.path.join(root, "home/.tarnwell"), exist_ok=True)
log = []
for i in range(total):
    name = f"model-{i:05d}.gguf"
    original = os.path.join(root, "work/models", name)
    open(os.path.join(trash, "files", name), "wb").close()
    with open(os.path.join(trash, "info", name + ".trashinfo"), "w") as f:
        f.write(f"[Trash Info]\nPath={original}\nDeletionDate=2026-01-{1 + i % 28:02d}T12:00:00\n")
    log.append({"id": f"m{i}-{1767268800000000000 + i * 100}", "modelName": f"Model {i}",
                "originalPaths": [original], "trashedPaths": [os.path.join(trash, "files", name)],
                "trashedAt": 1767268800 + i, "sizeBytes": 4_000_000_000, "source": "Custom"})
with open(os.path.join(root, "log.json"), "w") as f:
    json.dump(log, f, indent=2)
PY

# The size of the Trash alone, then with a restore log of as many entries, which every change loads and saves.
items_only=$(one_trash_ms items)
mv "$root/log.json" "$HOME/.tarnwell/trash_log.json"
full=$(one_trash_ms full)
# Calls of many paths, each path a file of its own.
call_ms() {
  local n=$1 paths=() i
  mkdir -p "$root/work/call-$n"
  for ((i = 0; i < n; i++)); do : >"$root/work/call-$n/p$i"; paths+=("$root/work/call-$n/p$i"); done
  trash_ms "${paths[@]}"
}
call100=$(call_ms 100)
call1000=$(call_ms 1000)
echo "move_to_trash of one path (median of $runs)"
echo "  empty Trash:             ${empty} ms"
echo "  Trash of $items items:    ${items_only} ms"
awk -v a="$items_only" -v b="$empty" 'BEGIN { printf "  ratio / empty: %.2fx (target at most 1.5x)\n", a / (b > 0 ? b : 1) }'
echo "  and $items log entries:   ${full} ms"
awk -v a="$full" -v b="$empty" 'BEGIN { printf "  ratio / empty: %.2fx\n", a / (b > 0 ? b : 1) }'
echo "move_to_trash of many paths in one call (Trash of $items+ items)"
echo "  100 paths:               ${call100} ms"
echo "  1,000 paths:             ${call1000} ms"
awk -v a="$call1000" -v b="$call100" 'BEGIN { printf "  ratio 1,000 / 100 paths: %.2fx (linear: about 10x)\n", a / (b > 0 ? b : 1) }'

echo '{"id":1,"cmd":"scan_trash","args":{}}' >"$root/scan"
scan=$(time_ms "'$harness' <'$root/scan'")
listed=$(python3 -c 'import json,sys; print(len(json.loads(open(sys.argv[1]).readline())["value"]))' "$root/out")
echo "Trash of $items items"
echo "  scan_trash (harness):  ${scan} ms, $listed entries"
if command -v trash-list >/dev/null; then
  list=$(time_ms "trash-list")
  peer=$(wc -l <"$root/out")
  echo "  trash-list:            ${list} ms, $peer lines"
  awk -v a="$scan" -v b="$list" 'BEGIN { printf "  ratio scan_trash / trash-list: %.2fx (target at most 1.0x)\n", a / b }'
fi

# Sizes do not matter to a rename: a 1 KB file against a 100 GB sparse one, one file against 10,000.
small=() big=() one=() many=()
for ((i = 0; i < runs; i++)); do
  head -c 1024 /dev/zero >"$root/work/small-$i.bin"
  truncate -s 100G "$root/work/big-$i.bin"
  mkdir -p "$root/work/one-$i" "$root/work/many-$i"
  : >"$root/work/one-$i/f"
  (cd "$root/work/many-$i" && seq -f 'f%05g' 1 10000 | xargs touch)
  small+=($(trash_ms "$root/work/small-$i.bin"))
  big+=($(trash_ms "$root/work/big-$i.bin"))
  one+=($(trash_ms "$root/work/one-$i"))
  many+=($(trash_ms "$root/work/many-$i"))
done
echo "move_to_trash on the same file system (Trash of $items+ items)"
echo "  1 KB file:               $(printf '%s\n' "${small[@]}" | median) ms"
echo "  100 GB sparse file:      $(printf '%s\n' "${big[@]}" | median) ms"
echo "  folder of 1 file:        $(printf '%s\n' "${one[@]}" | median) ms"
echo "  folder of 10,000 files:  $(printf '%s\n' "${many[@]}" | median) ms"

# One entry of many paths: trashed, restored, trashed again and deleted forever, each a single call.
entry_round() {
  local n=$1 paths=() i trash restore delete
  mkdir -p "$root/work/entry-$n"
  for ((i = 0; i < n; i++)); do : >"$root/work/entry-$n/p$i"; paths+=("$root/work/entry-$n/p$i"); done
  trash=$(trash_ms "${paths[@]}")
  restore=$(entry_command_ms restore_from_trash)
  [ -e "$root/work/entry-$n/p$((n - 1))" ] || { echo "restore_from_trash left paths in the Trash" >&2; exit 1; }
  trash_ms "${paths[@]}" >/dev/null
  delete=$(entry_command_ms delete_permanently)
  echo "  $n paths: trash ${trash} ms, restore ${restore} ms, delete forever ${delete} ms"
  awk -v t="$trash" -v r="$restore" -v d="$delete" \
    'BEGIN { printf "    ratio restore / trash: %.2fx, delete / trash: %.2fx (target at most 2x)\n", r / (t > 0 ? t : 1), d / (t > 0 ? t : 1) }'
}
echo "one entry of many paths (Trash of $items+ items)"
entry_round 1500
entry_round 5000
