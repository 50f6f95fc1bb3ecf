#!/usr/bin/env bash
# Installs what is needed, builds in Release and starts the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" build
exec "$root/build/src/shell/tarnwave" "$@"
