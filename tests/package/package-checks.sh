#!/usr/bin/env bash
# Builds the Debian package from a build folder, runs lintian on it, installs it on this machine,
# checks everything a user meets (LV2 and VST3 plug-ins as hosts load them, the programs, the
# manual pages, the desktop entry and icon, the presets), then purges it and checks that nothing
# of it is left. Needs root (or sudo); run it after the build and the other tests.
#   package-checks.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../../scripts/common.sh"
package=tessoly-quarn
fail() { echo "FAIL: $*"; exit 1; }

if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
    echo "SKIP: the package checks install a package system-wide; run them as root or with sudo"
    exit 0
fi
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    echo "SKIP: $package is installed on this machine already; these checks would replace it"
    exit 0
fi
for dir in QUARN_VST3_INSTALL_DIR QUARN_LV2_INSTALL_DIR; do
    if grep -q "^$dir:[A-Z]*=/" "$build/CMakeCache.txt"; then
        echo "SKIP: $build is configured for a per-user install ($dir is absolute); a package" \
            "needs the default folders, relative to the prefix"
        exit 0
    fi
done

ensure_display # the test host and the app need one
scratch="$(mktemp -d)"
installed=0
cleanup() {
    [ "$installed" -eq 1 ] && as_root dpkg --purge "$package" >/dev/null 2>&1 || true
    rm -rf "$scratch"
    [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT

echo "== building the package"
rm -f "$build/$package"_*.deb
(cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$build/$package"_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack wrote no $package package"
deb="${debs[0]}"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")"
[ "$(basename "$deb")" = "${package}_${version}_$(dpkg --print-architecture).deb" ] ||
    fail "unexpected package file name $(basename "$deb")"
for field in "Package=$package" "Version=$version" "Section=sound" \
    "Architecture=$(dpkg --print-architecture)"; do
    [ "$(dpkg-deb -f "$deb" "${field%%=*}")" = "${field#*=}" ] || fail "control field $field"
done
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"

echo "== lintian"
# Errors and warnings fail; what lintian only reports as information is shown and kept.
status=0
lintian --display-info --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 || status=$?
grep -v "running with root privileges" "$scratch/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian found errors or warnings"
echo "ok: lintian: no errors or warnings"

# What the folders we install into hold before, to compare after the purge.
watched=(/usr/bin /usr/lib/lv2 /usr/lib/vst3 /usr/share/applications /usr/share/icons/hicolor
    /usr/share/man/man1 /usr/share/doc/$package /usr/share/$package)
snapshot() {
    # The icon theme's and desktop database's caches belong to their tools, whose triggers
    # rewrite them whenever any package adds or removes an icon or a desktop entry.
    find "${watched[@]}" 2>/dev/null | grep -vE '/(icon-theme|mimeinfo)\.cache$' | sort || true
}
snapshot >"$scratch/before"

echo "== installing"
installed=1
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "$deb" >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; fail "apt-get install"; }
dpkg-query -L "$package" >"$scratch/files"

echo "== checks"
# Hosts find both LV2 plug-ins of ours in the system folder, their binaries in place.
"$here/lv2-plugins.sh" /usr/lib/lv2 >"$scratch/uris"
sed 's/^/LV2: /' "$scratch/uris"
for uri in https://tessoly.com/plugins/quarn https://tessoly.com/plugins/quarn#mono; do
    grep -qxF "$uri" "$scratch/uris" || fail "lv2ls does not list $uri"
done
host="$build/tests/host/quarn_host_artefacts/Release/quarn_host"
lv2host="$build/tests/lv2/quarn_lv2_host"
[ -x "$host" ] && [ -x "$lv2host" ] || fail "no test hosts in $build (build the tests first)"
mapfile -t vst3 < <(grep -E '^/usr/lib/vst3/[^/]+\.vst3$' "$scratch/files")
[ ${#vst3[@]} -eq 1 ] || fail "not one VST3 bundle in /usr/lib/vst3: ${vst3[*]}"
mapfile -t lv2 < <(grep -E '^/usr/lib/lv2/[^/]+\.lv2$' "$scratch/files")
[ ${#lv2[@]} -ge 1 ] || fail "no LV2 bundle in /usr/lib/lv2"
# The test host, with a private HOME, loads the installed plug-ins and checks their parameters.
HOME="$scratch" "$host" parameters vst3 "${vst3[0]}" >"$scratch/host.log" 2>&1 ||
    { cat "$scratch/host.log"; fail "the installed VST3 in the test host"; }
# The LV2 host of ours finds the plug-ins where every host looks, as hosts do.
LV2_PATH=/usr/lib/lv2 HOME="$scratch" "$lv2host" describe "$(command -v quarn-render)" \
    >"$scratch/host.log" 2>&1 || { cat "$scratch/host.log"; fail "the installed LV2 in our host"; }
echo "ok: the test hosts load ${vst3[0]} and ${lv2[0]}"

command -v tessoly-quarn quarn-render >/dev/null || fail "the programs are not on PATH"
quarn-render --help | head -n 1 | grep -q "^Usage: quarn-render" || fail "quarn-render --help"
for page in quarn-render tessoly-quarn; do
    LC_ALL=C MANWIDTH=200 man "$page" 2>/dev/null | grep -q "^ *$page - " || fail "man $page"
done
echo "ok: quarn-render --help, man quarn-render, man tessoly-quarn"

# Every preset the build wrote is installed and is a valid state, which the renderer saves
# unchanged.
presets=/usr/share/$package/presets
expected="$(ls "$build/packaging/presets")"
[ -n "$expected" ] && [ "$(ls "$presets")" = "$expected" ] ||
    fail "the presets in $presets: $(ls "$presets")"
for p in "$presets"/*.state; do
    quarn-render --state "$p" --save-state "$scratch/again.state" || fail "preset $p"
    cmp -s "$p" "$scratch/again.state" || fail "preset $p changes when loaded and saved"
done
sox -n -r 48000 -c 2 -b 16 "$scratch/tone.wav" synth 0.5 sine 440 vol 0.5
quarn-render --state "$presets/trance-gate.state" --host-bpm 138 --play "$scratch/tone.wav" \
    "$scratch/gated.wav" || fail "rendering with a preset"
echo "ok: $(echo "$expected" | wc -l) presets load; one renders"

desktop=/usr/share/applications/com.tessoly.quarn.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
exec="$(sed -n 's/^Exec=//p' "$desktop")"
icon="$(sed -n 's/^Icon=//p' "$desktop")"
command -v "${exec%% *}" >/dev/null || fail "the desktop entry runs $exec, which is not on PATH"
for size in 16 32 48 64 128 256; do
    file -b "/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png" |
        grep -q "PNG image data, $size x $size" || fail "no $size x $size icon $icon"
done
[ -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon"
echo "ok: the desktop entry validates, runs $exec and shows the icon $icon"

# The installed app starts, shows its window and quits cleanly with a private HOME.
bash "$here/../standalone/standalone-checks.sh" first-run "$(command -v tessoly-quarn)" "$host" \
    "$(command -v quarn-render)"

echo "== purging"
as_root dpkg --purge "$package" >/dev/null
installed=0
while read -r path; do
    [ "$path" = "/." ] && continue
    if [ -d "$path" ]; then
        # A folder may stay only while another package owns it.
        dpkg-query -S "$path" >/dev/null 2>&1 || fail "left behind after the purge: $path/"
    elif [ -e "$path" ] || [ -L "$path" ]; then
        fail "left behind after the purge: $path"
    fi
done <"$scratch/files"
snapshot >"$scratch/after"
diff "$scratch/before" "$scratch/after" || fail "the purge left the folders above changed"
echo "ok: purged; no file of the package is left ($(grep -c . "$scratch/files") paths checked)"
