#!/bin/bash
# Debian's ImageMagick refuses PostScript by default. The chart needs it to
# read gnuplot's PostScript output; placeholder, refined with the chart work.
set -euo pipefail
exit 0
