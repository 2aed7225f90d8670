#!/usr/bin/env bash
# Sets up the machine, builds everything the tests need and runs all tests.
# Tests run with a scratch HOME so that nothing touches the user's own settings.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QEL_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
# Style first: it takes seconds and a misformatted file fails before the long build.
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    "$root/scripts/check-format.sh"
fi
QEL_BUILD_DIR="$build" "$root/scripts/build.sh"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch"
export MESA_SHADER_CACHE_DISABLE=true
jobs="${QEL_JOBS:-$(nproc)}"
[ "$jobs" -ge 1 ] || jobs=1
asan_build="${QEL_ASAN_BUILD_DIR:-$build-asan}"

# The state fuzz once more, with 10,000 blobs, and the host race, under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer in a second build tree of the processor and host tests.
# That tree compiles beside the test run at the lowest priority: the tests wait on windows, timers
# and threads much of the time, and the compiler takes the processor time they leave.
asan_log="$scratch/sanitized-build.log"
QEL_ASAN_BUILD_DIR="$asan_build" QEL_JOBS="$jobs" nice -n 19 "$root/scripts/test-sanitized.sh" build >"$asan_log" 2>&1 &
asan_pid=$!
status=0
ctest_log="$scratch/ctest.log"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 1500 2>&1 | tee "$ctest_log" || status=$?
# The tests that skip do so only when the machine lacks an OpenGL context or the plain allocator;
# this machine set-up has both, so a skip there means a check silently did not run: it fails the run
# (QEL_ALLOW_SKIPPED_TESTS=1 allows it on a machine that really lacks them). One skip depends on
# where the clone is, not on the machine: the cases that run a step as another user skip when that
# user cannot reach the build tree (a clone in a home folder of mode 0700), and say so in their
# output. Those are listed and let pass; a clone every user can reach (CI's, under /tmp) runs them.
# The test's output in ctest's log, from its "Test:" line to its "end time" line, names the reason.
skipped_because_unreachable() {
    awk -v test="$1" '
        /^[0-9]+\/[0-9]+ Test: / && substr($0, index($0, " Test: ") + 7) == test { inside = 1; next }
        inside && index($0, "\"" test "\" end time: ") == 1 { inside = 0 }
        inside && index($0, "another user cannot reach ") { found = 1 }
        END { exit !found }' "$build/Testing/Temporary/LastTest.log"
}
if [ "$status" -eq 0 ] && [ "${QEL_ALLOW_SKIPPED_TESTS:-0}" != 1 ] && grep -q '(Skipped)$' "$ctest_log"; then
    unexplained=()
    while read -r name; do
        if skipped_because_unreachable "$name"; then
            echo "skipped, another user cannot reach this clone's build tree: $name" >&2
        else
            unexplained+=("$name")
        fi
    done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$ctest_log")
    if [ "${#unexplained[@]}" -gt 0 ]; then
        echo "tests skipped although this machine can run them:" >&2
        printf '\t%s\n' "${unexplained[@]}" >&2
        status=1
    fi
fi
# A failed test run ends the command at once: the compile beside it, its ninja and compilers stop.
stop_tree() {
    local child
    for child in $(pgrep -P "$1"); do stop_tree "$child"; done
    kill "$1" 2>/dev/null || true
}
if [ "$status" -ne 0 ]; then
    stop_tree "$asan_pid"
    wait "$asan_pid" 2>/dev/null || true
    exit "$status"
fi
# The tests are done: what is left of that compile now runs at the normal priority, or on a machine
# busy with other work it would get next to no processor time and the command would not end. Only
# root may raise a priority again; for anyone else the compile goes on as it was.
raise_tree() {
    # The parent first: what it starts afterwards takes its priority.
    renice -n 0 -p "$1" >/dev/null 2>&1 || true
    local child
    for child in $(pgrep -P "$1"); do raise_tree "$child"; done
}
raise_tree "$asan_pid"
if ! wait "$asan_pid"; then
    echo "sanitized build: FAILED" >&2
    cat "$asan_log" >&2
    exit 1
fi
QEL_ASAN_BUILD_DIR="$asan_build" QEL_JOBS="$jobs" "$root/scripts/test-sanitized.sh" run
