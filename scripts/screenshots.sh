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

QEL_BUILD_DIR="$build" "$root/scripts/build.sh" test_lookandfeel test_guiframework test_editor test_visualisation test_editorpages test_glframe
mkdir -p "$out"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

shoot() {
    HOME="$scratch" QEL_SCREENSHOT_DIR="$out" bash "$root/scripts/test-display.sh" run - \
        "$build/tests/$1" --gtest_filter="$2" --gtest_brief=1
}
shoot test_lookandfeel 'ContactSheet.*'
shoot test_guiframework 'CatalogBrowser.OpenBrowserRendersItsPanelListsAndDetails'
shoot test_editor 'EditorFixture.DefaultSizeScreenshotsShowTheHeaderRowAndTheTabBar'
shoot test_editor 'EditorFixture.EveryPageRendersInsideTheEditorInBothThemes'
shoot test_visualisation 'VisualisationSheet.*'
shoot test_editorpages 'PageScreenshots.*'
shoot test_chips 'EQComponent.Renders*:LimiterChip.Renders*:ChipsFixture.StripDraws*'
shoot test_managers 'PresetManagerWindow.*:PresetBrowserTest.ExtraControls*:ChannelArrangementManagerTest.Window*:PresetWindows.PresetButtonOpens*'
shoot test_glframe 'Frame.ARequestedFrameImageIsTheComposedWindowTopRowFirst:VisualisationFrame.SineDrawsItsStrongestBarInTheOneKilohertzBucket:VisualisationFrame.PinkNoise*'
shoot test_glframe 'EditorFrame.DefaultSizeWithALiveSignalShowsAxesLabelsSpectrumAndTheMeter'
ls -1 "$out"/*.png
