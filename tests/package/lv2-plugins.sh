#!/usr/bin/env bash
# Finds our LV2 plug-ins in one folder, as hosts see them, and checks that every bundle and binary
# they name (plug-in and UI) is there, inside that folder. Prints their URIs; fails unless the
# stereo plug-in is among them.
#   lv2-plugins.sh LV2_FOLDER
set -euo pipefail
folder="$(cd "$1" && pwd)"
main="https://tessoly.com/plugins/quarn"

# Only this folder: lilv searches nothing else when LV2_PATH is set.
export LV2_PATH="$folder"
mapfile -t uris < <(lv2ls 2>/dev/null | grep -F "$main" || true)
printf '%s\n' "${uris[@]}" | grep -qx "$main" || { echo "FAIL: $main is not in $folder"; exit 1; }

for uri in "${uris[@]}"; do
    case "$uri" in "$main" | "$main"[#/:]*) ;; *) echo "FAIL: unexpected URI $uri"; exit 1 ;; esac
    mapfile -t files < <(lv2info "$uri" 2>/dev/null |
        sed -nE 's#^[[:space:]]*(Bundle|Binary):[[:space:]]*file://##p')
    [ "${#files[@]}" -ge 2 ] || { echo "FAIL: lv2info names no bundle or binary for $uri"; exit 1; }
    for f in "${files[@]}"; do
        printf -v path '%b' "${f//%/\\x}"
        case "$path" in "$folder"/*) ;; *) echo "FAIL: $uri has $path outside $folder"; exit 1 ;; esac
        [ -e "$path" ] || { echo "FAIL: $uri names $path, which is missing"; exit 1; }
    done
    echo "$uri"
done
