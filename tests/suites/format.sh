#!/usr/bin/env bash
# Every source file as the committed format settings write it
# (scripts/format.sh formats them).
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ ! -d ui/node_modules ]; then
  (cd ui && npm ci --no-audit --no-fund)
fi
scripts/format.sh --check || { echo "Some files are not in the committed format: scripts/format.sh writes it." >&2; exit 1; }
