#!/usr/bin/env bash
# Sets up the machine, builds the plug-in and the standalone application, and installs both:
# the VST3 bundle into ~/.vst3 and the application into /usr/local/bin (or ~/.local/bin when not root).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QEL_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
QEL_BUILD_DIR="$build" "$root/scripts/build.sh" QELTonlane_VST3 QELTonlane_Standalone

artefacts="$build/plugin/QELTonlane_artefacts/Release"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/QEL Tonlane.vst3.new"
cp -R "$artefacts/VST3/QEL Tonlane.vst3" "$HOME/.vst3/QEL Tonlane.vst3.new"
rm -rf "$HOME/.vst3/QEL Tonlane.vst3"
mv "$HOME/.vst3/QEL Tonlane.vst3.new" "$HOME/.vst3/QEL Tonlane.vst3"

if [ "$(id -u)" -eq 0 ]; then bindir=/usr/local/bin; else bindir="$HOME/.local/bin"; fi
mkdir -p "$bindir"
install -m 755 "$artefacts/Standalone/QEL Tonlane" "$bindir/qel-tonlane"

echo "Installed $HOME/.vst3/QEL Tonlane.vst3 and $bindir/qel-tonlane"
