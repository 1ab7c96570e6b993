#!/usr/bin/env bash
# Run under a virtual X server by the window test: starts team-view on a project, waits
# for its window by name, then takes pictures of the whole screen until one
# shows more than the empty screen (a bounded wait, not a measure). Prints
# "window <id>" and "colours <n>" (distinct colours of the last picture).
#
#   window_e2e.sh <team-view> <project folder> <window name> <picture>
set -u
view=$1 dir=$2 name=$3 shot=$4
"$view" -dir "$dir" >"$shot.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT
if ! id=$(timeout 60 xdotool search --sync --name "^${name}\$" | head -n 1) || [ -z "$id" ]; then
  echo "no window named $name"
  cat "$shot.log"
  exit 1
fi
echo "window $id"
colours=0
for _ in $(seq 100); do
  import -window root "$shot" 2>/dev/null && colours=$(identify -format '%k' "$shot")
  [ "$colours" -gt 2 ] && break
  sleep 0.1
done
echo "colours $colours"
