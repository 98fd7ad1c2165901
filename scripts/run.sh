#!/usr/bin/env bash
# Installs what is missing, builds and starts the program.
set -euo pipefail
# Without a process of its own: each one took a tenth of a second on a busy machine.
if [[ $0 == */* ]]; then cd "${0%/*}"; fi
cd ..
scripts/deps.sh --run
# The program alone: the test programs are built by scripts/test.sh.
BUILD_TARGETS=tarvo scripts/build.sh
exec build/tarvo "$@"
