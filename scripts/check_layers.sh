#!/usr/bin/env bash
# Fails when a file includes a header of a folder that its folder may not use:
#   platform <- link <- readout / logging / viewer <- app, ui beside (platform's screen
#   drivers only), readings under viewer, stats and app, stats (citac stats) on readings and
#   platform's pure files, sim on link's frame check and platform, publish on platform,
#   picture (the sigma-tau plot as a file) on platform's run-time loading alone; benchmarks
#   and fuzz targets on the parts they measure or fuzz, the application only for what they
#   cannot reach otherwise.
set -euo pipefail
# A row's * is a word of its own, not a pattern of file names.
set -f
cd "$(dirname "$0")/.."

# folder: what it may include besides itself (a folder, one header of a folder, or * for
# everything).
parts="link readout logging readings stats viewer publish picture ui sim platform"
declare -A allowed=(
  [platform]=""
  [link]="platform"
  [readout]="link ui platform"
  [logging]="link ui platform"
  [readings]="platform"
  [stats]="readings picture platform/command_line.h platform/json_writer.h platform/utf8.h"
  [viewer]="readings ui platform"
  [publish]="platform"
  [picture]="platform/shared_library.h"
  [ui]="platform/screen_driver.h platform/keys.h platform/memory_screen.h platform/terminal_screen.h"
  [sim]="link/frame_check.h platform"
  [app]="*"
  [bench]="$parts"
  [fuzz]="$parts tests/platform/tmux_keys.h"
)

status=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r -d '' file; do
    while IFS=: read -r line header; do
      # A bare name is a header beside the file.
      target=${header%%/*}
      [ "$target" = "$header" ] && continue
      [ "$target" = "$folder" ] && continue
      ok=0
      for allow in ${allowed[$folder]}; do
        if [ "$allow" = "*" ] || [ "$allow" = "$target" ] || [ "$allow" = "$header" ]; then ok=1; fi
      done
      if [ $ok = 0 ]; then
        echo "$file:$line: includes \"$header\"; $folder/ may use: ${allowed[$folder]:-nothing of the program}" >&2
        status=1
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
      sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/' || true)
  done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done
[ $status = 0 ] && echo "layers: every include runs the allowed way"
exit $status
