#!/usr/bin/env bash
# Cross-builds what needs no framework (the engine, the core, the LV2 DSP bundle) for 64-bit ARM
# with Debian's GNU cross tools, into its own folder next to the normal one, and runs its tests
# under qemu-user: the engine's bit-exact tests on the NEON and plain C++ back ends, the core's,
# and the LV2 DSP held to the core by a host of ours. When the normal build is there, the arm64
# LV2 DSP's renders and Turtle are held to its own, to the bit.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages "${QUARN_ARM64_PACKAGES[@]}"

ARM64_DIR="${QUARN_ARM64_BUILD_DIR:-$ROOT/build-arm64}"
# The normal build's host and bundle brought up to date, so that both sides render the same table.
native=""
if [ -f "$BUILD_DIR/build.ninja" ]; then
    cmake --build "$BUILD_DIR" -j "$JOBS" --target quarn_lv2_dlopen_tests
    native="$BUILD_DIR"
else
    echo "No normal build in $BUILD_DIR: the arm64 output is not compared with the build machine's"
fi

cmake -S "$ROOT" -B "$ARM64_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-aarch64.cmake" -DQUARN_HEADLESS_ONLY=ON \
    -DQUARN_GTEST_SOURCE_DIR=/usr/src/googletest -DQUARN_NATIVE_BUILD_DIR="$native"
cmake --build "$ARM64_DIR" -j "$JOBS"
ctest --test-dir "$ARM64_DIR" --output-on-failure -j "$JOBS"

# QUARN_ARM64_FULL=1: the whole product (the app, the VST3, the LV2 UI, the renderer) cross-built
# too, its package named for arm64, and its renderer held to the normal build's to the bit. Only
# the renderer runs: qemu-user 7.2 spins in the framework's threaded programs (the app, the test
# host, the editor tests), even after their exit_group, where a native run takes milliseconds.
if [ "${QUARN_ARM64_FULL:-0}" = 1 ]; then
    install_packages "${QUARN_PACKAGES[@]}"
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        as_root dpkg --add-architecture arm64
        as_root apt-get update -qq
    fi
    install_packages "${QUARN_ARM64_FULL_PACKAGES[@]}"
    FULL_DIR="${QUARN_ARM64_FULL_BUILD_DIR:-$ROOT/build-arm64-full}"
    cmake -S "$ROOT" -B "$FULL_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-aarch64.cmake" -DQUARN_BUILD_BENCHMARKS=OFF
    cmake --build "$FULL_DIR" -j "$JOBS"

    fail() { echo "FAIL: $*"; exit 1; }
    rm -f "$FULL_DIR"/tessoly-quarn_*.deb
    (cd "$FULL_DIR" && cpack -G DEB >/dev/null)
    debs=("$FULL_DIR"/tessoly-quarn_*.deb)
    [ "$(dpkg-deb -f "${debs[0]}" Architecture)" = arm64 ] || fail "${debs[0]} is not for arm64"
    echo "ok: $(basename "${debs[0]}")"

    if [ -n "$native" ]; then
        cmake --build "$BUILD_DIR" -j "$JOBS" --target quarn-render
        scratch="$(mktemp -d)"
        trap 'rm -rf "$scratch"' EXIT
        sox -n -r 48000 -c 2 -b 32 -e floating-point "$scratch/in.wav" synth 2 sine 220 pinknoise
        sox -n -r 44100 -c 1 -b 24 "$scratch/in.aiff" synth 1 square 110 gain -3
        read -ra emulator < <(sed -n 's/^QUARN_QEMU:[A-Z]*=//p' "$FULL_DIR/CMakeCache.txt")
        root="$(sed -n 's/^QUARN_TARGET_ROOT:[A-Z]*=//p' "$FULL_DIR/CMakeCache.txt")"
        n=0
        while IFS='|' read -r input output options; do
            n=$((n + 1))
            eval "set -- $options"
            "$native/tools/render/quarn-render" "$@" "$scratch/$input" "$scratch/x-$n.$output"
            "${emulator[@]}" -L "$root" "$FULL_DIR/tools/render/quarn-render" "$@" \
                "$scratch/$input" "$scratch/a-$n.$output"
            cmp "$scratch/x-$n.$output" "$scratch/a-$n.$output" || fail "render $n: $options"
        done <<'TABLE'
in.wav|wav|
in.wav|wav|--shape SINE --rate 1/16 --pan 1 --filter 0.7 --cutoff 500
in.wav|wav|--shape GATE --rate "1/8 D" --filter 0.5 --cutoff 800 --host-bpm 128 --start-ppq 0
in.wav|wav|--shape "S&H" --rate "1/8 T" --mix 0.6 --host-bpm 93.5 --start-ppq 3.25 --blocks 1,7,513
in.wav|aiff|--shape TRANCE --rate 1/32 --bits 24
in.aiff|wav|--shape SQUARE --rate "1 bar" --host off --tempo 77 --bits 16
TABLE
        echo "$n passed, 0 failed"
    fi
fi
