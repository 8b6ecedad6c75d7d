#!/bin/sh
# Compares the options a manual page documents (its .Fl macros) with the ones
# the tool's own usage text names (every -x or --word standing after a space or
# a bracket, and a bare -- that ends the options). Any option on one side only fails.
# Usage: man_options.sh PAGE TOOL [ARGUMENT...]   (the arguments make it print its usage)
set -eu
page=$1
shift
help=$("$@" 2>&1) || true

from_help=$(printf '%s\n' "$help" |
  grep -oE '(^|[][[:space:](|,])(--?[a-z][a-z0-9-]*|--([[:space:]]|$))' | sed 's/^[^-]*//; s/[[:space:]]*$//' |
  sort -u)

# A .Fl macro prints each of its arguments with a hyphen in front, up to the
# next macro; delimiters such as | pass through.
from_page=$(awk '
  /^\./ {
    n = split(substr($0, 2), w, /[ \t]+/)
    for (i = 1; i <= n; i++) {
      if (w[i] != "Fl") continue
      for (j = i + 1; j <= n; j++) {
        if (w[j] ~ /^[A-Z][a-z][a-z]?$/) break
        if (w[j] ~ /^[|,;:.()]$/) continue
        f = w[j]
        gsub(/\\-/, "-", f)
        print "-" f
      }
      i = j - 1
    }
  }' "$page" | sort -u)

echo "usage text: $(echo $from_help)"
echo "manual page: $(echo $from_page)"
if [ -z "$from_help" ] || [ -z "$from_page" ]; then
  echo "no options found on one side"
  exit 1
fi
if [ "$from_help" != "$from_page" ]; then
  for o in $from_help; do
    case " $(echo $from_page) " in *" $o "*) ;; *) echo "in the usage text only: $o" ;; esac
  done
  for o in $from_page; do
    case " $(echo $from_help) " in *" $o "*) ;; *) echo "in the manual page only: $o" ;; esac
  done
  exit 1
fi
