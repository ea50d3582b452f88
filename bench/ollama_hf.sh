#!/usr/bin/env bash
# Ollama store and Hugging Face cache alone: scan_all (no loose files) against du -s over the same folders, warm
# cache, medians of several runs. Usage: bench/ollama_hf.sh [hf models, default 400] [ollama manifests, default 500] [runs, default 7]
set -euo pipefail
cd "$(dirname "$0")/.."
hf_models=${1:-400}
manifests=${2:-500}
runs=${3:-7}
harness=build/tarnwell-harness
[ -x "$harness" ] || { echo "build first: cmake --build build" >&2; exit 1; }

home=$(mktemp -d /tmp/tarnwell-bench-ollama-hf-XXXXXX)
trap 'rm -rf "$home"' EXIT
python3 - "$home" "$hf_models" "$manifests" <<'PY'
import hashlib, json, os, sys
home, hf_models, manifests = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)

# Hugging Face: each repo has ~12 blobs, refs/main and a snapshot of links into blobs.
hub = os.path.join(home, ".cache/huggingface/hub")
for m in range(hf_models):
    repo = os.path.join(hub, f"models--org{m % 37}--model-{m}")
    commit = hashlib.sha1(str(m).encode()).hexdigest()
    snap = os.path.join(repo, "snapshots", commit)
    os.makedirs(os.path.join(repo, "blobs"))
    os.makedirs(os.path.join(repo, "refs"))
    os.makedirs(snap)
    with open(os.path.join(repo, "refs/main"), "w") as f:
        f.write(commit)
    for b in range(12):
        h = hashlib.sha256(f"{m}/{b}".encode()).hexdigest()
        sparse(os.path.join(repo, "blobs", h), 1_000_000 * (b + 1))
        os.symlink(os.path.join("../../blobs", h), os.path.join(snap, f"file-{b}.safetensors"))

# Ollama: tags of a few families share their weights; every tag has its own config and params.
store = os.path.join(home, ".ollama/models")
blobs = os.path.join(store, "blobs")
os.makedirs(blobs)
def digest(s):
    return "sha256:" + hashlib.sha256(s.encode()).hexdigest()
made = set()
def blob(d, size):
    if d not in made:
        made.add(d)
        sparse(os.path.join(blobs, d.replace(":", "-")), size)
for t in range(manifests):
    family = t // 5
    layers = [(digest(f"w{family}"), 4_000_000_000), (digest(f"tmpl{family}"), 1429), (digest(f"p{t}"), 120)]
    config = (digest(f"c{t}"), 485)
    for d, s in layers + [config]:
        blob(d, s)
    doc = {"schemaVersion": 2, "mediaType": "application/vnd.docker.distribution.manifest.v2+json",
           "config": {"mediaType": "application/vnd.docker.container.image.v1+json", "digest": config[0], "size": config[1]},
           "layers": [{"mediaType": "application/vnd.ollama.image.model", "digest": d, "size": s} for d, s in layers]}
    path = os.path.join(store, "manifests/registry.ollama.ai/library", f"family{family}", f"tag{t}")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(doc, f)
for o in range(50):
    sparse(os.path.join(blobs, digest(f"orphan{o}").replace(":", "-")), 1000)
PY
dirs=("$home/.cache/huggingface" "$home/.ollama")
echo "entries: $(find "${dirs[@]}" | wc -l), cores: $(nproc)"

. bench/lib/median.sh
time_us() {
  local samples=()
  "$@" >/dev/null 2>&1  # warm-up
  for _ in $(seq "$runs"); do
    local s=$(date +%s%N); "$@" >/dev/null 2>&1; local e=$(date +%s%N)
    samples+=($(( (e - s) / 1000 )))
  done
  printf '%s\n' "${samples[@]}" | median
}
scan() {
  echo '{"id":1,"cmd":"scan_all","args":{"includeLoose":false}}' |
    env -u OLLAMA_MODELS -u HF_HUB_CACHE -u HF_HOME HOME="$home" XDG_CONFIG_HOME="$home/.config" "$harness"
}
models=$(scan | python3 -c 'import json,sys; print(len(json.loads(sys.stdin.readline())["value"]["models"]))')
t_scan=$(time_us scan)
t_du=$(time_us du -s "${dirs[@]}")
echo "models found: $models"
echo "scan_all:  $((t_scan / 1000)) ms"
echo "du -s:     $((t_du / 1000)) ms"
awk -v a="$t_scan" -v d="$t_du" 'BEGIN {printf "ratio scan/du: %.2f\n", a/d}'
