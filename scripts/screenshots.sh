#!/usr/bin/env bash
# Writes PNGs of what the product draws into build/screenshots/ (QEL_BUILD_DIR/screenshots), so
# that anyone can look at it without a host: one `shoot <test program> <filter>` line below per
# picture (widget contact sheets, the catalog browser, the editor, the visualisation's parts, ...),
# each in the dark and the light theme where it has both. Builds what it needs; runs under a
# private virtual display.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QEL_BUILD_DIR:-$root/build}"
out="$build/screenshots"

# One "<test program> <filter>" line per picture; the programs built are exactly those named here.
shots=(
    "test_lookandfeel ContactSheet.*"
    "test_guiframework CatalogBrowser.OpenBrowserRendersItsPanelListsAndDetails"
    "test_editor EditorFixture.DefaultSizeScreenshotsShowTheHeaderRowAndTheTabBar"
    "test_editor EditorFixture.EveryPageRendersInsideTheEditorInBothThemes"
    "test_visualisation VisualisationSheet.*"
    "test_editorpages PageScreenshots.*"
    "test_chips EQComponent.Renders*:LimiterChip.Renders*:ChipsFixture.StripDraws*"
    "test_managers PresetManagerWindow.*:PresetBrowserTest.ExtraControls*:ChannelArrangementManagerTest.Window*:PresetWindows.PresetButtonOpens*"
    "test_glframe Frame.ARequestedFrameImageIsTheComposedWindowTopRowFirst:VisualisationFrame.SineDrawsItsStrongestBarInTheOneKilohertzBucket:VisualisationFrame.PinkNoise*"
    "test_glframe EditorFrame.DefaultSizeWithALiveSignalShowsAxesLabelsSpectrumAndTheMeter"
)

programs=()
for shot in "${shots[@]}"; do
    program="${shot%% *}"
    case " ${programs[*]} " in *" $program "*) ;; *) programs+=("$program") ;; esac
done
QEL_BUILD_DIR="$build" "$root/scripts/build.sh" "${programs[@]}"
mkdir -p "$out"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

for shot in "${shots[@]}"; do
    HOME="$scratch" QEL_SCREENSHOT_DIR="$out" bash "$root/scripts/test-display.sh" run - \
        "$build/tests/${shot%% *}" --gtest_filter="${shot#* }" --gtest_brief=1
done
ls -1 "$out"/*.png
