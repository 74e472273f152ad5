#!/usr/bin/env bash
# Installs what running needs, builds only the program, its module and the local backend (the
# `run` preset: Release, no tests or tools), starts the local backend (quorvel-backend with a
# PostgreSQL cluster of its own, see backend/run-local.sh) and then Quorvel, configured for that
# backend, so a new lab can sign up and sign in at once. The backend stops when the program ends.
# Without a display the program runs under a virtual one (Xvfb); without a Secret Service it gets a
# session bus and a keyring of its own (kept in ~/.local/share/quorvel-run), so that "Remember me"
# and the offline sync credential work.
#
#   QUORVEL_NO_LOCAL_BACKEND=1          start no backend; the build uses assets/.env as it stands
#   QUORVEL_BACKEND_PORT                the backend's HTTP port (default 54321)
#   QUORVEL_BACKEND_DB_PORT             its PostgreSQL cluster's port (default 54322)
#   QUORVEL_BACKEND_DATA_DIR            its data folder: cluster, files, keys (default: one per checkout,
#                                       under ~/.local/share/quorvel-backend/checkouts, or under
#                                       /var/lib/quorvel-backend/checkouts as root)
#   QUORVEL_BACKEND_MESSAGE_PROVIDER    recording (default: messages are stored, not sent) or http
#   QUORVEL_BACKEND_PROVIDER_URL        with http: where the messages are posted
#   QUORVEL_BACKEND_PROVIDER_TOKEN_FILE with http: the file holding the provider's bearer token
#                                       (the backend reads these two from the environment)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/run
program="$build/bin/quorvel"
targets=(quorvel app)
want_backend=""
[ -z "${QUORVEL_NO_LOCAL_BACKEND:-}" ] && want_backend=1

say() { echo "run: $*"; }

# Builds the given targets; ninja numbers each step as [done/all].
build_targets() {
  local what="$1"
  shift
  say "building $what"
  cmake --build "$build" --target "$@" -- -j"$(nproc)"
}

say "installing what is missing"
scripts/install-deps.sh run

if [ ! -f "$build/build.ninja" ]; then
  say "configuring $build"
  cmake --preset run >/dev/null
fi

backend_pid=""
stop_backend() {
  if [ -n "$backend_pid" ]; then
    kill "$backend_pid" 2>/dev/null || true
    wait "$backend_pid" 2>/dev/null || true
  fi
}
trap stop_backend EXIT

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The backend is started before the program is built: it writes its address and key into
# assets/.env, which the program's build embeds, so the program is built once.
if [ -n "$want_backend" ]; then
  port="${QUORVEL_BACKEND_PORT:-54321}"
  # Each checkout keeps labs of its own, built by its own schema: another checkout (an older one,
  # another branch) never starts its backend on this one's data. Root's folder is outside its home,
  # which the postgres user the cluster runs as cannot enter.
  if [ -z "${QUORVEL_BACKEND_DATA_DIR:-}" ]; then
    if [ "$(id -u)" = 0 ]; then
      data_base=/var/lib/quorvel-backend
    else
      data_base="${XDG_DATA_HOME:-$HOME/.local/share}/quorvel-backend"
    fi
    checkout="$(pwd -P)"
    QUORVEL_BACKEND_DATA_DIR="$data_base/checkouts/$(basename "$checkout")-$(printf %s "$checkout" | sha256sum | cut -c1-8)"
    export QUORVEL_BACKEND_DATA_DIR
  fi
  if port_open "$port" && [ -f assets/.env ]; then
    say "a backend already answers on 127.0.0.1:$port; using it (if it is another checkout's, set" \
      "QUORVEL_BACKEND_PORT and QUORVEL_BACKEND_DB_PORT to start this one's beside it)"
  else
    build_targets "the local backend" quorvel-backend
    log="$(mktemp "${TMPDIR:-/tmp}/quorvel-backend.XXXXXX.log")"
    say "starting the local backend (data: $QUORVEL_BACKEND_DATA_DIR; log: $log)"
    "$build/bin/quorvel-backend" --local-postgres --port "$port" \
      --message-provider "${QUORVEL_BACKEND_MESSAGE_PROVIDER:-recording}" --write-env assets/.env >"$log" 2>&1 &
    backend_pid=$!
    for _ in $(seq 1 240); do
      if grep -q "listening on" "$log"; then break; fi
      if ! kill -0 "$backend_pid" 2>/dev/null; then
        cat "$log" >&2
        echo "run: the local backend did not start" >&2
        exit 1
      fi
      sleep 0.5
    done
    if ! grep -q "listening on" "$log"; then
      cat "$log" >&2
      echo "run: the local backend did not start within 2 minutes" >&2
      exit 1
    fi
  fi
fi

build_targets "the program" "${targets[@]}"

command=("$program" "$@")

# A Secret Service keeps the remembered session and the offline sync credential. Where the
# desktop offers none, the program gets a session bus and a keyring of its own, unlocked with a
# password kept beside it (readable by this user only), like a desktop's login keyring that
# unlocks at sign-in.
has_secret_service() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 1
  local names
  names=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListNames 2>/dev/null; dbus-send --session --print-reply \
    --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListActivatableNames 2>/dev/null) || true
  grep -q '"org.freedesktop.secrets"' <<<"$names"
}

if ! has_secret_service; then
  keyring_home="${XDG_DATA_HOME:-$HOME/.local/share}/quorvel-run"
  mkdir -p "$keyring_home"
  chmod 700 "$keyring_home"
  if [ ! -s "$keyring_home/keyring-password" ]; then
    (umask 077 && head -c 24 /dev/urandom | base64 >"$keyring_home/keyring-password")
  fi
  say "no Secret Service on this desktop: using a keyring of the program's own in $keyring_home"
  command=(dbus-run-session -- bash -c '
      home="$1"; shift
      XDG_DATA_HOME="$home" gnome-keyring-daemon --unlock --components=secrets <"$home/keyring-password" >/dev/null
      exec "$@"' bash "$keyring_home" "${command[@]}")
fi

say "starting the program"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  xvfb-run -a "${command[@]}"
else
  "${command[@]}"
fi
