#!/bin/bash
# Installs what building, running and testing need, from Debian's packages.
# Quick when everything is already there. Run as root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

packages=(
  g++ cmake make libperl-dev perl
  libarchive-zip-perl libmath-round-perl libmath-random-oo-perl
  libchart-gnuplot-perl libclass-csv-perl libtext-csv-xs-perl
  libclass-accessor-perl libparams-validate-perl
  gnuplot-nox imagemagick ghostscript
  zip unzip python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" != 0 ]; then
    echo "setup: missing packages ${missing[*]}; run this as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ImageMagick must read the PostScript that gnuplot writes (see README).
bash "$here/imagemagick-policy.sh"
