#!/bin/sh
# Fails when a folder of src/ includes one on a higher floor than the README's "Source layout"
# allows. Usage: tools/check-layers.sh [ROOT] (ROOT holds README.md and src/; default: this clone).
set -eu
exec python3 "$(dirname "$0")/check_layers.py" "$@"
