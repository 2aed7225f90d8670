#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and the GUI tests need. Safe to re-run.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache git clang-format
    juce-modules-source
    libx11-dev libxinerama-dev libxrandr-dev libxcursor-dev libxext-dev libxcomposite-dev
    libfreetype-dev libfontconfig-dev libasound2-dev libjack-jackd2-dev libcurl4-gnutls-dev
    libgl-dev libgl1-mesa-dri libglx-mesa0 libpng-dev libjpeg-dev
    libboost-dev libsqlite3-dev libfftw3-dev libsoxr-dev
    libflac-dev libvorbis-dev libogg-dev libopusfile-dev
    libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev
    fonts-dejavu-core fonts-material-design-icons-iconfont
    xvfb xauth mesa-utils imagemagick libxml2-utils python3 libxtst6 procps strace
    flac vorbis-tools lame opus-tools ffmpeg
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "setup: run as root to install: ${missing[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
