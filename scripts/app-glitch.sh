#!/usr/bin/env bash
# Whether a playing deck plays on untouched while the DJ loads tracks and
# searches the library: the real tarnwave under a private X server (Xvfb), a
# private JACK dummy server and a scratch HOME whose iTunes library lists
# many tracks. The left deck plays a held 441 Hz sine; meanwhile the right
# deck is loaded with one track after another and the library is searched,
# through the application's bench remote (TARNWAVE_BENCH_FIFO, see
# src/shell/app/BenchHook.h). The JACK output is recorded with jack_rec and
# every break in the sine (a block of silence, a skip, a garbled block) is
# listed; the JACK server's late cycles (xruns) and the application's output
# port names before and after are printed.
#
#   scripts/app-glitch.sh [BUILD_DIR] [SECONDS] [LIBRARY_TRACKS]   (build 60 3000)
#   QUIET=1 scripts/app-glitch.sh ...   the same without loads and searches
set -euo pipefail
# shellcheck source=scripts/app-session.sh
. "$(dirname "$0")/app-session.sh"
app_session app-glitch "${1:-build}"
seconds=${2:-60}
libraryTracks=${3:-3000}

# --- the held tone, the tracks loaded meanwhile, and a library listing many ------------
sine="$XDG_MUSIC_DIR/Held Sine.wav"
sox -n -r 44100 -c 2 -b 16 "$sine" synth $((seconds + 60)) sine 441 vol 0.5
loads=()
for i in $(seq 1 8); do
  loads+=("$XDG_MUSIC_DIR/Loaded Track $i.mp3")
  make_track "${loads[-1]}" $((200 + 40 * i)) 240
done
words=(Deep House Night Drive Solar Echo Velvet Bass Line River Glass Motion Static Amber Pulse)
for id in $(seq 100 $((100 + libraryTracks - 1))); do
  echo "$id|${words[$((id % 14))]} ${words[$(((id / 14) % 14))]} $id|Artist $((id % 97))|Album $((id % 31))|240000|${loads[$((id % 8))]}"
done | write_library

start_app
settle 8
ports() { JACK_NO_START_SERVER=1 jack_lsp 2>/dev/null | grep -v '^system:' | grep -v '^jack_rec' || true; }
before=$(ports)
[ -n "$before" ] || { echo "tarnwave has no output on $server; its log:" >&2; tail -20 "$scratch/app.log" >&2; exit 1; }
echo "output ports at start: $(echo $before)"
send load L "$sine"
settle 6
send play L 1
settle 2
out=($(ports | grep -E ':out_[0-9]+$' | head -2))
xrunsBefore=$(grep -ci xrun "$scratch/jackd.log" || true)
jack_rec -f "$scratch/rec.wav" -d "$seconds" -b 16 "${out[@]}" >"$scratch/rec.log" 2>&1 &
recpid=$!
pids+=("$recpid")
terms=(deep "night dr" amber "artist 4" velvet "album 1" glass 12 "solar echo" bass)
end=$((SECONDS + seconds - 2))
n=0
# QUIET=1: no loads or searches, the same recording (a baseline for the late cycles).
while [ $SECONDS -lt $end ] && [ -z "${QUIET:-}" ]; do
  send load R "${loads[$((n % 8))]}"
  send search "${terms[$((n % 10))]}"
  settle 0.7
  send search -
  settle 0.8
  n=$((n + 1))
done
wait "$recpid" || true
after=$(ports)
echo "loads and searches: $n each over $seconds s"
echo "output ports at the end: $(echo $after)"
echo "late cycles (xruns) reported by the JACK server: $(($(grep -ci xrun "$scratch/jackd.log" || true) - xrunsBefore))"
grep -i "gave up\|latency\|restart" "$scratch/app.log" | sort | uniq -c | head -10 || true
python3 - "$scratch/rec.wav" <<'EOF'
import array, math, sys, wave
with wave.open(sys.argv[1]) as w:
    channels = w.getnchannels()
    x = array.array('h')
    x.frombytes(w.readframes(w.getnframes()))
left = [v / 32768.0 for v in x[0::channels]]
c = 2 * math.cos(2 * math.pi * 441 / 44100)
breaks = []
quiet = 0
for i in range(2, len(left)):
    if left[i] == 0.0 and left[i - 1] == 0.0:
        quiet += 1
    residual = left[i] - (c * left[i - 1] - left[i - 2])
    if abs(residual) > 0.02 and (not breaks or i - breaks[-1] > 64):
        breaks.append(i)
print("recorded %.1f s; breaks in the held sine: %d; silent frames: %d" % (len(left) / 44100, len(breaks), quiet))
for b in breaks[:20]:
    print("  break at %.4f s" % (b / 44100))
EOF
