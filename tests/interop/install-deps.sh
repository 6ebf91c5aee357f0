#!/usr/bin/env bash
# Installs the pinned npm packages of this folder from package-lock.json (npm ci), unless
# node_modules already holds exactly that lock file's packages. Safe to run from several
# test runs at once: installs are serialised on a lock of package-lock.json.
set -euo pipefail
cd "$(dirname "$0")"
command -v npm >/dev/null || { echo "interop: npm is missing (scripts/setup installs it)" >&2; exit 1; }
exec 9<package-lock.json
flock 9
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ "$(cat node_modules/.installed-lock.sha256 2>/dev/null)" != "$want" ]]; then
  echo "interop: npm ci" >&2
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >&2
  echo "$want" > node_modules/.installed-lock.sha256
fi
