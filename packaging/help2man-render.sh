#!/usr/bin/env bash
# Runs the renderer for help2man, which reads a second usage line only when it starts with "or:".
#   QUARN_RENDER=path/to/quarn-render help2man-render.sh --help
# QUARN_EMULATOR, words split, runs a cross build's renderer (qemu-aarch64 -L ROOT).
set -euo pipefail
# shellcheck disable=SC2086
${QUARN_EMULATOR:-} "$QUARN_RENDER" "$@" | sed '2s/^ *\(quarn-render\)/  or: \1/'
