#!/usr/bin/env bash
# Builds everything. The tracking program itself is not built yet.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/plain -j "$(nproc)"
echo "Built the blob analysis and the serial link; the tracking program comes next."
