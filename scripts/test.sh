#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
configure_and_build

# The display's own messages are shown when a test fails: a window test's fault may be there.
XVFB_LOG="$BUILD_DIR/Testing/xvfb.log"
mkdir -p "$(dirname "$XVFB_LOG")"
: >"$XVFB_LOG"
ensure_display
if ! ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"; then
    echo "== The test display's messages ($DISPLAY):"
    tail -n 40 "$XVFB_LOG"
    exit 1
fi

# The Debian package: built, checked by lintian, installed, used, purged. Needs root or sudo.
# QUARN_SKIP_PACKAGE=1 skips it.
if [ "${QUARN_SKIP_PACKAGE:-0}" != 1 ]; then
    bash "$ROOT/tests/package/package-checks.sh" "$BUILD_DIR"
fi

# The engine, the core and the LV2 DSP cross-built for arm64 and tested under qemu-user, their
# output held to this build's. QUARN_SKIP_ARM64=1 skips it.
if [ "${QUARN_SKIP_ARM64:-0}" != 1 ]; then
    bash "$ROOT/scripts/test-arm64.sh"
fi

# The same suite again under AddressSanitizer + UndefinedBehaviorSanitizer, the thread test
# under ThreadSanitizer, and a short run of each fuzzer. QUARN_SKIP_SANITIZERS=1 skips them.
if [ "${QUARN_SKIP_SANITIZERS:-0}" != 1 ]; then
    bash "$ROOT/scripts/test-sanitizers.sh"
fi
