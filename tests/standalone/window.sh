#!/usr/bin/env bash
# The standalone window under Xvfb, driven through X as a user would: it opens centred with the
# editor and the Options button; closing it remembers the state and the position; the next start
# restores them; "Reset to defaults..." in the Options menu forgets them; "--test" hides Options;
# a failing "--loadPreset" leaves no window. Screenshots go to the optional second argument.
# Usage: window.sh <application> [screenshot folder]
set -euo pipefail

if [ -z "${QEL_WINDOW_TEST_IN_XVFB:-}" ]; then
    command -v xvfb-run >/dev/null || { echo "SKIP: xvfb-run is not installed"; exit 77; }
    # -noreset keeps the window-manager atoms that xdriver.py creates between X clients.
    exec env QEL_WINDOW_TEST_IN_XVFB=1 xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" bash "$0" "$@"
fi

app="$(realpath "$1")"
shots="${2:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
scratch="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$scratch"' EXIT

export HOME="$scratch/home" MESA_SHADER_CACHE_DISABLE=true
mkdir -p "$HOME"
cd "$scratch"
settings="$HOME/.config/QEL Tonlane.settings"
screenWidth=1920
screenHeight=1200

fail() { echo "FAIL: $*" >&2; exit 1; }
x() { python3 "$here/xdriver.py" "$@"; }
state() { python3 "$here/state-file.py" "$@"; }
headless() { env -u DISPLAY timeout 120 "$app" "$@"; }
# The remembered parameter value, read back through a save without window.
remembered() { headless --savePreset=probe.bin && state get probe.bin dryWet; }
has_setting() { grep -q "name=\"$1\"" "$settings"; }
# The settings file is a whole document and holds neither the state nor the window's position.
settings_reset() {
    python3 - "$settings" <<'PYTHON'
import sys
import xml.etree.ElementTree as tree
try:
    names = {value.get("name") for value in tree.parse(sys.argv[1]).getroot().iter("VALUE")}
except (OSError, tree.ParseError):
    sys.exit(1)
sys.exit(1 if names & {"filterState", "windowX", "windowY"} else 0)
PYTHON
}

start_window() {
    "$app" "$@" >app.out 2>app.err &
    pid=$!
    local geometry
    geometry="$(x wait "QEL Tonlane" 60)" || fail "no window for '$*'; stderr: $(cat app.err)"
    read -r wx wy ww wh <<<"$geometry"
    # The first paint: the editor area stops being flat.
    local tries=0
    while is_flat 0 30 "$ww" $((wh - 30)); do
        tries=$((tries + 1))
        [ "$tries" -lt 600 ] || fail "the editor area stayed empty for '$*'"
        sleep 0.1
    done
}

quit_window() {
    x close "QEL Tonlane"
    for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "the application did not quit"
    local code=0
    wait "$pid" || code=$?
    pid=""
    [ "$code" -eq 0 ] || fail "the application exited with $code; stderr: $(cat app.err)"
}

# Standard deviation of the grey levels in a rectangle of the window (0 for a flat area).
spread() {
    import -window root screen.png
    convert screen.png -crop "$3x$4+$((wx + $1))+$((wy + $2))" -colorspace Gray -format "%[fx:standard_deviation]" info:
}
is_flat() { awk -v s="$(spread "$@")" 'BEGIN { exit !(s < 0.01) }'; }

shot() {
    [ -n "$shots" ] || return 0
    mkdir -p "$shots"
    import -window root screen.png
    convert screen.png -crop "${ww}x${wh}+${wx}+${wy}" +repage "$shots/$1.png"
}

# Centred within a few pixels: JUCE centres the window with its frame border, X reports the inside.
expect_centred() {
    local dx=$((wx - (screenWidth - ww) / 2)) dy=$((wy - (screenHeight - wh) / 2))
    [ "${dx#-}" -le 4 ] && [ "${dy#-}" -le 4 ] || fail "window at $wx,$wy ($ww x $wh) is not centred"
}

x prepare
headless --resetParams --savePreset=default.bin
state set default.bin changed.bin dryWet 37.0

# The settings file is kept in a dotfiles folder and linked from ~/.config, private to the user: the
# window's saves update that file, keep it private and leave the link a link.
mkdir -p "$HOME/dotfiles" "$HOME/.config"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES/>\n' >"$HOME/dotfiles/standalone.settings"
chmod 600 "$HOME/dotfiles/standalone.settings"
ln -s ../dotfiles/standalone.settings "$settings"

