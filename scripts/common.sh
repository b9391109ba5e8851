# Shared by the entry-point scripts: where things are, and how to install what is missing.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${QUARN_BUILD_DIR:-$ROOT/build}"
JOBS="${QUARN_JOBS:-$(nproc)}"
# Lets ccache share results between clones in different folders.
export CCACHE_BASEDIR="$ROOT"

QUARN_PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config git
    juce-modules-source
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth fonts-dejavu-core
    jackd2 jalv lilv-utils sordi lv2-dev sox liblilv-dev lv2file ecasound
    ardour
    libxtst-dev xdotool x11-utils imagemagick
    clang-14 libclang-rt-14-dev clang-format-14
    dpkg-dev lintian help2man desktop-file-utils man-db file
)

# The arm64 stage (scripts/test-arm64.sh): the GNU cross tools, the emulator that runs the
# target's programs, and what the cross build takes from the build machine (GoogleTest's
# sources, LV2's headers). No foreign architecture is added to dpkg.
QUARN_ARM64_PACKAGES=(
    crossbuild-essential-arm64 qemu-user
    cmake ninja-build ccache pkg-config googletest lv2-dev
)

# QUARN_ARM64_FULL=1 scripts/test-arm64.sh: the whole product for arm64, its libraries from the
# target's multiarch packages (dpkg --add-architecture arm64), the framework from QUARN_PACKAGES.
QUARN_ARM64_FULL_PACKAGES=(
    libasound2-dev:arm64 libjack-jackd2-dev:arm64 libfreetype-dev:arm64 libfontconfig1-dev:arm64
    libx11-dev:arm64 libxrandr-dev:arm64 libxinerama-dev:arm64 libxcursor-dev:arm64
    libxext-dev:arm64 libgl-dev:arm64 libxtst-dev:arm64 libjpeg-dev:arm64 libpng-dev:arm64
    zlib1g-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 liblilv-dev:arm64 lv2-dev:arm64
)

# Only for scripts/compare-peers.sh, never in CI: the peer plug-ins, a pass-through baseline,
# the LADSPA header of the offline host, and the instruction counter.
QUARN_PEER_PACKAGES=(calf-plugins tap-plugins lv2-examples ladspa-sdk valgrind)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# install_packages [PACKAGE...]: those missing of the given packages, by default QUARN_PACKAGES.
install_packages() {
    local wanted=("$@") missing=()
    [ $# -gt 0 ] || wanted=("${QUARN_PACKAGES[@]}")
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root apt-get update -qq
        # jackd2 asks about real-time priority; the default answer is fine.
        echo "jackd2 jackd/tweak_rt_limits boolean false" | as_root debconf-set-selections
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# Starts an Xvfb on the first free display number, points DISPLAY at it and sets XVFB_PID; more
# arguments go to the server. Its messages go to XVFB_LOG when that is set.
start_xvfb() {
    local numberFile
    numberFile="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp "$@" 3>"$numberFile" \
        >>"${XVFB_LOG:-/dev/null}" 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 100); do
        [ -s "$numberFile" ] && break
        sleep 0.1
    done
    export DISPLAY=":$(head -n 1 "$numberFile")"
    rm -f "$numberFile"
}

# Editor and host tests need a display; starts a private one when there is none, which goes when
# the script ends.
ensure_display() {
    if [ -z "${DISPLAY:-}" ]; then
        trap 'kill ${XVFB_PID:-} 2>/dev/null || true' EXIT
        # -noreset keeps it up between clients.
        start_xvfb -noreset
    fi
}

# Configures a clang build with a sanitizer in its own folder: configure_sanitized DIR KIND ARGS...
configure_sanitized() {
    local dir="$1" kind="$2"
    shift 2
    CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DQUARN_SANITIZE="$kind" -DQUARN_BUILD_BENCHMARKS=OFF "$@"
}

configure_and_build() {
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
    cmake --build "$BUILD_DIR" -j "$JOBS"
}
