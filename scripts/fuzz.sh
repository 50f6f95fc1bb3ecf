#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*Fuzz.cpp) with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer in build-fuzz, then runs each for a short
# while on a seed corpus it writes itself. Any crash, leak, sanitizer report,
# over-long input or memory blow-up fails the run; the input that did it is
# left in build-fuzz/findings/<Name>/.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
dir="$root/build-fuzz"

# Only the layers below the views; no tests or benchmarks.
"$root/scripts/build.sh" build-fuzz -DTW_FUZZ=ON -DTW_BUILD_GUI=OFF -DTW_BUILD_TESTS=OFF \
  -DTW_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang

mapfile -t targets < <(cd "$root/fuzz" && ls -1 ./*Fuzz.cpp | sed 's|^\./||; s|\.cpp$||')
# One core per target at a time, leaving one for the rest of the machine.
parallel=$(( $(nproc) > 2 ? $(nproc) - 1 : 1 ))

run_one() {
  local name=$1 seconds=$2 dir=$3
  local corpus="$dir/corpus/$name" findings="$dir/findings/$name" log="$dir/logs/$name.log"
  mkdir -p "$corpus" "$findings" "$dir/logs"
  # -rss_limit_mb and -timeout turn a memory blow-up or a hang into a failure.
  if TW_FUZZ_SEED_DIR="$corpus" ASAN_OPTIONS="detect_leaks=1" \
     "$dir/fuzz/$name" "$corpus" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
       -max_len=65536 -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1; then
    echo "fuzz $name: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz $name: FAILED, see $log and $findings"
    tail -n 40 "$log"
    return 1
  fi
}
export -f run_one

echo "=== Fuzzing ${#targets[@]} targets for ${seconds} s each, ${parallel} at a time"
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$dir"
