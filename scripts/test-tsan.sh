#!/usr/bin/env bash
# Builds the host tests (the host and vst3host areas, with the plug-in bundle they load, and the
# hostcalls area, the wrapper's closing machinery on its own) with
# ThreadSanitizer in a tree of their own and runs them there. A data race and a lock-order inversion
# (two locks taken in both orders, on any threads: a hang waiting for the right timing) are failures:
# the first report ends its test process (halt_on_error), and the report's stacks are in the test's
# output. The tests' own allocation counter is left out of this build (ThreadSanitizer owns the
# allocator), so the checks that count allocations skip. JUCE's drawing, device and DSP modules and
# the generators are compiled without instrumentation, as in the AddressSanitizer tree.
#
#   test-tsan.sh          build, then run
#   test-tsan.sh build    only build
#   test-tsan.sh run      only run in a tree already built; extra arguments go to ctest (-R name)
#
# QEL_TSAN_OPTIONS is added to the options below (halt_on_error=0 lists every finding of a run).
set -euo pipefail
step="${1:-all}"
case "$step" in
    all | build | run) ;;
    *) echo "usage: $0 [build|run [ctest arguments]]" >&2; exit 2 ;;
esac
[ $# -eq 0 ] || shift
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QEL_TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="${QEL_JOBS:-$(nproc)}"
[ "$jobs" -ge 1 ] || jobs=1

if [ "$step" != run ]; then
    sanitize="-fsanitize=thread -fno-omit-frame-pointer"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
        -DQEL_BUILD_BENCHMARKS=OFF -DQEL_SANITIZE_LEAN=ON \
        "-DCMAKE_C_FLAGS=$sanitize" "-DCMAKE_CXX_FLAGS=$sanitize" \
        "-DCMAKE_EXE_LINKER_FLAGS=$sanitize" "-DCMAKE_SHARED_LINKER_FLAGS=$sanitize" \
        "-DCMAKE_MODULE_LINKER_FLAGS=$sanitize"
    cmake --build "$build" --parallel "$jobs" --target test_host test_vst3host test_hostcalls
fi
[ "$step" != build ] || exit 0

# second_deadlock_stack: a lock-order report shows where each of the two locks was taken. The
# suppressions are races in the SDK's and JUCE's own code, each said in the file.
export TSAN_OPTIONS="halt_on_error=1:detect_deadlocks=1:second_deadlock_stack=1:history_size=4:suppressions=$root/scripts/tsan-suppressions.txt${QEL_TSAN_OPTIONS:+:$QEL_TSAN_OPTIONS}"
# Every run under ThreadSanitizer is many times slower: the tests' waits give up only on a hang. The
# host loop that changes programs, sets parameters and restores states on host threads runs 200
# rounds, as under AddressSanitizer, unless QEL_HOST_RACE_ITERATIONS says otherwise.
export QEL_HOST_RACE_ITERATIONS="${QEL_HOST_RACE_ITERATIONS:-200}"
ctest --test-dir "$build" -L '^(host|vst3host|hostcalls)$' --output-on-failure --parallel "$jobs" --timeout 3000 "$@"
