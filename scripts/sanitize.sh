#!/usr/bin/env bash
# The C++ test suite under AddressSanitizer and UndefinedBehaviorSanitizer, in
# build-sanitize/. Any report fails the run. Leaks are not looked for: the
# managed states live as long as the program (nothing is shut down), and the
# tests that play a killed process drop what it held on purpose.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
BUILD_TYPE=Debug BUILD_DIR=build-sanitize CMAKE_ARGS="-DTARVO_SANITIZE=address,undefined" scripts/build.sh
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd build-sanitize && ctest --output-on-failure -j"$(nproc)")
