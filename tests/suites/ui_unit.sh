#!/usr/bin/env bash
# Unit tests of the page's own logic (Vitest), run in ui/.
set -euo pipefail
cd "$(dirname "$0")/../../ui"
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi
npm test --silent