# First run: no settings yet, so the window is centred; the editor and the Options button show.
start_window --loadPreset=changed.bin
expect_centred
is_flat 8 6 60 18 && fail "no Options button in the title bar"
shot standalone-window
quit_window
[ ! -s app.err ] || fail "the window run printed: $(cat app.err)"
for key in filterState windowX windowY audioSetup shouldMuteInput; do
    has_setting "$key" || fail "the quit did not store $key"
done
[ -L "$settings" ] || fail "the settings link was replaced by a file"
[ "$(stat -c %a "$HOME/dotfiles/standalone.settings")" = 600 ] \
    || fail "the settings file became $(stat -c %a "$HOME/dotfiles/standalone.settings"), was 600"
[ "$(remembered)" = "37.0" ] || fail "the remembered state is not the loaded one"
[ "$(headless --resetParams --savePreset=probe.bin && state get probe.bin dryWet)" = "100.0" ] \
    || fail "--resetParams did not reset the remembered state"

# Second run, no options: the remembered state and position come back, and are remembered again,
# also when the window is closed while its Options menu is open.
firstX=$wx
firstY=$wy
start_window
[ "$wx" -eq "$firstX" ] && [ "$wy" -eq "$firstY" ] || fail "position not restored: $wx,$wy instead of $firstX,$firstY"
x click $((wx + 38)) $((wy + 15))
x menu 60
quit_window
[ "$(remembered)" = "37.0" ] || fail "the second run did not restore the remembered state"

# "Reset to defaults..." (the menu's last item) forgets the state and the position, keeps the devices.
start_window
x click $((wx + 38)) $((wy + 15))
x menu 60
shot standalone-options-menu
for _ in 1 2 3 4; do x key Down; done
x key Return
x nomenu 60
# The settings file is saved three seconds after a change; a busy machine may take much longer. The
# test waits for the reset to show there: a whole file (a grep of one being written misses keys
# too) without the state and the position that the last quit stored. Only a hang ends the wait.
deadline=$((SECONDS + 400))
until settings_reset; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the reset did not reach the settings file (filterState or the position still stored): $(cat "$settings")"
    sleep 0.1
done
has_setting audioSetup || fail "reset dropped audioSetup"
read -r wx wy ww wh <<<"$(x wait "QEL Tonlane" 10)"
expect_centred
quit_window
[ "$(remembered)" = "100.0" ] || fail "after the reset the processor was not at its defaults"

# "Save current state..." writes the file as every file is written: a state file the user keeps
# private, reached through a link, stays private and linked. The chooser opens on the last state
# file the settings remember; Return saves there, and Return again confirms the overwrite.
mkdir -p "$HOME/states"
headless --resetParams --savePreset="$HOME/states/kept.state"
chmod 600 "$HOME/states/kept.state"
ln -s states/kept.state "$HOME/kept-link.state"
inode=$(stat -c %i "$HOME/states/kept.state")
sed -i "s|</PROPERTIES>|  <VALUE name=\"lastStateFile\" val=\"$HOME/kept-link.state\"/>\n</PROPERTIES>|" "$HOME/dotfiles/standalone.settings"
start_window
x click $((wx + 38)) $((wy + 15))
x menu 60
for _ in 1 2; do x key Down; done
x key Return
x focus "Save current state" 60 || fail "no file chooser for Save current state"
x key Return
x focus "File already exists" 60 || fail "no question before the state file is overwritten"
x key Return
for _ in $(seq 200); do [ "$(stat -c %i "$HOME/states/kept.state")" = "$inode" ] || break; sleep 0.1; done
[ "$(stat -c %i "$HOME/states/kept.state")" != "$inode" ] || fail "Save current state did not replace the state file"
[ -L "$HOME/kept-link.state" ] || fail "Save current state replaced the link by a file"
[ "$(stat -c %a "$HOME/states/kept.state")" = 600 ] || fail "the saved state became $(stat -c %a "$HOME/states/kept.state"), was 600"
quit_window

# Test mode: no Options button.
start_window --test
is_flat 8 6 60 18 || fail "--test still shows the Options button"
shot standalone-window-test-mode
quit_window

# A state of another product: the error, exit 1, and the window goes again.
state foreign foreign.bin QELKrelvo
code=0
timeout 120 "$app" --loadPreset=foreign.bin >app.out 2>app.err || code=$?
[ "$code" -eq 1 ] || fail "foreign state exited with $code"
[ "$(cat app.err)" = "Preset file is not compatible with this standalone app: $PWD/foreign.bin" ] || fail "stderr: $(cat app.err)"

echo "standalone window: all checks passed"
