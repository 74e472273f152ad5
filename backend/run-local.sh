#!/usr/bin/env bash
# Runs quorvel-backend for development on this machine: a PostgreSQL cluster of its own in the data
# folder (created on first run, kept between runs) and the service on http://127.0.0.1:54321, with
# the recording message provider. Prints SUPABASE_URL and SUPABASE_PUBLISHABLE_KEY for the app's .env;
# `--write-env assets/.env` writes them there. Other options: `quorvel-backend --help`. Ctrl-C stops it.
#
#   QUORVEL_BACKEND_DATA_DIR   data folder (default ~/.local/share/quorvel-backend)
#   QUORVEL_BACKEND_PORT       HTTP port (default 54321); QUORVEL_BACKEND_DB_PORT PostgreSQL port (54322)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/install-deps.sh
if [ ! -f build/release/build.ninja ]; then
  cmake --preset release >/dev/null
fi
cmake --build --preset release --target quorvel-backend -- -j4

exec build/release/bin/quorvel-backend --local-postgres \
  --message-provider "${QUORVEL_BACKEND_MESSAGE_PROVIDER:-recording}" "$@"
