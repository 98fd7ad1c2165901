#!/usr/bin/env bash
# Installs whatever is missing: Debian packages, then the page's npm packages
# from the committed lock file. Quick when everything is already there.
set -euo pipefail
# Without a process of its own: each one took a tenth of a second on a busy machine.
if [[ $0 == */* ]]; then cd "${0%/*}"; fi
cd ..

# `--run`: what building and starting the program needs (scripts/run.sh), not
# the whole-program tests' own npm packages.
mode=test
if [ "${1:-}" = --run ]; then
  mode=run
  shift
fi

APT_PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libssl-dev libcurl4-openssl-dev libzip-dev uuid-dev libbrotli-dev
  libpulse-dev pulseaudio pulseaudio-utils sox poppler-utils
  fonts-liberation2
  libcpp-httplib-dev python3 clang-format
  webkit2gtk-driver xvfb xauth xdotool
  nodejs
)

# Callers that need more (the benchmarks' peer) name further packages as arguments.
APT_PACKAGES+=("$@")

# One query for all of them, read without a further process: one per package
# took seconds of every start on a busy machine.
declare -A status=()
while read -r name state; do
  status[$name]="$state"
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${APT_PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${APT_PACKAGES[@]}"; do
  if [ "${status[$p]:-}" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

install_npm() {
  local dir="$1"
  [ -f "$dir/package-lock.json" ] || return 0
  local stamp="$dir/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund)
    cp "$dir/package-lock.json" "$stamp"
  fi
}
install_npm ui
if [ "$mode" = test ]; then install_npm tests/e2e; fi
