#!/usr/bin/env bash
# Gives a build directory's first ctest run the test times of another
# build's run, so that ctest starts the longest tests first instead of in
# the order they are declared:
#
#   scripts/seed-test-order.sh build/plain build/sanitize
#
# Without times ctest starts the tests as they are listed, and the slow
# end-to-end ones near the end of the list run on alone while the other
# cores wait; with them it starts those first and the short ones fill in.
# The order is all it changes: every test runs as before. A directory that
# has times of its own keeps them, and the other's failed tests are not
# carried over.
set -euo pipefail
(($# == 2)) || { echo "usage: scripts/seed-test-order.sh FROM_BUILD TO_BUILD" >&2; exit 2; }
from=$1/Testing/Temporary/CTestCostData.txt
to=$2/Testing/Temporary/CTestCostData.txt
[ -f "$from" ] && [ ! -f "$to" ] || exit 0
mkdir -p "$(dirname "$to")"
sed '/^---$/,$d' "$from" >"$to"
