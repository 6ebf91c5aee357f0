#!/usr/bin/env bash
# Runs the real-client suite with node's test runner.
# usage: run.sh PATH_TO_KELVARA_MCP PATH_TO_KELVARA_FAKE_PLATFORM
set -euo pipefail
cd "$(dirname "$0")"
if (($# != 2)); then
  echo "usage: $0 PATH_TO_KELVARA_MCP PATH_TO_KELVARA_FAKE_PLATFORM" >&2
  exit 2
fi
./install-deps.sh
export KELVARA_MCP_BINARY=$1 KELVARA_FAKE_PLATFORM=$2
exec node --test test/*.test.mjs
