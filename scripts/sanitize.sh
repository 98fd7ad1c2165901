#!/usr/bin/env bash
# The C++ test suite under sanitizers. Any report fails the run.
#
#   scripts/sanitize.sh          AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/
#   scripts/sanitize.sh thread   ThreadSanitizer, in build-tsan/
#
# Leaks are not looked for: the managed states live as long as the program
# (nothing is shut down), and the tests that play a killed process drop what it
# held on purpose.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-address}"
case "$mode" in
  address)
    dir=build-sanitize
    sanitize=address,undefined
    ;;
  thread)
    dir=build-tsan
    sanitize=thread
    ;;
  *)
    echo "usage: $0 [address|thread]" >&2
    exit 2
    ;;
esac
scripts/deps.sh
BUILD_TYPE=Debug BUILD_DIR="$dir" CMAKE_ARGS="-DTARVO_SANITIZE=$sanitize" scripts/build.sh

# Reports go to files, one a process: a test that captures standard error
# would otherwise swallow them.
reports="$PWD/$dir/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
# Races inside libraries that are not built with the sanitizer (the C
# library, the desktop libraries) are not ours to mend: tests/sanitize/tsan.supp
# names them and says why.
export TSAN_OPTIONS="second_deadlock_stack=1:log_path=$reports/tsan:suppressions=$PWD/tests/sanitize/tsan.supp"
status=0
(cd "$dir" && ctest --output-on-failure -j"$(nproc)") || status=$?
if ((status != 0)); then
  for report in "$reports"/*; do
    [ -e "$report" ] || continue
    echo "=== $report"
    cat "$report"
  done
fi
exit "$status"
