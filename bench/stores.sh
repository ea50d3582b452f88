#!/usr/bin/env bash
# A full scan of a home holding every store, against du -s over the same folders (warm cache, medians).
# Usage: bench/stores.sh [runs, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
harness=build/tarnwell-harness
[ -x "$harness" ] || { echo "build first: scripts/test or cmake --build build" >&2; exit 1; }

home=$(mktemp -d /tmp/tarnwell-stores-XXXXXX)
trap 'rm -rf "$home"' EXIT
python3 - "$home" <<'PY'
import hashlib, json, os, sys
home = sys.argv[1]
def sparse(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)

# Ollama: hundreds of manifests sharing some layers.
models = os.path.join(home, ".ollama", "models")
for m in range(300):
    layers = []
    for k in range(3):
        digest = "sha256:" + hashlib.sha256(f"{m % 120}-{k}".encode()).hexdigest()
        size = 1_000_000 + (m % 120) * 1000 + k
        sparse(os.path.join(models, "blobs", digest.replace(":", "-")), size)
        layers.append({"mediaType": "application/vnd.ollama.image.model", "digest": digest, "size": size})
    cfg = "sha256:" + hashlib.sha256(f"cfg{m}".encode()).hexdigest()
    sparse(os.path.join(models, "blobs", cfg.replace(":", "-")), 500)
    man = {"schemaVersion": 2, "mediaType": "application/vnd.docker.distribution.manifest.v2+json",
           "config": {"mediaType": "application/vnd.docker.container.image.v1+json", "digest": cfg, "size": 500},
           "layers": layers}
    p = os.path.join(models, "manifests", "registry.ollama.ai", "library", f"model{m}", "latest")
    os.makedirs(os.path.dirname(p), exist_ok=True)
    json.dump(man, open(p, "w"))

# Hugging Face: thousands of blobs over a few dozen repositories, snapshots linking into them.
hub = os.path.join(home, ".cache", "huggingface", "hub")
for r in range(40):
    repo = os.path.join(hub, f"models--org--model{r}")
    snap = os.path.join(repo, "snapshots", "0" * 40)
    os.makedirs(snap, exist_ok=True)
    os.makedirs(os.path.join(repo, "refs"), exist_ok=True)
    open(os.path.join(repo, "refs", "main"), "w").write("0" * 40)
    for b in range(100):
        h = hashlib.sha256(f"{r}-{b}".encode()).hexdigest()
        sparse(os.path.join(repo, "blobs", h), 10_000 + b)
        os.symlink(os.path.join("..", "..", "blobs", h), os.path.join(snap, f"file{b}.bin"))

# Coding-assistant caches: 200,000 small files.
ws = os.path.join(home, ".config", "Cursor", "User", "workspaceStorage")
for p in range(200):
    d = os.path.join(ws, hashlib.md5(str(p).encode()).hexdigest())
    for s in range(10):
        sub = os.path.join(d, f"s{s}")
        os.makedirs(sub, exist_ok=True)
        for i in range(100):
            with open(os.path.join(sub, f"f{i}"), "wb") as f:
                f.write(b"x" * 1024)
PY
dirs=("$home/.ollama" "$home/.cache/huggingface" "$home/.config/Cursor")
echo "entries: $(find "${dirs[@]}" | wc -l), cores: $(nproc)"

. bench/lib/median.sh
time_ms() {
  local samples=()
  "$@" >/dev/null 2>&1
  for _ in $(seq "$runs"); do
    local s=$(date +%s%N); "$@" >/dev/null 2>&1; local e=$(date +%s%N)
    samples+=($(( (e - s) / 1000000 )))
  done
  printf '%s\n' "${samples[@]}" | median
}
scan() {
  echo '{"id":1,"cmd":"scan_all","args":{"includeLoose":false}}' |
    env -u OLLAMA_MODELS -u HF_HOME -u HF_HUB_CACHE HOME="$home" XDG_CONFIG_HOME="$home/.config" "$harness"
}
models=$(scan | python3 -c 'import json,sys; print(len(json.loads(sys.stdin.readline())["value"]["models"]))')
echo "models found: $models"
t_scan=$(time_ms scan)
t_du=$(time_ms du -s "${dirs[@]}")
echo "scan_all: ${t_scan} ms"
echo "du -s:    ${t_du} ms"
awk -v a="$t_scan" -v d="$t_du" 'BEGIN {printf "ratio scan/du: %.2f\n", a/d}'
