#!/usr/bin/env bash
# Runs a command on an X display of its own: tests that move the pointer or take screenshots must
# not share the screen with other tests' windows.
unset DISPLAY
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
ensure_display
"$@"
