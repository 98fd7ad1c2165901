#!/usr/bin/env bash
# Installs what is missing, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --run
# The program alone: the test programs are built by scripts/test.sh.
BUILD_TARGETS=tarvo scripts/build.sh
exec build/tarvo "$@"
