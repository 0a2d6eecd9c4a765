#!/usr/bin/env bash
# The version resource of every shipped file, read back from the built files:
# the version in VERSION, the product, and the file's own name.
#   version_resource.sh WINDRES VERSION_FILE FILE...
set -uo pipefail
windres=$1
version=$(head -n1 "$2" | tr -d '[:space:]')
shift 2
IFS=. read -r major minor patch <<<"$version"
failures=0
for file in "$@"; do
  name=$(basename "$file")
  # windres reads the resources of a PE image as it reads an object's.
  rc=$("$windres" -J coff -O rc -i "$file" 2>&1) || { echo "FAIL: $name: no resources ($rc)"; failures=$((failures + 1)); continue; }
  case "$name" in *.exe) type=0x1 ;; *) type=0x2 ;; esac
  for want in \
      "FILEVERSION $major, $minor, $patch, 0" \
      "PRODUCTVERSION $major, $minor, $patch, 0" \
      "FILETYPE $type" \
      "VALUE \"FileVersion\", \"$version\"" \
      "VALUE \"ProductVersion\", \"$version\"" \
      "VALUE \"ProductName\", \"Quendra\"" \
      "VALUE \"OriginalFilename\", \"$name\"" \
      "VALUE \"FileDescription\", \"Quendra " \
      "VALUE \"LegalCopyright\", \"Copyright (c) "; do
    grep -q -F -- "$want" <<<"$rc" || { echo "FAIL: $name: no '$want'"; failures=$((failures + 1)); }
  done
done
[ "$failures" -eq 0 ] && echo "version $version in: $*"
exit "$((failures > 0))"
