#!/usr/bin/env bash
# Writes PNGs of what the product draws into build/screenshots/ (QEL_BUILD_DIR/screenshots), so
# that anyone can look at it without a host. For now: the widget contact sheets, every widget kind
# in the dark and the light theme with all four look-and-feel slots side by side
# (widgets-dark.png, widgets-light.png), and the open catalog browser in both themes
# (catalog-browser-dark.png, catalog-browser-light.png), and the editor at its default size in
# both themes (editor-dark.png, editor-light.png). Builds what it needs; runs under a private
# virtual display.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QEL_BUILD_DIR:-$root/build}"
out="$build/screenshots"

QEL_BUILD_DIR="$build" "$root/scripts/build.sh" test_lookandfeel test_guiframework test_editor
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
ls -1 "$out"/*.png
