#!/bin/bash
# Debian's ImageMagick refuses every PostScript coder (policy.xml). The chart
# needs exactly two of them back:
#   PS  read   convert reads the PostScript that gnuplot writes;
#   EPS write  a chart file named *.EPS is converted to EPS.
# Nothing else changes: PS stays unwritable, PS2, PS3, PDF, XPS stay refused.
# Running it again changes nothing.
set -euo pipefail
policy=${IMAGEMAGICK_POLICY:-/etc/ImageMagick-6/policy.xml}
[ -f "$policy" ] || exit 0

grant() { # coder rights
  local coder=$1 rights=$2
  if grep -Eq "<policy domain=\"coder\" rights=\"none\" pattern=\"$coder\" */>" "$policy"; then
    sed -i -E "s|<policy domain=\"coder\" rights=\"none\" pattern=\"$coder\"( *)/>|<policy domain=\"coder\" rights=\"$rights\" pattern=\"$coder\"\1/>|" "$policy"
  fi
}
grant PS read
grant EPS write
