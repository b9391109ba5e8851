#!/usr/bin/env bash
# Runs a command with a /dev/shm of its own, where it can: JACK keeps its server registry there,
# and servers that died without cleaning up (a killed test run) fill it until no new server
# starts ("Too many servers already active"). Elsewhere the command runs as it is.
set -euo pipefail
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null &&
    unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private bash -c \
        'mount -t tmpfs -o size=1g,mode=1777 tmpfs /dev/shm && exec "$@"' bash "$@"
fi
exec "$@"
