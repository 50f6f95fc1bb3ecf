#!/usr/bin/env bash
# The running application's CPU and memory as a DJ uses it: the real
# tarnwave under a private X server (Xvfb) at 1280×800, a private JACK dummy
# server and a scratch HOME whose iTunes library lists two generated tracks.
# Both tracks are dropped onto the decks and played through the application's
# bench remote (TARNWAVE_BENCH_FIFO, see src/shell/app/BenchHook.h: the same
# calls the drop target, the play buttons, the page switcher and a window
# resize make). Prints, over SECONDS each:
#   - both decks playing, turntable pages;
#   - both decks stopped (tracks loaded);
#   - both decks playing, effects pages, then remixer pages;
#   - both decks playing at the 800×500 minimum size;
# whole-process and per-thread CPU (from /proc/PID/task/*/stat, threads of
# one name summed), then TwoDeckCpuTool's engine figure from the same minute,
# and VmRSS / VmHWM at start (nothing loaded) and with the two tracks loaded.
#
#   scripts/app-cpu.sh [BUILD_DIR] [SECONDS] [TRACK_MINUTES]   (build 20 10)
set -euo pipefail
# shellcheck source=scripts/app-session.sh
. "$(dirname "$0")/app-session.sh"
app_session app-cpu "${1:-build}"
seconds=${2:-20}
minutes=${3:-10}
engineTool="$build/bench/TwoDeckCpuTool"

# --- two tracks and the library that lists them ------------------------------------
length=$((minutes * 60))
tracks=("$XDG_MUSIC_DIR/Deck Test One.mp3" "$XDG_MUSIC_DIR/Deck Test Two.mp3")
make_track "${tracks[0]}" 220 "$length" pink
make_track "${tracks[1]}" 330 "$length" brown
printf '%s\n' "100|Deck Test One|Bench||$((length * 1000))|${tracks[0]}" \
  "101|Deck Test Two|Bench||$((length * 1000))|${tracks[1]}" | write_library

start_app

ticks=$(getconf CLK_TCK)
# One line per thread: tid <TAB> name <TAB> user+system ticks.
snapshot() {
  for stat in /proc/"$apppid"/task/*/stat; do
    read -r line <"$stat" 2>/dev/null || continue
    local tid=${line%% *} rest=${line#*(}
    local name=${rest%)*} fields=${rest##*) }
    # shellcheck disable=SC2086
    set -- $fields
    printf '%s\t%s\t%s\n' "$tid" "$name" $((${12} + ${13}))
  done
}
measure() {
  local title=$1 before after
  before=$(snapshot)
  local t0=$(date +%s.%N)
  settle "$seconds"
  after=$(snapshot)
  local t1=$(date +%s.%N)
  echo "$title"
  awk -F'\t' -v wall="$(echo "$t1 - $t0" | bc -l)" -v hz="$ticks" -v main="$apppid" '
    NR == FNR { start[$1] = $3; next }
    {
      used = ($3 - ($1 in start ? start[$1] : 0)) / hz
      name = ($1 == main) ? "main thread" : $2
      total += used; byName[name] += used; count[name]++
    }
    END {
      printf "  %-28s %6.2f %% of a core\n", "whole process", 100 * total / wall
      n = 0
      for (k in byName) order[n++] = k
      for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (byName[order[j]] > byName[order[i]]) { t = order[i]; order[i] = order[j]; order[j] = t }
      for (i = 0; i < n; i++) if (byName[order[i]] > 0)
        printf "    %-26s %6.2f %%  (%d thread%s)\n", order[i], 100 * byName[order[i]] / wall, count[order[i]], (count[order[i]] > 1 ? "s" : "")
    }' <(echo "$before") <(echo "$after")
}
# VmRSS counts the JACK server's shared memory the client maps (the server's
# port buffers): printed apart, as it is the server's, not the application's.
memory() {
  local jack
  jack=$(awk '/^[0-9a-f]+-[0-9a-f]+ / { shm = ($6 ~ /^\/dev\/shm\/jack/) } /^Rss:/ && shm { kb += $2 } END { print kb + 0 }' "/proc/$apppid/smaps")
  awk -v title="$1" -v jack="$jack" '/^VmRSS|^VmHWM/ { v[$1] = $2 } END { printf "%-36s VmRSS %6.1f MB (JACK shared memory %5.1f MB)   VmHWM %6.1f MB\n", title, v["VmRSS:"] / 1024, jack / 1024, v["VmHWM:"] / 1024 }' "/proc/$apppid/status"
}

settle 8
# The application must have reached the private JACK server, or nothing plays.
if ! JACK_NO_START_SERVER=1 jack_lsp 2>/dev/null | grep -qv '^system:'; then
  echo "tarnwave has no output on the JACK server $server; its log:" >&2
  tail -20 "$scratch/app.log" >&2
  exit 1
fi
memory "At start (nothing loaded):"
send load L "${tracks[0]}"
send load R "${tracks[1]}"
# The analysis of both tracks runs now; measure once it is over.
settle 25
memory "Two ${minutes}-minute tracks loaded:"
echo
send play L 1
send play R 1
settle 2
measure "Both decks playing, turntable pages, 1280×800:"
send play L 0
send play R 0
settle 1
measure "Both decks stopped:"
send page L 1
send page R 1
send play L 1
send play R 1
settle 1
measure "Both decks playing, effects pages:"
send page L 2
send page R 2
settle 1
measure "Both decks playing, remixer pages:"
send page L 0
send page R 0
send resize 800 500
settle 2
measure "Both decks playing, turntable pages, 800×500:"
memory "After the runs:"
echo
if [ -x "$engineTool" ]; then
  echo "TwoDeckCpuTool in the same minute (the engine alone):"
  "$engineTool" "$seconds" 2>/dev/null | sed -n '1,3p'
else
  echo "(build the TwoDeckCpuTool target for the engine's figure beside these)"
fi
