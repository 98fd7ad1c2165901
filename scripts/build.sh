#!/usr/bin/env bash
# Builds the page (when present) and the program, with its tests and
# benchmarks unless BUILD_TARGETS names fewer, into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
BUILD_DIR="${BUILD_DIR:-build}"
# BUILD_PAGE=0: the page in ui/dist is current already (a second configuration).
# Otherwise the page is built again only when what it is built from changed
# since its last build: a page build writes every file of ui/dist anew, which
# makes the program's page-file table and so the program itself again, and an
# everyday start with nothing changed takes seconds, not minutes.
page_sources_digest() {
  (
    cd ui
    find . \( -path ./node_modules -o -path ./dist -o -path ./help/.vitepress/cache \) -prune -o -type f -print0 |
      LC_ALL=C sort -z | xargs -0 sha256sum
    cat node_modules/.lock-stamp 2>/dev/null || true
  ) | sha256sum | cut -d' ' -f1
}
if [ -f ui/package.json ] && [ "${BUILD_PAGE:-1}" != 0 ]; then
  page_stamp=ui/node_modules/.page-build-digest
  digest="$(page_sources_digest)"
  if [ ! -f ui/dist/index.html ] || [ "$(cat "$page_stamp" 2>/dev/null)" != "$digest" ]; then
    rm -f "$page_stamp"
    (cd ui && npm run --silent build)
    echo "$digest" >"$page_stamp"
  fi
fi
# CMAKE_ARGS: further settings of the configuration (scripts/sanitize.sh).
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" ${CMAKE_ARGS:-} >/dev/null
# BUILD_TARGETS: only these targets (scripts/run.sh builds the program alone).
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" -j"$(nproc)" "${targets[@]}"
