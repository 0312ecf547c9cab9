#!/usr/bin/env bash
# Rebuilds the PE fixtures of the shell tests with MinGW-w64:
#   versioned.dll - a resource-only DLL whose version resource is versioned.rc (2.5.1234.17);
#   plain.dll     - a DLL without resources.
# The .lnk fixtures are written by the tests themselves: see shortcut_fixtures in
# ../shell_objects_test.cpp.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
i686-w64-mingw32-windres versioned.rc -O coff -o "$work/versioned.o"
echo 'int fixture(void) { return 0; }' >"$work/plain.c"
i686-w64-mingw32-gcc -c -O2 "$work/plain.c" -o "$work/plain.o"
link=(-shared -nostdlib -s -Wl,--no-insert-timestamp -Wl,-e,0)
i686-w64-mingw32-gcc "${link[@]}" "$work/versioned.o" "$work/plain.o" -o versioned.dll
i686-w64-mingw32-gcc "${link[@]}" "$work/plain.o" -o plain.dll
