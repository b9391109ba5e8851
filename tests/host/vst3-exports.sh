#!/usr/bin/env bash
# The VST3 binary offers hosts its three entry points and nothing else: a symbol left exported
# may bind to another copy's in the host's process.
#   vst3-exports.sh BUNDLE
set -euo pipefail

binary="$1/Contents/$(uname -m)-linux/$(basename "$1" .vst3).so"
[ -f "$binary" ] || { echo "FAIL: no binary at $binary"; exit 1; }
exported="$(nm -D --defined-only "$binary" | awk '$2 ~ /^[TtDdBbVvWwiuRr]$/ { print $3 }' \
    | grep -v -x -E '_edata|_end|__bss_start|_init|_fini' | sort || true)"
expected="$(printf '%s\n' GetPluginFactory ModuleEntry ModuleExit)"
if [ "$exported" != "$expected" ]; then
    echo "FAIL: the VST3 binary exports $(echo "$exported" | wc -l) symbols:"
    echo "$exported" | c++filt | sed 's/^/    /'
    exit 1
fi
echo "ok: the VST3 binary exports GetPluginFactory, ModuleEntry and ModuleExit alone"
