#!/usr/bin/env bash
# Starts or stops a JACK server on the dummy driver (no sound card needed),
# for tests that open real audio streams.
#   scripts/jack-dummy.sh start|stop
set -uo pipefail
state=${TW_JACK_STATE_DIR:-/tmp/tarnwave-jack}
mkdir -p "$state"
pidfile="$state/jackd.pid"

case "${1:-}" in
start)
  if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
    echo "jackd already running"
    exit 0
  fi
  # A server someone else started (another state folder, a desktop session)
  # serves the tests just as well; leave it alone and do not claim it.
  if JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1; then
    echo "a JACK server is already running; using it"
    exit 0
  fi
  jackd --no-realtime -d dummy -r 44100 -p 256 >"$state/jackd.log" 2>&1 &
  echo $! >"$pidfile"
  for _ in $(seq 1 100); do
    if JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1; then
      echo "jackd started"
      exit 0
    fi
    if ! kill -0 "$(cat "$pidfile")" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "jackd did not start:"
  cat "$state/jackd.log"
  exit 1
  ;;
stop)
  if [ -f "$pidfile" ]; then
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    rm -f "$pidfile"
  fi
  echo "jackd stopped"
  exit 0
  ;;
*)
  echo "usage: $0 start|stop" >&2
  exit 2
  ;;
esac
