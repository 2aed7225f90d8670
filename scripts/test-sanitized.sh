#!/usr/bin/env bash
# Builds the processor tests and the host tests (with the plug-in bundle they load) a second time
# with AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer in their own tree and runs
# there the state fuzz with 10,000 blobs, spread over one process per job, each with its own seed,
# beside the host loop that changes programs, sets parameters and restores states on host threads;
# then the progress-window tests (a cancelled task that outlives its stop allowance must be joined
# before its function object goes), the host processes that exit with the plug-in still loaded
# (nothing of JUCE or of an instance is touched once the module's static objects have gone), and
# the snapshot-file fuzz with 1,000 mutated files through the
# snapshot import. Any finding fails the run. The normal build runs its 1,500-blob
# fuzz and the host loop's 1,000 rounds; here a round costs about a second (every restore and program
# rebuilds the analysis history several times), so the loop runs 200 rounds unless
# QEL_HOST_RACE_ITERATIONS says otherwise. JUCE's drawing, device and DSP modules and the generators,
# which none of these checks runs through, are compiled without instrumentation (QEL_SANITIZE_LEAN).
#
#   test-sanitized.sh          build, then run the checks
#   test-sanitized.sh build    only build (scripts/test.sh builds beside the normal test run)
#   test-sanitized.sh run      only run the checks in a tree already built
set -euo pipefail
step="${1:-all}"
case "$step" in
    all | build | run) ;;
    *) echo "usage: $0 [build|run]" >&2; exit 2 ;;
esac
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QEL_ASAN_BUILD_DIR:-$root/build-asan}"
jobs="${QEL_JOBS:-$(nproc)}"
[ "$jobs" -ge 1 ] || jobs=1
blobs="${QEL_STATE_FUZZ_BLOBS:-10000}"
snapshotFiles="${QEL_SNAPSHOT_FUZZ_FILES:-1000}"

# Every finding stops the run (halt_on_error below). Signed overflow stays recoverable only so that
# the one known overflow inside JUCE's number parser can be suppressed (ubsan-suppressions.txt).
if [ "$step" != run ]; then
    sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize-recover=signed-integer-overflow -fno-omit-frame-pointer"
    # -O1 with line tables only: full debug information more than doubles the time JUCE's modules take
    # to compile under the sanitizers, and line tables are all the sanitizers' reports need.
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
        -DQEL_BUILD_BENCHMARKS=OFF -DQEL_SANITIZE_LEAN=ON \
        "-DCMAKE_C_FLAGS=$sanitize" "-DCMAKE_CXX_FLAGS=$sanitize" \
        "-DCMAKE_EXE_LINKER_FLAGS=$sanitize" "-DCMAKE_SHARED_LINKER_FLAGS=$sanitize" \
        "-DCMAKE_MODULE_LINKER_FLAGS=$sanitize"
    cmake --build "$build" --parallel "$jobs" --target test_processor test_progresswindow test_host test_engineanalysis test_vst3host
fi
[ "$step" != build ] || exit 0

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/scripts/ubsan-suppressions.txt"
shards=$(( jobs < blobs ? jobs : blobs ))
pids=()
counts=()
for (( shard = 0; shard < shards; ++shard )); do
    count=$(( blobs / shards + (shard < blobs % shards ? 1 : 0) ))
    counts+=("$count")
    QEL_STATE_FUZZ_BLOBS="$count" QEL_STATE_FUZZ_SEED="$(( 7001 + shard ))" \
        "$build/tests/test_processor" --gtest_filter='Processor.FuzzedBlobs*' \
        > "$build/state-fuzz-$shard.log" 2>&1 &
    pids+=("$!")
done

# The host loop runs beside the fuzz: it waits on its own threads most of the time.
race_log="$build/host-race.log"
race_rounds="${QEL_HOST_RACE_ITERATIONS:-200}"
QEL_HOST_RACE_ITERATIONS="$race_rounds" \
    "$build/tests/test_host" --gtest_filter='HostedPlugin.ProgramChangesAndRestoresOnHostThreadsNeverRace' \
    > "$race_log" 2>&1 &
race_pid=$!

failed=0
for (( shard = 0; shard < shards; ++shard )); do
    log="$build/state-fuzz-$shard.log"
    status=0
    wait "${pids[$shard]}" || status=$?
    # A renamed test or a count that did not arrive would otherwise pass unnoticed.
    if [ "$status" -ne 0 ] || ! grep -q "^state fuzz: ${counts[$shard]} blobs" "$log" || ! grep -q '^\[  PASSED  \] 1 test' "$log"; then
        failed=1
        echo "sanitized state fuzz, process $shard: FAILED (exit $status)" >&2
        cat "$log" >&2
    else
        grep '^state fuzz:' "$log"
    fi
done
race_status=0
wait "$race_pid" || race_status=$?
if [ "$race_status" -ne 0 ] || ! grep -q "^host race: $race_rounds rounds" "$race_log" || ! grep -q '^\[  PASSED  \] 1 test' "$race_log"; then
    failed=1
    echo "sanitized host race: FAILED (exit $race_status)" >&2
    cat "$race_log" >&2
else
    grep '^host race:' "$race_log"
fi

if ! "$build/tests/test_progresswindow" > "$build/progress-window.log" 2>&1; then
    failed=1
    echo "sanitized progress-window tests: FAILED" >&2
    cat "$build/progress-window.log" >&2
else
    grep '^\[  PASSED  \]' "$build/progress-window.log" | sed 's/^/progress window under sanitizers: /'
fi
log="$build/process-exit.log"
if ! "$build/tests/test_vst3host" --gtest_filter='Vst3Exit.*' > "$log" 2>&1 || ! grep -q '^\[  PASSED  \] 2 tests' "$log"; then
    failed=1
    echo "sanitized host exits: FAILED" >&2
    cat "$log" >&2
else
    grep 'exits went wrong' "$log" | sed 's/^/under sanitizers: /'
fi
log="$build/snapshot-fuzz.log"
if ! QEL_SNAPSHOT_FUZZ_FILES="$snapshotFiles" "$build/tests/test_engineanalysis" \
        --gtest_filter='Snapshots.FuzzedFiles*' > "$log" 2>&1 \
    || ! grep -q "^snapshot fuzz: $snapshotFiles files" "$log"; then
    failed=1
    echo "sanitized snapshot-file fuzz: FAILED" >&2
    cat "$log" >&2
else
    grep '^snapshot fuzz:' "$log" | sed 's/^/under sanitizers: /'
fi
exit "$failed"
