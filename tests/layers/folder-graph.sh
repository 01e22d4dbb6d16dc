#!/usr/bin/env bash
# Draws the graph of the program's folders from their includes ("folder/File.h",
# "folder/sub/File.h") and fails on any include that runs against the order of the layers, bottom
# first. A layer's folder holds its own files; a subfolder that is a layer of its own is not part
# of it. An include names the deepest layer folder it lies in. Prints the graph either way.
set -euo pipefail
cd "$1"

layers=(core elements transitions picture picture/client data screen
        app/relaunch app/kiosk app/platform app/crash app/errors app)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

# The layer a path ("app/crash/Minidump.h" or a folder) belongs to: its deepest layer folder.
layer_of() {
  local path=$1 best=
  for l in "${layers[@]}"; do
    case "$path" in "$l"/*) [ ${#l} -gt ${#best} ] && best=$l ;; esac
  done
  printf '%s' "$best"
}

status=0
declare -A edges
for from in "${layers[@]}"; do
  # The layer's own sources: those whose deepest layer folder is this one.
  files=()
  while IFS= read -r f; do
    [ "$(layer_of "$f")" = "$from" ] && files+=("$f")
  done < <(find "$from" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
  [ ${#files[@]} -eq 0 ] && continue
  while IFS= read -r included; do
    to=$(layer_of "$included")
    if [ -z "$to" ]; then
      echo "$from includes $included, which lies in no layer" >&2
      status=1
      continue
    fi
    [ "$to" = "$from" ] && continue
    edges["$from -> $to"]=1
    if [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
      grep -n "#include \"$included\"" "${files[@]}" >&2
      echo "$from uses $to, a layer above it" >&2
      status=1
    fi
  done < <(grep -hoE '#include "[A-Za-z]+/[A-Za-z/]*[A-Za-z0-9_.]+"' "${files[@]}" \
             | sed -E 's/#include "(.*)"/\1/' | sort -u)
done
printf '%s\n' "${!edges[@]}" | sort
exit $status
