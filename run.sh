#!/usr/bin/env bash
# Installs what is missing, builds, and runs Korvath on the bundled example model.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh build
mkdir -p build/example
cd build/example
../Korvath /in:cantilever.msh "$@"
