#!/usr/bin/env bash
# Installs the build into a staging folder with the prefix /usr and checks that each format, the
# desktop files, the manual pages and the presets land where Linux looks, that nothing lands
# outside the prefix unless the build was configured so, and that what was installed still works.
#   install-check.sh BUILD_DIR
set -euo pipefail
build="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null

# Relative folders follow the prefix; absolute ones (a per-user install) are taken as they are.
folder() {
    local value
    value="$(grep "^$1:" "$build/CMakeCache.txt" | cut -d= -f2-)"
    case "$value" in /*) echo "$value" ;; *) echo "/usr/$value" ;; esac
}
vst3dir="$(folder QUARN_VST3_INSTALL_DIR)"
lv2dir="$(folder QUARN_LV2_INSTALL_DIR)"
if [[ "$vst3dir" == /usr/* && "$lv2dir" == /usr/* ]]; then
    outside="$(find "$stage" -mindepth 1 -maxdepth 1 ! -name usr)"
    [ -z "$outside" ] || fail "installed outside the prefix: ${outside//$stage/}"
fi

shopt -s nullglob
vst3=("$stage$vst3dir"/*.vst3/Contents/*-linux/*.so)
[ ${#vst3[@]} -eq 1 ] || fail "not one VST3 library in $vst3dir: ${vst3[*]//$stage/}"
"$here/package/lv2-plugins.sh" "$stage$lv2dir" >/dev/null || fail "the installed LV2 bundle"
for f in manifest.ttl quarn.so quarn_ui.so; do
    [ -e "$stage$lv2dir/tessoly-quarn.lv2/$f" ] || fail "not installed: $lv2dir/tessoly-quarn.lv2/$f"
done

app=com.tessoly.quarn
for f in bin/tessoly-quarn bin/quarn-render share/applications/$app.desktop \
    share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/$app.png \
    share/icons/hicolor/scalable/apps/$app.svg \
    share/man/man1/tessoly-quarn.1.gz share/man/man1/quarn-render.1.gz \
    share/doc/tessoly-quarn/copyright share/doc/tessoly-quarn/changelog.gz; do
    [ -e "$stage/usr/$f" ] || fail "not installed: /usr/$f"
done

"$stage/usr/bin/quarn-render" --help >/dev/null || fail "the installed renderer"
# Each factory preset is a valid state: the renderer refuses any other, and saves it unchanged.
presets=("$stage"/usr/share/tessoly-quarn/presets/*.state)
[ ${#presets[@]} -gt 0 ] || fail "no factory presets"
for p in "${presets[@]}"; do
    "$stage/usr/bin/quarn-render" --state "$p" --save-state "$stage/again.state" ||
        fail "preset ${p#$stage} does not load"
    cmp -s "$p" "$stage/again.state" || fail "preset ${p#$stage} changes when loaded and saved"
done
"$stage/usr/bin/quarn-render" --save-state "$stage/fresh.state"
cmp -s "$stage/fresh.state" "$stage/usr/share/tessoly-quarn/presets/default.state" ||
    fail "default.state is not the state of a fresh plug-in"
echo "ok: VST3 in $vst3dir, LV2 in $lv2dir, the app, quarn-render, desktop entry, icons," \
    "manual pages and ${#presets[@]} presets under the prefix"
