#!/usr/bin/env bash
# Runs a command with a /dev/shm of its own, where it can: JACK keeps its server registry there,
# and servers that died without cleaning up (a killed test run), anyone's, fill it until no new
# server starts ("Too many servers already active"). Root gets it from a mount namespace, anyone
# else from a user namespace where the system allows those. Elsewhere the command runs as it is.
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
    namespaces=(--mount --propagation private)
else
    namespaces=(--user --map-root-user --mount --propagation private)
fi
private='mount -t tmpfs -o size=1g,mode=1777 tmpfs /dev/shm && exec "$@"'
if command -v unshare >/dev/null &&
    unshare "${namespaces[@]}" bash -c "$private" bash true 2>/dev/null; then
    exec unshare "${namespaces[@]}" bash -c "$private" bash "$@"
fi
exec "$@"
