#!/usr/bin/env bash
# Installs what is needed, checks that no source includes in a circle or up
# the layers, builds, and runs every test: the whole suite in a Release
# build, then the engine, model, controllers and foundation tests again under
# ThreadSanitizer, then each fuzz target for 30 s (scripts/fuzz.sh).
# Needs no sound card and no display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

echo "=== Include structure (no circles, nothing including a layer above it)"
python3 "$root/scripts/include-cycles.py"

echo "=== Release build and tests"
"$root/scripts/build.sh" build
(cd "$root/build" && ctest --output-on-failure --parallel "$jobs")

echo "=== ThreadSanitizer build and tests (foundation, engine, model, controllers)"
"$root/scripts/build.sh" build-tsan -DTW_TSAN=ON -DTW_BUILD_GUI=OFF -DTW_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
# halt_on_error makes any reported race fail the run.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
(cd "$root/build-tsan" && ctest --output-on-failure --parallel "$jobs" -L '^(platform|engine|model|controllers|jack)$')

echo "=== Fuzzing (decoder, property lists, music library, artwork, DJ messages, analysis cache, remote messages)"
"$root/scripts/fuzz.sh" 30
