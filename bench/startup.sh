#!/bin/bash
# Start-up and run time of the packed Fundcaster against the plain Perl run,
# side by side in one hyperfine run: warm cache, cold cache, clean mode.
#   bash bench/startup.sh [builddir]      (results: bench/results/startup.md)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
command -v hyperfine >/dev/null || apt-get install -y -qq hyperfine >/dev/null

args="-i 3 -v 4 -m 10000 -r 10"
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
user=$(id -un)
exe="$build/Fundcaster"

mkdir -p "$base/warm" "$base/cold" "$base/clean" "$root/bench/results"
# Fill the warm cache once.
TMPDIR=$base/warm "$exe" $args >/dev/null

hyperfine -N --warmup 5 --runs 60 \
  --export-markdown "$root/bench/results/startup.md" \
  -n "plain perl" "perl -I$build/lib -I$root/lib $root/script/Fundcaster.pl $args" \
  -n "warm" "env TMPDIR=$base/warm $exe $args" \
  --prepare "rm -rf $base/cold/vek-$user" \
  -n "cold" "env TMPDIR=$base/cold $exe $args" \
  -n "clean" "env TMPDIR=$base/clean VEK_GLOBAL_CLEAN=1 $exe $args"

ls -l "$exe" | awk '{print "executable size: " $5 " bytes"}' | tee -a "$root/bench/results/startup.md"
