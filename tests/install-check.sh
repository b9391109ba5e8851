#!/usr/bin/env bash
# Installs the build into a staging folder and checks that each format lands where hosts look
# and still loads from there.
#   install-check.sh BUILD_DIR
set -euo pipefail
build="$1"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null

vst3dir="$(grep '^QUARN_VST3_INSTALL_DIR' "$build/CMakeCache.txt" | cut -d= -f2)"
lv2dir="$(grep '^QUARN_LV2_INSTALL_DIR' "$build/CMakeCache.txt" | cut -d= -f2)"
for f in "$stage$vst3dir/Tessoly QUARN.vst3/Contents/x86_64-linux/Tessoly QUARN.so" \
         "$stage$lv2dir/tessoly-quarn.lv2/manifest.ttl" \
         "$stage$lv2dir/tessoly-quarn.lv2/quarn.so" \
         "$stage$lv2dir/tessoly-quarn.lv2/quarn_ui.so" \
         "$stage/usr/bin/Tessoly QUARN" "$stage/usr/bin/quarn-render"; do
    [ -e "$f" ] || { echo "FAIL: not installed: ${f#$stage}"; exit 1; }
done
for uri in https://tessoly.com/plugins/quarn https://tessoly.com/plugins/quarn#mono; do
    LV2_PATH="$stage$lv2dir" lv2info "$uri" >/dev/null \
        || { echo "FAIL: the installed LV2 bundle does not describe $uri"; exit 1; }
done
"$stage/usr/bin/quarn-render" --help >/dev/null || { echo "FAIL: the installed renderer"; exit 1; }
echo "ok: VST3 in $vst3dir, LV2 in $lv2dir, the app and quarn-render in <prefix>/bin"
