#!/bin/sh
# Usage: embed_base64.sh OUTPUT NAME FILE [NAME FILE ...]
# Writes one C++ raw string constant per file, holding the file's standard Base64 text.
set -eu
out=$1; shift
tmp="$out.tmp"
: > "$tmp"
while [ $# -ge 2 ]; do
  printf 'inline constexpr std::string_view %s = "' "$1" >> "$tmp"
  base64 -w0 "$2" >> "$tmp"
  printf '";\n' >> "$tmp"
  shift 2
done
mv "$tmp" "$out"
