#!/usr/bin/env bash
# Runs the built-in self-test suites through the standalone application, as a user would: under a
# virtual X display (the CTest run's, named by QEL_TEST_DISPLAY_STATE, else a private one; see
# scripts/test-display.sh), with a scratch HOME, auto-closing, with a JUnit report. Fails on a
# non-zero exit, a log without the "TEST SUMMARY" line, any "TEST CRASH" line, or a JUnit file that
# does not validate. With QEL_SELFTEST_REQUIRED naming a file of "suite :: case" lines, every one of
# those cases must also have passed in the run (a suite the entry stopped queueing is a failure, not a
# smaller run); a line "skipped: suite :: case" asks instead that the case was reported skipped with
# a reason, in the log and in the JUnit report.
# Usage: scripts/run-selftests.sh <standalone binary> [more self-test options...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="${1:?usage: run-selftests.sh <standalone binary> [options...]}"
shift

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home"
junit="$scratch/selftest.xml"
log="$junit.log"

fail() {
    echo "run-selftests: $*" >&2
    exit 1
}

# A run that has not ended by then is taken for a hang (CTest passes a limit just inside its own).
limit="${QEL_SELFTEST_TIMEOUT:-900}"
status=0
HOME="$scratch/home" MESA_SHADER_CACHE_DISABLE=true \
    timeout --kill-after=10 "$limit" \
    bash "$root/scripts/test-display.sh" run "${QEL_TEST_DISPLAY_STATE:--}" \
    "$binary" --unit-tests --test-auto-close --test-thread-count=2 "--test-junit-path=$junit" "$@" || status=$?

[ -f "$log" ] && cat "$log"

[ "$status" -ne 124 ] || fail "the self-test run did not end within $limit s and was stopped"
[ "$status" -eq 0 ] || fail "the self-test run exited with status $status"
[ -f "$log" ] || fail "no log at $log"
summary="$(grep '^TEST SUMMARY tests=' "$log" || true)"
[ -n "$summary" ] || fail "the log has no TEST SUMMARY line"
if grep -q '^TEST CRASH' "$log"; then
    fail "a case crashed"
fi
[ -f "$junit" ] || fail "no JUnit report at $junit"
xmllint --noout --schema "$root/tests/selftest/junit.xsd" "$junit" || fail "the JUnit report does not validate"

if [ -n "${QEL_SELFTEST_REQUIRED:-}" ]; then
    [ -f "$QEL_SELFTEST_REQUIRED" ] || fail "no list of required cases at $QEL_SELFTEST_REQUIRED"
    passed="$(sed -nE 's/^TEST PASS +\[thread=[^]]*\] (.*) \([0-9.]+s\)$/\1/p' "$log")"
    skippedCases="$(sed -nE 's/^TEST SKIP +\[thread=[^]]*\] (.*) \([0-9.]+s\): .+$/\1/p' "$log")"
    while IFS= read -r required; do
        case "$required" in
            '' | '#'*) continue ;;
            'skipped: '*)
                name="${required#skipped: }"
                grep -qxF -- "$name" <<<"$skippedCases" || fail "the run has no case \"$name\" skipped with a reason"
                grep -qF -- "name=\"${name#* :: }\" time=" "$junit" || fail "the JUnit report has no case \"$name\""
                ;;
            *) grep -qxF -- "$required" <<<"$passed" || fail "the run has no passed case \"$required\"" ;;
        esac
    done <"$QEL_SELFTEST_REQUIRED"
    if grep -q '^skipped: ' "$QEL_SELFTEST_REQUIRED"; then
        # Every case of such a run is skipped, each with its reason in the JUnit report.
        cases="$(grep -c '<testcase ' "$junit" || true)"
        reasons="$(grep -c '<skipped message="Skipped: [^"]' "$junit" || true)"
        [ "$cases" -gt 0 ] && [ "$reasons" -eq "$cases" ] || fail "$reasons of the $cases cases are skipped with a reason in the JUnit report"
    fi
fi

tests="$(sed -E 's/^TEST SUMMARY tests=([0-9]+) failures=([0-9]+).*/\1/' <<<"$summary")"
failures="$(sed -E 's/^TEST SUMMARY tests=([0-9]+) failures=([0-9]+).*/\2/' <<<"$summary")"
skipped="$(sed -nE 's/^TEST SUMMARY .* skipped=([0-9]+)$/\1/p' <<<"$summary")"
skipped="${skipped:-0}"
echo "$((tests - failures - skipped)) passed, $failures failed, $skipped skipped"
