#!/usr/bin/env bash
# Builds the page (when present) and the program, with its tests and
# benchmarks unless BUILD_TARGETS names fewer, into build/.
set -euo pipefail
# Without a process of its own: each one took a tenth of a second on a busy machine.
if [[ $0 == */* ]]; then cd "${0%/*}"; fi
cd ..
BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
BUILD_DIR="${BUILD_DIR:-build}"
# Nothing changed since the last successful build of the same targets with the
# same settings: nothing to make, not even the build system's checks, which
# took seconds of every start on a busy machine. Changed means, as for the
# build system itself, a file or folder whose time of change is later than the
# start of that build (a file added or removed changes its folder), the
# installed packages included; or something the build made (the page, the
# programs) gone or changed after it ended.
targets_name="${BUILD_TARGETS:-all}"
done_stamp="$BUILD_DIR/.built-${targets_name// /-}"
settings="type=$BUILD_TYPE page=${BUILD_PAGE:-1} args=${CMAKE_ARGS:-} targets=${BUILD_TARGETS:-}"
unchanged() {
  local kept="" made=() file
  [ -f "$done_stamp" ] && [ -f "$done_stamp.end" ] && [ -f ui/dist/index.html ] || return 1
  read -r kept <"$done_stamp" || return 1
  [ "$kept" = "$settings" ] || return 1
  mapfile -t made <"$done_stamp.end"
  for file in "${made[@]}"; do [ -e "$file" ] || return 1; done
  local changed
  changed="$(find . /var/lib/dpkg/status ui/dist "${made[@]}" \
    \( -name .git -o -name node_modules -o -path ./build -o -path './build-*' -o -path "./$BUILD_DIR" \
    -o -path ./ui/dist -o -path ./ui/help/.vitepress/cache \) -prune \
    -o \( -path 'ui/dist*' -o -path "$BUILD_DIR/*" \) \( -newer "$done_stamp.end" -print -quit -o -true \) \
    -o -newer "$done_stamp" -print -quit 2>&1)" || return 1
  [ -z "$changed" ]
}
if unchanged; then
  echo "build.sh: nothing changed since the last build of $targets_name"
  exit 0
fi
rm -f "$done_stamp" "$done_stamp.end"
mkdir -p "$BUILD_DIR"
# Its time of change is the build's start: a file changed while the build runs is made next time.
printf '%s\n' "$settings" >"$done_stamp.new"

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
mv "$done_stamp.new" "$done_stamp"
# What the build made, kept after it ended.
for file in "$BUILD_DIR"/tarvo*; do
  if [ -f "$file" ]; then printf '%s\n' "$file"; fi
done >"$done_stamp.end"
