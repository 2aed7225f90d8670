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
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 1500

# The state fuzz once more, with 10,000 blobs, and the host race, under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer in a second build tree of the processor and host tests.
QEL_ASAN_BUILD_DIR="${QEL_ASAN_BUILD_DIR:-$build-asan}" QEL_JOBS="$jobs" "$root/scripts/test-sanitized.sh"
