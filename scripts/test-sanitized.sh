#!/usr/bin/env bash
# Builds the processor tests a second time with AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer in their own tree and runs the state fuzz there with 10,000 blobs, spread over one
# process per job, each with its own seed; then the progress-window tests (a cancelled task that
# outlives its stop allowance must be joined before its function object goes). Any finding fails
# the run. The normal build and its 1,500-blob fuzz are untouched.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QEL_ASAN_BUILD_DIR:-$root/build-asan}"
jobs="${QEL_JOBS:-$(nproc)}"
[ "$jobs" -ge 1 ] || jobs=1
blobs="${QEL_STATE_FUZZ_BLOBS:-10000}"

# Every finding stops the run (halt_on_error below). Signed overflow stays recoverable only so that
# the one known overflow inside JUCE's number parser can be suppressed (ubsan-suppressions.txt).
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize-recover=signed-integer-overflow -fno-omit-frame-pointer"
# -O1 with line tables only: full debug information more than doubles the time JUCE's modules take
# to compile under the sanitizers, and line tables are all the sanitizers' reports need.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    -DQEL_BUILD_BENCHMARKS=OFF \
    "-DCMAKE_C_FLAGS=$sanitize" "-DCMAKE_CXX_FLAGS=$sanitize" \
    "-DCMAKE_EXE_LINKER_FLAGS=$sanitize" "-DCMAKE_SHARED_LINKER_FLAGS=$sanitize" \
    "-DCMAKE_MODULE_LINKER_FLAGS=$sanitize"
cmake --build "$build" --parallel "$jobs" --target test_processor test_progresswindow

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

if ! "$build/tests/test_progresswindow" > "$build/progress-window.log" 2>&1; then
    failed=1
    echo "sanitized progress-window tests: FAILED" >&2
    cat "$build/progress-window.log" >&2
else
    grep '^\[  PASSED  \]' "$build/progress-window.log" | sed 's/^/progress window under sanitizers: /'
fi
exit "$failed"
