#!/usr/bin/env bash
# Loose-file scan against find and du on a synthetic home (warm cache, medians of several runs).
# Usage: bench/scan.sh [entries, default 1000000] [runs, default 5]
# BASELINE=path/to/an/older/tarnwell-harness also times that build on the same tree, for figures side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
entries=${1:-1000000}
runs=${2:-5}
harness=build/tarnwell-harness
[ -x "$harness" ] || { echo "build first: scripts/test or cmake --build build" >&2; exit 1; }

home=$(mktemp -d /tmp/tarnwell-bench-XXXXXX)
trap 'rm -rf "$home"' EXIT
python3 - "$home" "$entries" <<'PY'
import os, sys
home, total = sys.argv[1], int(sys.argv[2])
roots = ["Downloads", "Documents", "Desktop"]
per_root = total // len(roots)
made = 0
for r in roots:
    base = os.path.join(home, r)
    n = 0
    d = 0
    while n < per_root:
        # deep trees of small files, some hidden folders
        folder = os.path.join(base, f"p{d % 40}", f"q{d}", "deep" if d % 3 else ".hidden", f"leaf{d % 7}")
        os.makedirs(folder, exist_ok=True)
        for i in range(48):
            open(os.path.join(folder, f"f{i}.txt"), "wb").close()
        n += 52
        d += 1
    for i in range(4):
        with open(os.path.join(base, f"model-{i}.Q4_K_M.gguf"), "wb") as f:
            f.truncate(3_000_000_000 + i)
PY
dirs=("$home/Downloads" "$home/Documents" "$home/Desktop")
echo "entries: $(find "${dirs[@]}" | wc -l)"

. bench/lib/median.sh
time_ms() {
  local samples=()
  "$@" >/dev/null 2>&1  # warm-up
  for _ in $(seq "$runs"); do
    local s=$(date +%s%N); "$@" >/dev/null 2>&1; local e=$(date +%s%N)
    samples+=($(( (e - s) / 1000000 )))
  done
  printf '%s\n' "${samples[@]}" | median
}
scan_with() { echo '{"id":1,"cmd":"scan_all","args":{"includeLoose":true}}' | HOME="$home" XDG_CONFIG_HOME="$home/.config" "$1"; }
scan() { scan_with "$harness"; }
t_scan=$(time_ms scan)
if [ -n "${BASELINE:-}" ]; then
  baseline() { scan_with "$BASELINE"; }
  t_base=$(time_ms baseline)
fi
t_find=$(time_ms find "${dirs[@]}")
t_du=$(time_ms du -s "${dirs[@]}")
echo "scan_all includeLoose=true: ${t_scan} ms"
echo "find DIR:                   ${t_find} ms"
echo "du -s DIR:                  ${t_du} ms"
awk -v a="$t_scan" -v f="$t_find" -v d="$t_du" 'BEGIN {printf "ratio scan/find: %.2f   scan/du: %.2f\n", a/f, a/d}'
if [ -n "${BASELINE:-}" ]; then
  echo "baseline scan_all:          ${t_base} ms"
  awk -v a="$t_base" -v f="$t_find" 'BEGIN {printf "baseline ratio scan/find: %.2f\n", a/f}'
fi
