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
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
seconds=${2:-60}
libraryTracks=${3:-3000}
app="$build/src/shell/tarnwave"
[ -x "$app" ] || { echo "no $app: build the tarnwave target first" >&2; exit 2; }

scratch=$(mktemp -d /tmp/tw-app-glitch.XXXXXX)
display=$((200 + $$ % 500))
server="tw-app-glitch-$$"
pids=()
cleanup() {
  # The application first: it must not see its X server or sound server vanish.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; wait "${pids[$i]}" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] && { echo "kept $scratch"; return; }
  rm -rf "$scratch"
}
trap cleanup EXIT

export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CACHE_HOME="$scratch/home/.cache" XDG_STATE_HOME="$scratch/home/.local/state"
export XDG_MUSIC_DIR="$scratch/home/Music" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_MUSIC_DIR/iTunes"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

# --- the held tone, the tracks loaded meanwhile, and a library listing many ------------
sine="$XDG_MUSIC_DIR/Held Sine.wav"
sox -n -r 44100 -c 2 -b 16 "$sine" synth $((seconds + 60)) sine 441 vol 0.5
loads=()
for i in $(seq 1 8); do
  t="$XDG_MUSIC_DIR/Loaded Track $i.mp3"
  ffmpeg -v error -f lavfi -i "sine=frequency=$((200 + 40 * i)):sample_rate=44100:duration=240" \
    -f lavfi -i "anoisesrc=color=pink:amplitude=0.2:sample_rate=44100:duration=240" \
    -filter_complex "[0][1]amix=inputs=2,volume=2,aformat=channel_layouts=stereo" -b:a 192k "$t"
  loads+=("$t")
done
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">'
  echo '<plist version="1.0"><dict>'
  echo '<key>Major Version</key><integer>1</integer><key>Minor Version</key><integer>1</integer>'
  echo "<key>Music Folder</key><string>file://localhost$XDG_MUSIC_DIR/</string>"
  echo '<key>Tracks</key><dict>'
  words=(Deep House Night Drive Solar Echo Velvet Bass Line River Glass Motion Static Amber Pulse)
  for id in $(seq 100 $((100 + libraryTracks - 1))); do
    t="${loads[$((id % 8))]}"
    url="file://localhost${t// /%20}"
    name="${words[$((id % 14))]} ${words[$(((id / 14) % 14))]} $id"
    echo "<key>$id</key><dict><key>Track ID</key><integer>$id</integer><key>Name</key><string>$name</string>"
    echo "<key>Artist</key><string>Artist $((id % 97))</string><key>Album</key><string>Album $((id % 31))</string>"
    echo "<key>Kind</key><string>MPEG audio file</string><key>Total Time</key><integer>240000</integer>"
    echo "<key>Track Type</key><string>File</string><key>Persistent ID</key><string>0000000000$id</string>"
    echo "<key>Location</key><string>$url</string></dict>"
  done
  echo '</dict><key>Playlists</key><array><dict><key>Name</key><string>Library</string><key>Master</key><true/>'
  echo '<key>Playlist ID</key><integer>1</integer><key>Playlist Items</key><array>'
  for id in $(seq 100 $((100 + libraryTracks - 1))); do echo "<dict><key>Track ID</key><integer>$id</integer></dict>"; done
  echo '</array></dict></array></dict></plist>'
} >"$XDG_MUSIC_DIR/iTunes/iTunes Music Library.xml"

# --- the private servers and the application ------------------------------------------
export JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1
jackd -n "$server" --no-realtime -d dummy -r 44100 -p 256 >"$scratch/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
fifo="$scratch/remote"
mkfifo "$fifo"
TARNWAVE_BENCH_FIFO="$fifo" "$app" >"$scratch/app.log" 2>&1 &
apppid=$!
pids+=("$apppid")
exec 9>"$fifo"
send() { echo "$*" >&9; }
settle() { sleep "$1"; kill -0 "$apppid" 2>/dev/null || { echo "tarnwave ended:" >&2; tail -20 "$scratch/app.log" >&2; exit 1; }; }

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
