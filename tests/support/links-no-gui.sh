#!/usr/bin/env bash
# Fails if a binary needs, directly or through its libraries, anything of a GUI or a display:
# headless hosts and command-line tools must load and run where no desktop exists.
#   links-no-gui.sh [--no-framework] FILE...   (--no-framework: no plug-in framework code either)
set -euo pipefail

noFramework=0
if [ "${1:-}" = --no-framework ]; then
    noFramework=1
    shift
fi
gui='libX11|libXext|libXrandr|libXinerama|libXcursor|libxcb|libGL|libEGL|libfreetype|libfontconfig|libgtk|libgdk|libcairo|libpango|libwayland|libasound|libjack'

for file in "$@"; do
    needed="$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
    if grep -E "$gui" <<<"$needed"; then
        echo "FAIL: $file needs a GUI or device library directly"
        exit 1
    fi
    if ldd "$file" | grep -E "$gui"; then
        echo "FAIL: $file needs a GUI or device library through its libraries"
        exit 1
    fi
    if [ "$noFramework" = 1 ] && nm -C "$file" 2>/dev/null | grep -q ' juce::'; then
        echo "FAIL: $file holds plug-in framework code"
        exit 1
    fi
    echo "ok: $file needs only: $(tr '\n' ' ' <<<"$needed")"
done
