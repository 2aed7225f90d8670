#!/usr/bin/env bash
# What the VST3 modules export, read from their dynamic symbol tables: the module the install script
# installs exports exactly the three VST3 entry points; the test tree's module, linked from the same
# objects, exports those and the setter of the hook at the plug-in's threads' hand-offs.
# Usage: module-exports.sh <nm> <installed bundle> <test bundle>
set -uo pipefail
nm="${1:-nm}"
[ -n "$nm" ] || nm=nm
status=0

# Prints "<name> <type>" for each symbol the module defines and exports, sorted.
exports() {
    local output
    output=$("$nm" -D --defined-only --format=posix "$1") || return 1
    printf '%s\n' "$output" | awk 'NF { print $1, $2 }' | LC_ALL=C sort
}

check() {
    local what="$1" bundle="$2" wanted="$3" module found
    module="$bundle/Contents/x86_64-linux/QEL Tonlane.so"
    if [ ! -f "$module" ]; then
        echo "FAIL: $what: no module at $module" >&2
        status=1
        return
    fi
    if ! found=$(exports "$module"); then
        echo "FAIL: $what: $nm could not read $module" >&2
        status=1
        return
    fi
    if [ "$found" != "$wanted" ]; then
        echo "FAIL: $what exports:" >&2
        printf '%s\n' "$found" | sed 's/^/    /' >&2
        echo "  wanted:" >&2
        printf '%s\n' "$wanted" | sed 's/^/    /' >&2
        status=1
        return
    fi
    echo "ok: $what exports $(printf '%s\n' "$found" | awk '{ print $1 }' | paste -sd ' ')"
}

entryPoints=$'GetPluginFactory T\nModuleEntry T\nModuleExit T'
check "the installed module" "$2" "$entryPoints"
check "the test tree's module" "$3" "$entryPoints"$'\nQelSetHandOffHook T'
exit "$status"
