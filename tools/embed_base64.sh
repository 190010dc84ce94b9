#!/bin/sh
# Usage: embed_base64.sh OUTPUT NAME FILE [NAME FILE ...]
# Writes one C++ text constant per file, holding the file's standard Base64 text. The length
# comes from the array's size, so long texts need no constant-evaluated scan.
set -eu
out=$1; shift
tmp="$out.tmp"
: > "$tmp"
while [ $# -ge 2 ]; do
  printf 'inline constexpr char %s_TEXT[] = "' "$1" >> "$tmp"
  base64 -w0 "$2" >> "$tmp"
  printf '";\ninline constexpr std::string_view %s{%s_TEXT, sizeof %s_TEXT - 1};\n' "$1" "$1" "$1" >> "$tmp"
  shift 2
done
mv "$tmp" "$out"
