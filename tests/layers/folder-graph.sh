#!/usr/bin/env bash
# Draws the graph of the program's folders from their includes ("folder/File.h") and fails on any
# include that runs against the order of the layers, bottom first. Prints the graph either way.
set -euo pipefail
cd "$1"

layers=(core elements transitions picture data screen app)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

status=0
declare -A edges
for from in "${layers[@]}"; do
  while IFS= read -r to; do
    [ "$to" = "$from" ] && continue
    if [ -z "${rank[$to]+set}" ]; then
      echo "$from includes from $to, which is no layer" >&2
      status=1
      continue
    fi
    edges["$from -> $to"]=1
    if [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
      grep -rn --include='*.h' --include='*.cpp' "#include \"$to/" "$from" >&2
      echo "$from uses $to, a layer above it" >&2
      status=1
    fi
  done < <(grep -rhoE --include='*.h' --include='*.cpp' '#include "[A-Za-z]+/' "$from" \
             | sed -E 's/#include "([A-Za-z]+)\//\1/' | sort -u)
done
printf '%s\n' "${!edges[@]}" | sort
exit $status
