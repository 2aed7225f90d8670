#!/bin/sh
# Measures the calibration signals with the project's own meter and writes resources/data/calibration.json.
# Usage: measure-calibration.sh <build directory>   (builds test_contourfir there first)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build_dir=${1:?usage: measure-calibration.sh <build directory>}

cmake --build "$build_dir" --target test_contourfir
QEL_WRITE_CALIBRATION="$source_dir/resources/data/calibration.json" \
    "$build_dir/tests/test_contourfir" --gtest_filter='CalibrationData.*' || true
echo "Wrote $source_dir/resources/data/calibration.json; rebuild and run the test again to confirm."
