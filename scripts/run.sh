#!/usr/bin/env bash
# Installs what is missing, builds, starts the local backend (quorvel-backend with a PostgreSQL
# cluster of its own, see backend/run-local.sh) and then Quorvel, configured for that backend, so
# a new lab can sign up and sign in at once. The backend stops when the program ends.
# Without a display the program runs under a virtual one (Xvfb).
#
#   QUORVEL_NO_LOCAL_BACKEND=1   start no backend; the build uses assets/.env as it stands
#   QUORVEL_BACKEND_PORT         the backend's HTTP port (default 54321)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release

program="build/release/bin/quorvel"
backend_pid=""
stop_backend() {
  if [ -n "$backend_pid" ]; then
    kill "$backend_pid" 2>/dev/null || true
    wait "$backend_pid" 2>/dev/null || true
  fi
}
trap stop_backend EXIT

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

if [ -z "${QUORVEL_NO_LOCAL_BACKEND:-}" ]; then
  port="${QUORVEL_BACKEND_PORT:-54321}"
  if port_open "$port" && [ -f assets/.env ]; then
    echo "run: a backend already answers on 127.0.0.1:$port; using it"
  else
    before="$(cat assets/.env 2>/dev/null | sha256sum || true)"
    log="$(mktemp "${TMPDIR:-/tmp}/quorvel-backend.XXXXXX.log")"
    echo "run: starting the local backend (log: $log)"
    build/release/bin/quorvel-backend --local-postgres --port "$port" \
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
    # The backend settings are built into the program: rebuild when they changed.
    if [ "$before" != "$(sha256sum <assets/.env)" ]; then
      echo "run: backend settings changed; rebuilding"
      scripts/build.sh release
    fi
  fi
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  xvfb-run -a "$program" "$@"
else
  "$program" "$@"
fi
