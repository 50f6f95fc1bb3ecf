#!/usr/bin/env bash
# Starts or stops a JACK server on the dummy driver (no sound card needed),
# for tests that open real audio streams.
#   scripts/jack-dummy.sh start|stop
#
# Under CTest (TW_TEST_JACK_SERVER_BASE set) the server belongs to one test
# run: it is named from the build folder and the CTest process, the parent of
# this script and of the tests (tests/support/JackServerName.h names it the
# same way), so two runs at once never share or stop each other's server.
# Otherwise the server is the one JACK_DEFAULT_SERVER names.
set -uo pipefail
if [ -n "${TW_TEST_JACK_SERVER_BASE:-}" ]; then
  export JACK_DEFAULT_SERVER="$TW_TEST_JACK_SERVER_BASE-$PPID"
fi
server=${JACK_DEFAULT_SERVER:-default}
state=${TW_JACK_STATE_DIR:-${TMPDIR:-/tmp}/tarnwave-jack}/$server
mkdir -p "$state"
pidfile="$state/jackd.pid"

case "${1:-}" in
start)
  if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
    echo "jackd '$server' already running"
    exit 0
  fi
  # A server someone else started under this name (a desktop session) serves
  # the tests just as well; leave it alone and do not claim it.
  if JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1; then
    echo "a JACK server '$server' is already running; using it"
    exit 0
  fi
  # A client that a loaded machine keeps from answering within the server's
  # usual half second is not thrown out: the tests wait for it instead.
  spawn() {
    jackd -n "$server" --no-realtime -t 10000 -d dummy -r 44100 -p 256 >"$state/jackd.log" 2>&1 &
    jackd_pid=$!
    echo "$jackd_pid" >"$pidfile"
  }
  spawn
  for _ in $(seq 1 600); do
    if JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1; then
      if [ -n "${TW_TEST_JACK_SERVER_BASE:-}" ]; then
        # Should the run end without its stop step (interrupted, timed out), its
        # server ends with it instead of holding a place in JACK's small
        # machine-wide table of servers. The watcher checks once a second.
        setsid bash -c '
          while kill -0 "$1" 2>/dev/null && kill -0 "$2" 2>/dev/null; do sleep 1; done
          if [ "$(cat "/proc/$2/comm" 2>/dev/null)" = jackd ]; then kill "$2"; fi' \
          watcher "$PPID" "$jackd_pid" </dev/null >/dev/null 2>&1 &
      fi
      echo "jackd '$server' started"
      exit 0
    fi
    if ! kill -0 "$jackd_pid" 2>/dev/null; then
      # JACK keeps at most eight servers on a machine: while others fill its
      # table, the server quits at once; it is started again until one ends.
      grep -q "Too many servers already active" "$state/jackd.log" || break
      spawn
    fi
    sleep 0.1
  done
  echo "jackd '$server' did not start:"
  cat "$state/jackd.log"
  exit 1
  ;;
stop)
  if [ -f "$pidfile" ]; then
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null
    # A server killed outright leaves its entry in JACK's table behind: give
    # a loaded machine time to let it end cleanly.
    for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    rm -f "$pidfile"
  fi
  rmdir "$state" 2>/dev/null
  echo "jackd '$server' stopped"
  exit 0
  ;;
*)
  echo "usage: $0 start|stop" >&2
  exit 2
  ;;
esac
