#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked, empty GNOME keyring, in a
# temporary HOME, so that tests of the Secret Service never touch a real user's keyring.
#   with_secret_service.sh <command> [args...]
set -euo pipefail

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home"
export XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

exec dbus-run-session -- bash -c '
    set -euo pipefail
    # Creates the login keyring with this password and leaves it unlocked.
    printf "quorvel-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    export QUORVEL_SECRET_SERVICE_TEST=1
    exec "$@"
' bash "$@"
