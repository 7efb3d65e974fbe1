#!/usr/bin/env bash
# Installs the pinned MCP client (npm ci from the lock file beside this
# script) into the folder given, unless that lock file is installed there.
set -euo pipefail
dir="$1"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$dir"
if cmp -s "$here/package-lock.json" "$dir/node_modules/.quorvel-lock" 2>/dev/null; then
  exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$dir/"
(cd "$dir" && npm ci --no-audit --no-fund --update-notifier=false --loglevel=error)
cp "$here/package-lock.json" "$dir/node_modules/.quorvel-lock"
