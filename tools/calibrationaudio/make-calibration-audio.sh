#!/usr/bin/env bash
# Makes the five calibration signals in resources/audio as 16-bit mono FLAC.
# Needs g++, sox and espeak-ng (Debian packages build-essential, sox, espeak-ng).
# Deterministic: the same tools give the same files. Run by hand; the FLAC
# files are committed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$here/../../resources/audio"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

g++ -O2 -std=c++17 -o "$work/calibration-audio" "$here/CalibrationAudio.cpp"
gen="$work/calibration-audio"

# Loudspeaker signals: 96 kHz, 5 s, RMS -23.01 dBFS.
"$gen" sine "$work/sine_1khz_cal.wav" 96000 5 1000 -20
"$gen" pink "$work/pink_noise_cal.wav" 96000 5 20 20000 -9.5 -23.01 1
"$gen" pink "$work/pink_noise_cal_band_limited.wav" 96000 5 500 2000 -9.71 -23.01 2

# Headphone dialog: synthetic speech at 24 kHz, levelled to the stated RMS.
text="This is the headphone calibration dialog. Set the level so that this voice sounds \
as loud as a person talking to you across a table, in a quiet room, at a relaxed and normal pace."
speech() {   # voice, name, samples, rms, peak
    espeak-ng -v "$1" -s 160 -w "$work/$2-raw.wav" "$text"
    # 32-bit float out, so sox adds no (randomly seeded) dither; the generator quantises.
    sox "$work/$2-raw.wav" -t raw -e floating-point -b 32 -c 1 -r 24000 "$work/$2.raw" rate -v 24000
    "$gen" speech "$work/$2.raw" "$work/$2.wav" 24000 "$3" "$4" "$5"
}
speech en-us headphones_calibration_male_header_fixed_optimized 253440 -21.6 -1.0
speech en-us+f3 headphones_calibration_female_header_fixed_optimized 231936 -22.03 -1.0

for wav in "$work"/*.wav; do
    name="$(basename "$wav" .wav)"
    case "$name" in *-raw) continue ;; esac
    sox "$wav" --comment "" -C 8 "$out/$name.flac"
done
ls -l "$out"
