#!/usr/bin/env bash
# Formats every source file with the committed settings (.clang-format for the
# C++, .prettierrc.json for the page and the whole-program tests). With
# --check it changes nothing and fails while any file is not formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
[ "${1:-}" = --check ] && check=1

mapfile -t cpp < <(git ls-files '*.cpp' '*.hpp' '*.h')
mapfile -t e2e < <(git ls-files 'tests/e2e/*.mjs' 'tests/e2e/**/*.mjs')

if ((check)); then
  clang-format --dry-run --Werror "${cpp[@]}"
  (cd ui && npx prettier --plugin prettier-plugin-svelte --check .)
  (cd ui && npx prettier --config ../.prettierrc.json --check "${e2e[@]/#/../}")
else
  clang-format -i "${cpp[@]}"
  (cd ui && npx prettier --plugin prettier-plugin-svelte --write .)
  (cd ui && npx prettier --config ../.prettierrc.json --write "${e2e[@]/#/../}")
fi
