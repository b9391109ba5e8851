#!/usr/bin/env bash
# Every C++ file of the tree in the project's clang-format style (.clang-format); a file that is
# not is named with what would change. Needs clang-format 14, as the style's output differs
# between versions.
#   format-check.sh SOURCE_ROOT
set -euo pipefail
root="$1"
tool="$(command -v clang-format-14 || true)"
[ -n "$tool" ] || { echo "FAIL: clang-format-14 is missing (Debian package clang-format-14)"; exit 1; }
mapfile -d '' files < <(find "$root/source" "$root/tests" "$root/tools" "$root/benchmarks" \
    \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
[ "${#files[@]}" -gt 0 ] || { echo "FAIL: no C++ files under $root"; exit 1; }
if ! "$tool" --style=file --dry-run -Werror "${files[@]}"; then
    echo "FAIL: not in the project's style; clang-format-14 -i FILE... puts it right"
    exit 1
fi
echo "${#files[@]} files in the project's style"
