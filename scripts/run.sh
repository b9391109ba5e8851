#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the standalone app.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
configure_and_build
exec "$BUILD_DIR/source/Quarn_artefacts/Release/Standalone/Tessoly QUARN" "$@"
