#!/bin/bash
# Sets everything up, builds, and runs the packed Fundcaster with the given
# arguments, or with the example "-i 3 -v 4 -m 10000 -r 10" when given none.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
bash "$root/tools/build.sh" >/dev/null
build=${VEK_BUILD_DIR:-$root/build}
if (($# == 0)); then set -- -i 3 -v 4 -m 10000 -r 10; fi
exec "$build/Fundcaster" "$@"
