#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are not
# installed yet. Runs as root (or through sudo when it is available).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

mapfile -t wanted < <(grep -v '^\s*#' "$here/packages.txt" | sed 's/\s//g' | grep -v '^$')
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: every package is installed"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

# Another program (an unattended upgrade, a second install) may hold the
# package manager's locks for a while: wait for them, up to five minutes,
# instead of failing. apt-get waits for dpkg's lock itself when told to; the
# package lists' lock (apt-get update) and debconf's are waited for here.
lock_wait_seconds=300
apt_get=(apt-get -o "DPkg::Lock::Timeout=$lock_wait_seconds")
while_locked() {
  local log deadline=$((SECONDS + lock_wait_seconds))
  log=$(mktemp)
  while true; do
    if "$@" 2>&1 | tee "$log"; then
      rm -f "$log"
      return 0
    fi
    if ! grep -qiE "could not get lock|unable to lock|is locked by another process" "$log" ||
      [ "$SECONDS" -ge "$deadline" ]; then
      rm -f "$log"
      return 1
    fi
    echo "install-deps: another program holds the package manager's lock; waiting"
    sleep 5
  done
}

echo "install-deps: installing ${missing[*]}"
while_locked $sudo "${apt_get[@]}" update
# jackd2 asks about real-time scheduling unless told not to.
while_locked bash -c 'echo "jackd2 jackd/tweak_rt_limits boolean false" | '"$sudo"' debconf-set-selections'
while_locked $sudo env DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"
