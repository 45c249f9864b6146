#!/bin/bash
# Overhead of the launcher: a warm run of the bare `vek` on an empty script
# against `perl -e 1`, plus the host alone and a clean-mode run.
#   bash bench/launcher.sh [builddir]      (results: bench/results/launcher.md)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
command -v hyperfine >/dev/null || apt-get install -y -qq hyperfine >/dev/null

base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
empty=$base/empty.pl
: >"$empty"
mkdir -p "$base/warm" "$base/clean" "$root/bench/results"
TMPDIR=$base/warm "$build/vek" "$empty"    # fill the cache once
host=$(ls "$base"/warm/vek-*/cache-*/vek)

hyperfine -N --warmup 5 --runs 50 \
  --export-markdown "$root/bench/results/launcher.md" \
  -n "perl -e 1" "perl -e 1" \
  -n "vek, warm cache" "env TMPDIR=$base/warm $build/vek $empty" \
  -n "host alone" "env VEK_GLOBAL_TEMP=$base/warm/host $host $empty" \
  -n "vek, clean mode" "env TMPDIR=$base/clean VEK_GLOBAL_CLEAN=1 $build/vek $empty"
