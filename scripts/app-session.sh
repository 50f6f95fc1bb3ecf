# shellcheck shell=bash
# Sourced by the scripts that drive the real application (app-cpu.sh,
# app-glitch.sh): a scratch HOME, generated tracks and the iTunes library
# that lists them, a private JACK dummy server and X server (Xvfb), and
# tarnwave itself listening on its bench remote (TARNWAVE_BENCH_FIFO, see
# src/shell/app/BenchHook.h). KEEP=1 keeps the scratch folder (the logs of
# jackd, Xvfb and the application) for a look afterwards.

# app_session NAME BUILD_DIR: sets build, app, scratch, server and pids, and a
# scratch HOME with its XDG folders (XDG_MUSIC_DIR holds the tracks and the
# iTunes library); everything started is stopped and the scratch folder
# removed on exit.
app_session() {
  local name=$1 root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=$2
  case "$build" in /*) ;; *) build="$root/$build" ;; esac
  app="$build/src/shell/tarnwave"
  [ -x "$app" ] || { echo "no $app: build the tarnwave target first" >&2; exit 2; }
  scratch=$(mktemp -d "/tmp/tw-$name.XXXXXX")
  display=$((200 + $$ % 500))
  server="tw-$name-$$"
  pids=()
  trap app_session_end EXIT

  export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share"
  export XDG_CACHE_HOME="$scratch/home/.cache" XDG_STATE_HOME="$scratch/home/.local/state"
  export XDG_MUSIC_DIR="$scratch/home/Music" XDG_RUNTIME_DIR="$scratch/run"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_MUSIC_DIR/iTunes"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
}

app_session_end() {
  local i
  # The application first: it must not see its X server or sound server vanish.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; wait "${pids[$i]}" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] && { echo "kept $scratch"; return; }
  rm -rf "$scratch"
}

# make_track FILE FREQUENCY SECONDS [NOISE_COLOR]: a stereo 192 kb/s MP3 of a
# sine under noise (pink unless told), something the analysis finds a beat in.
make_track() {
  ffmpeg -v error -f lavfi -i "sine=frequency=$2:sample_rate=44100:duration=$3" \
    -f lavfi -i "anoisesrc=color=${4:-pink}:amplitude=0.2:sample_rate=44100:duration=$3" \
    -filter_complex "[0][1]amix=inputs=2,volume=2,aformat=channel_layouts=stereo" -b:a 192k "$1"
}

# write_library: the iTunes library the application lists, from one track a
# line on standard input, "ID|NAME|ARTIST|ALBUM|MILLISECONDS|PATH" (ALBUM may
# be empty); its Library playlist holds them all in that order.
write_library() {
  local id name artist album ms path ids=()
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">'
    echo '<plist version="1.0"><dict>'
    echo '<key>Major Version</key><integer>1</integer><key>Minor Version</key><integer>1</integer>'
    echo "<key>Music Folder</key><string>file://localhost$XDG_MUSIC_DIR/</string>"
    echo '<key>Tracks</key><dict>'
    while IFS='|' read -r id name artist album ms path; do
      ids+=("$id")
      echo "<key>$id</key><dict><key>Track ID</key><integer>$id</integer><key>Name</key><string>$name</string>"
      echo "<key>Artist</key><string>$artist</string>${album:+<key>Album</key><string>$album</string>}"
      echo "<key>Kind</key><string>MPEG audio file</string><key>Total Time</key><integer>$ms</integer>"
      echo "<key>Track Type</key><string>File</string><key>Persistent ID</key><string>$(printf '%016d' "$id")</string>"
      echo "<key>Location</key><string>file://localhost${path// /%20}</string></dict>"
    done
    echo '</dict><key>Playlists</key><array><dict><key>Name</key><string>Library</string><key>Master</key><true/>'
    echo '<key>Playlist ID</key><integer>1</integer><key>Playlist Items</key><array>'
    for id in "${ids[@]}"; do echo "<dict><key>Track ID</key><integer>$id</integer></dict>"; done
    echo '</array></dict></array></dict></plist>'
  } >"$XDG_MUSIC_DIR/iTunes/iTunes Music Library.xml"
}

# start_app: the private JACK dummy server and X server (1280×800), then the
# application with its bench remote; sets apppid. `send WORDS` sends one
# remote command; `settle SECONDS` waits and fails the script if the
# application has ended meanwhile.
start_app() {
  export JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1
  jackd -n "$server" --no-realtime -d dummy -r 44100 -p 256 >"$scratch/jackd.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
  local fifo="$scratch/remote"
  mkfifo "$fifo"
  TARNWAVE_BENCH_FIFO="$fifo" "$app" >"$scratch/app.log" 2>&1 &
  apppid=$!
  pids+=("$apppid")
  exec 9>"$fifo"
}
send() { echo "$*" >&9; }
settle() { sleep "$1"; kill -0 "$apppid" 2>/dev/null || { echo "tarnwave ended:" >&2; tail -20 "$scratch/app.log" >&2; exit 1; }; }
