#!/usr/bin/env bash
# The windows on a screen of one device pixel ratio: test_desktop under Xvfb with
# QT_SCALE_FACTOR, the X server's own pixels measured.
#
#   Scaled.sh TEST_DESKTOP RATIO
set -euo pipefail

test_desktop=$1 ratio=$2
source "$(dirname "$0")/../e2e/Harness.sh"
start_xvfb
QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$ratio SDL_AUDIODRIVER=dummy "$test_desktop" ||
  fail "at device pixel ratio $ratio"
