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
