#!/usr/bin/env bash
# Runs the test command (scripts/test.sh) with twice as many busy processes as cores beside it, as
# on a machine shared with other builds: the tests wait for events, not for time, so they must pass
# here too. Extra arguments go to scripts/test.sh's environment as usual (QEL_BUILD_DIR, QEL_JOBS).
# QEL_LOAD_PROCESSES sets the number of busy processes (default: twice the cores).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
count="${QEL_LOAD_PROCESSES:-$((2 * $(nproc)))}"

busy=()
stop_load() {
    [ "${#busy[@]}" -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap stop_load EXIT
for ((i = 0; i < count; ++i)); do
    # Busy at normal priority, as other people's compilers and tests would be.
    bash -c 'while :; do :; done' &
    busy+=("$!")
done
echo "test-under-load: $count busy processes beside the test command" >&2

start=$(date +%s)
status=0
bash "$root/scripts/test.sh" || status=$?
echo "test-under-load: the test command exited with $status after $(($(date +%s) - start)) s" >&2
exit "$status"
