#!/usr/bin/env bash
# Runs the renderer for help2man, which reads a second usage line only when it starts with "or:".
#   QUARN_RENDER=path/to/quarn-render help2man-render.sh --help
set -euo pipefail
"$QUARN_RENDER" "$@" | sed '2s/^ *\(quarn-render\)/  or: \1/'
