#!/usr/bin/env bash
# The move engine against cp and mv: a 2 GB file and a folder of 10,000 small files to another file system
# (default /dev/shm), and a 100 GB sparse file within one file system. Warm cache, medians of several runs,
# every figure the wall time of one process (start included) as the shell sees it. A move across file systems is
# the whole of it: the record of its temporaries, the copy, syncfs of the destination, the switch-over and its
# checks, the removal. To compare with another commit, run this script from a worktree of that commit, built the same way.
# Usage: bench/move.sh [runs, default 5] [folder on another file system, default /dev/shm] [items, default
#        "big.bin tree sparse"; "tree" alone times the 10,000 files only]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
other=${2:-/dev/shm}
items=${3:-big.bin tree sparse}
has() { [[ " $items " == *" $1 "* ]]; }
libs=(build/libtarnwell_move.a build/libtarnwell_scanner.a build/libtarnwell_platform.a)
[ -f "${libs[0]}" ] || { echo "build first: cmake --build build" >&2; exit 1; }

work=$(mktemp -d /tmp/tarnwell-movebench-XXXXXX)
far=$(mktemp -d "$other/tarnwell-movebench-XXXXXX")
trap 'rm -rf "$work" "$far"' EXIT
export TMPDIR="$work/tmp"
# The moves keep their records in the data folder of this home, not the caller's.
export HOME="$work/home"
mkdir -p "$TMPDIR" "$work/dest" "$HOME"

# "copy SRC TARGET": copy_file or copy_dir_recursive; "move DEST SRC": move_model_files with links.
cat >"$work/driver.cpp" <<'CPP'
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include "move_external/engine.h"
int main(int argc, char** argv) {
  if (argc != 4) return 2;
  if (std::strcmp(argv[1], "copy") == 0) {
    bool ok = std::filesystem::is_directory(argv[2]) ? tarnwell::copy_dir_recursive(argv[2], argv[3]).has_value()
                                                     : tarnwell::copy_file(argv[2], argv[3]).has_value();
    return ok ? 0 : 1;
  }
  auto start = std::chrono::steady_clock::now();
  tarnwell::MoveResult r = tarnwell::move_model_files(argv[2], {argv[3]}, 0, true);
  std::printf("%.3f\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  if (!r.success) std::fprintf(stderr, "%s\n", r.error.value_or("nothing moved").c_str());
  return r.success ? 0 : 1;
}
CPP
g++ -std=c++23 -O2 -Isrc "$work/driver.cpp" "${libs[@]}" -lcurl -lpthread -o "$work/driver"
drv=$work/driver

. bench/lib/median.sh
# Written data is flushed first: removing files that writeback is busy with costs many times more, by chance.
wall_ms() {
  sync
  local s e; s=$(date +%s%N); "$@" >/dev/null || { echo "failed: $*" >&2; exit 1; }; e=$(date +%s%N)
  awk -v d=$((e - s)) 'BEGIN {printf "%.3f", d/1e6}'
}

echo "data ($items): 2 GB file, 10,000 files of 4 KiB in 100 folders, 100 GB sparse file; other file system: $other"
if has big.bin; then head -c 2000000000 /dev/urandom >"$work/big.bin"; fi
mkdir -p "$work/tree"
python3 - "$work/tree" <<'PY'
import os, sys
chunk = os.urandom(4096)
for d in range(100):
    sub = os.path.join(sys.argv[1], f"d{d}")
    os.makedirs(sub)
    for i in range(100):
        with open(os.path.join(sub, f"f{i}.bin"), "wb") as f:
            f.write(chunk)
PY
if has sparse; then truncate -s 100G "$work/sparse.bin"; fi

declare -A t
add() { t[$1]+="$2 "; }
for _ in $(seq "$runs"); do
  for item in big.bin tree; do
    has "$item" || continue
    add "copy-$item" "$(wall_ms "$drv" copy "$work/$item" "$far/$item")"; rm -rf "${far:?}/$item"
    add "cp-$item" "$(wall_ms cp -r "$work/$item" "$far/$item")"; rm -rf "${far:?}/$item"
    # A move leaves a link and takes the data away: put the item back for the next round.
    add "move-$item" "$(wall_ms "$drv" move "$far" "$work/$item")"; rm "$work/$item"; mv "$far/$item" "$work/$item"
    add "mv-$item" "$(wall_ms mv "$work/$item" "$far/$item")"; mv "$far/$item" "$work/$item"
  done
  if has sparse; then
    add sparse "$(wall_ms "$drv" move "$work/dest" "$work/sparse.bin")"
    rm "$work/sparse.bin"; mv "$work/dest/sparse.bin" "$work/sparse.bin"
    add sparse-call "$("$drv" move "$work/dest" "$work/sparse.bin")"
    rm "$work/sparse.bin"; mv "$work/dest/sparse.bin" "$work/sparse.bin"
  fi
done

med() { printf '%s\n' ${t[$1]} | median; }
row() {  # label, ours, theirs, their name
  local a b; a=$(med "$2") b=$(med "$3")
  printf '%-34s %9.1f ms   %-5s %9.1f ms   speed vs %-5s %.2fx\n' "$1" "$a" "$4" "$b" "$4" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN {print b/a}')"
}
if has big.bin; then
  row "copy_file, 2 GB:" copy-big.bin cp-big.bin cp
  row "move_model_files, 2 GB:" move-big.bin mv-big.bin mv
fi
if has tree; then
  row "copy_dir_recursive, 10,000 files:" copy-tree cp-tree "cp -r"
  row "move_model_files, 10,000 files:" move-tree mv-tree mv
fi
if has sparse; then
  printf '%-34s %9.1f ms   (the call alone: %.3f ms)\n' "move_model_files, 100 GB sparse," "$(med sparse)" \
    "$(med sparse-call)"
  echo "(on one file system, by one rename)"
fi
echo "(the moves also leave a link at the old path)"
