#!/usr/bin/env bash
# Installs what is missing, builds, and runs Korvath, then Marrun, on the bundled example model.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh build
mkdir -p build/example
cd build/example
../Korvath /in:cantilever.msh "$@"
../Marrun /in:cantilever.msh /out:cantilever_modes.out /f:5
