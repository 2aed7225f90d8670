#!/usr/bin/env bash
# The first blocks after a prepare (bench_realtime firstBlocksAfterPrepare) at several commits, side
# by side on one machine in one run: builds this tree's bench/realtime/FirstBlocksBench.cpp (with
# this tree's tests/support) against the code of each commit, then plays the heads interleaved, one
# fresh process per run, and prints per case and head the median and range of each counter over the
# runs (blocks over budget as their sum). A busy machine charges every head alike; the counters
# that matter are by the audio thread's own CPU time.
#
#   scripts/bench-side-by-side.sh [-r runs] [-c rate/block/phase/adaptiveStartup]... [-p] commit...
#
# Default: 12 runs of 48000/32/0/1 and 96000/64/0/1 (minimum phase). -p also times, in the same
# rounds, the first prepare at 48 and 96 kHz and the first restore that rebuilds at 96 kHz
# (bench_contourload hostFirstPrepare, hostFirstSetState: process CPU time, this tree's
# bench/contourload/EnginePrepareBench.cpp). Worktrees and builds go to $QEL_SIDE_DIR/old-<commit>
# (default /tmp/qel-side-by-side), build logs and JSON results to $QEL_SIDE_DIR/side-results;
# QEL_JOBS limits the build. QEL_SIDE_PREFIX is put before every run (e.g. "taskset -c 6,7").
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${QEL_SIDE_DIR:-/tmp/qel-side-by-side}"
results="$dir/side-results"
runs=12
cases=()
prepares=()
while getopts "r:c:p" option; do
    case "$option" in
        r) runs="$OPTARG" ;;
        c) cases+=("$OPTARG") ;;
        p) prepares=(hostFirstPrepare/48000 hostFirstPrepare/96000 hostFirstSetState/rate:96000/rebuilds:1) ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-r runs] [-c rate/block/phase/adaptiveStartup]... [-p] commit..." >&2; exit 2; }
[ ${#cases[@]} -gt 0 ] || cases=(48000/32/0/1 96000/64/0/1)
mkdir -p "$results"
targets=(bench_realtime)
[ ${#prepares[@]} -eq 0 ] || targets+=(bench_contourload)

heads=()
for commit in "$@"; do
    sha="$(git -C "$root" rev-parse --short "$commit^{commit}")"
    tree="$dir/old-$sha"
    [ -d "$tree" ] || git -C "$root" worktree add --detach "$tree" "$sha" >/dev/null
    # This tree's benchmarks alone, so every head runs the same measuring code.
    find "$tree/bench/realtime" "$tree/bench/contourload" -name '*.cpp' -delete
    cp "$root/bench/realtime/FirstBlocksBench.cpp" "$tree/bench/realtime/"
    cp "$root/bench/contourload/EnginePrepareBench.cpp" "$tree/bench/contourload/"
    cp "$root"/tests/support/*.h "$tree/tests/support/"
    QEL_BUILD_DIR="$tree/build" QEL_JOBS="${QEL_JOBS:-3}" "$tree/scripts/build.sh" "${targets[@]}" >"$results/build-$sha.log" 2>&1 ||
        { echo "building at $sha failed: $results/build-$sha.log" >&2; exit 1; }
    heads+=("$sha")
done

run() # head, benchmark, filter, result file
{
    ${QEL_SIDE_PREFIX:-} "$dir/old-$1/build/bench/$2" --benchmark_filter="$3" --benchmark_format=json \
        --benchmark_out_format=json --benchmark_out="$4" >/dev/null 2>&1 || echo "$2 $3 at $1 failed" >&2
}

for ((r = 1; r <= runs; ++r)); do
    for c in "${cases[@]}"; do
        IFS=/ read -r rate block phase startup <<<"$c"
        for sha in "${heads[@]}"; do
            run "$sha" bench_realtime "^firstBlocksAfterPrepare/rate:$rate/block:$block/phase:$phase/adaptiveStartup:$startup/" \
                "$results/$sha-${c//\//_}-$r.json"
        done
    done
    for p in "${prepares[@]}"; do
        for sha in "${heads[@]}"; do
            run "$sha" bench_contourload "^$p/" "$results/$sha-$(tr '/:' '__' <<<"$p")-$r.json"
        done
    done
    echo "run $r of $runs done" >&2
done

python3 - "$results" "$runs" "${heads[@]}" -- "${cases[@]}" -- "${prepares[@]}" <<'EOF'
import json, statistics, sys
results, runs = sys.argv[1], int(sys.argv[2])
rest = sys.argv[3:]
first = rest.index("--")
second = rest.index("--", first + 1)
heads, cases, prepares = rest[:first], rest[first + 1:second], rest[second + 1:]

def load(sha, key, run):
    try:
        with open(f"{results}/{sha}-{key}-{run}.json") as f:
            return json.load(f)["benchmarks"][0]
    except (OSError, KeyError, IndexError, ValueError):
        return None

def spread(v, total=False):
    if not v:
        return "-"
    if total:
        return f"{sum(v):.0f} in {len(v)} ({min(v):.0f}-{max(v):.0f})"
    return f"{statistics.median(v):.1f} ({min(v):.1f}-{max(v):.1f})"

shown = ["over_cpu", "over_cpu_s1", "median_cpu_us_s1", "median_cpu_us_s8", "first_block_us", "page_faults", "prepared_MiB"]
for c in cases:
    print(f"\nfirstBlocksAfterPrepare {c}: {runs} runs of 8 s; blocks over budget as their sum in n runs (least-most)")
    print(f"{'head':<10}" + "".join(f"{k:>24}" for k in shown))
    for sha in heads:
        rows = [b for b in (load(sha, c.replace("/", "_"), r) for r in range(1, runs + 1)) if b]
        print(f"{sha:<10}" + "".join(f"{spread([b[k] for b in rows if k in b], k.startswith(('over', 'page'))):>24}" for k in shown))
for p in prepares:
    print(f"\n{p}: process CPU ms, median (least-most)")
    for sha in heads:
        rows = [b for b in (load(sha, p.replace("/", "_").replace(":", "_"), r) for r in range(1, runs + 1)) if b]
        print(f"{sha:<10}{spread([b['cpu_time'] for b in rows]):>24}")
EOF
