#!/usr/bin/env bash
# The systemd unit of citac log as `cmake --install` puts it into a fresh prefix: systemd-analyze
# (where installed) finds nothing wrong with it and rates its exposure at most 2.5, with only the
# instance's device allowed; its command line, with the installed options as systemd fills them
# in, logs the simulated counter on a pseudo-terminal and ends in good order on SIGTERM, making
# only the system calls its filter lets through (where strace can show them); and a
# wrong option exits with the status the unit does not restart on, while a missing device does
# not.
# Usage: service_test.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/citac-service-XXXXXX")"
sim=""
run=""
citac=""
cleanup() {
  [ -n "$citac" ] && kill "$citac" 2>/dev/null || true
  [ -n "$run" ] && kill "$run" 2>/dev/null || true
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# The instance named after DEVICE (under /dev), as systemd-escape names it.
instance_of() {
  systemd-escape -- "$1" 2>/dev/null || echo "${1//\//-}"
}

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
unit="$prefix/lib/systemd/system/citac-log@.service"
defaults="$prefix/etc/default/citac-log"
[ -f "$unit" ] || fail "no unit installed"
[ -f "$defaults" ] || fail "no options file installed"
for line in "DynamicUser=yes" "SupplementaryGroups=dialout" "StateDirectory=citac" \
  "WorkingDirectory=/var/lib/citac" "Restart=on-failure" "WantedBy=multi-user.target"; do
  grep -qxF -- "$line" "$unit" || fail "the unit lacks '$line'"
done

if command -v systemd-analyze >/dev/null; then
  # The man page is not installed on this system, so its reference is not looked up.
  if ! out="$(systemd-analyze verify --man=no "$unit" 2>&1)" || [ -n "$out" ]; then
    fail "systemd-analyze verify: $out"
  fi
  # An instance named as under /dev, and one for a link under /dev/serial/by-id/.
  for device in ttyUSB0 serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0; do
    name="citac-log@$(instance_of "$device").service"
    report="$(systemd-analyze security --offline=yes --root="$prefix" "$name" 2>&1)" ||
      fail "systemd-analyze security $name: $report"
    score="$(sed -n 's/^.*Overall exposure level for .*: \([0-9.]*\) .*$/\1/p' <<<"$report")"
    [ -n "$score" ] || fail "no exposure level for $name: $report"
    awk -v s="$score" 'BEGIN { exit !(s <= 2.5) }' ||
      fail "$name is rated $score, above 2.5:"$'\n'"$report"
    # Closed to every device but its own (and the clock's, read-only, as ProtectClock leaves it).
    grep -qE "^. DeviceAllow= .*device ACL.* /dev/$device:rw( |$)" <<<"$report" ||
      fail "$name does not allow /dev/$device alone:"$'\n'"$(grep Device <<<"$report")"
  done
else
  echo "systemd-analyze is not installed: the unit is not verified or rated" >&2
fi

# The unit's command line with its specifiers and variables as systemd replaces them: %I the
# instance unescaped, %i as named; ${NAME} one word, $NAME split at blanks. The variables come
# from the unit's defaults and the installed options file, the folder from the test.
exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
[[ "$exec_start" != *[\"\'\\]* ]] || fail "ExecStart quotes, which this test does not follow: $exec_start"
command_line() { # DEVICE, then sets cmd
  local device="$1" instance word
  instance="$(instance_of "$device")"
  cmd=()
  set -f
  for word in $exec_start; do
    word="${word//%I/$device}"
    word="${word//%i/$instance}"
    if [[ "$word" =~ ^\$([A-Za-z_][A-Za-z0-9_]*)$ ]]; then
      local -a parts
      read -r -a parts <<<"${!BASH_REMATCH[1]}"
      cmd+=("${parts[@]}")
    else
      while [[ "$word" =~ \$\{([A-Za-z_][A-Za-z0-9_]*)\} ]]; do
        word="${word//"${BASH_REMATCH[0]}"/${!BASH_REMATCH[1]}}"
      done
      [[ "$word" != *[%\$]* ]] || fail "ExecStart has '$word', which this test does not fill in"
      cmd+=("$word")
    fi
  done
  set +f
}
set -a
# shellcheck source=/dev/null
. "$defaults"
set +a
[ "$CITAC_LOG_DIR" = /var/lib/citac ] || fail "the default folder is '$CITAC_LOG_DIR'"
CITAC_LOG_DIR="$work/logs"
mkdir "$CITAC_LOG_DIR"

# The simulated counter behind a pseudo-terminal, as a device under /dev/pts.
"$build/citac-sim" --link "$work/line" &
sim=$!
for ((i = 0; i < 200; ++i)); do
  [ -L "$work/line" ] && break
  sleep 0.05
done
pty="$(readlink -f "$work/line")"
[[ "$pty" == /dev/* ]] || fail "citac-sim made no terminal under /dev: '$pty'"
command_line "${pty#/dev/}"
[[ "${cmd[0]}" == "$prefix/bin/citac" ]] || fail "ExecStart does not run the installed citac: ${cmd[*]}"
mer="$CITAC_LOG_DIR/$(instance_of "${pty#/dev/}").mer"
printf 'old\r\n' >"$mer"
# Under strace where it can trace: the run is not under systemd here, so its system calls are
# held against the unit's filter by name. (LeakSanitizer cannot work under a tracer.)
tracer=()
if command -v strace >/dev/null && strace -f -qq -o /dev/null true 2>/dev/null &&
  command -v systemd-analyze >/dev/null; then
  tracer=(env ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" strace -f -qq -o "$work/trace" --)
else
  echo "strace or systemd-analyze cannot be used: the run's system calls are not checked" >&2
fi
"${tracer[@]}" "${cmd[@]}" &
run=$!
citac="$run"
if [ ${#tracer[@]} -gt 0 ]; then
  for ((i = 0; i < 200; ++i)); do
    citac="$(pgrep -P "$run" | head -1)" && [ -n "$citac" ] && break
    sleep 0.05
  done
  [ -n "$citac" ] || fail "citac did not start under strace"
fi
# The defaults append ISO-stamped readings to what the file held: two of them, then SIGTERM.
for ((i = 0; i < 600; ++i)); do
  [ "$(wc -l <"$mer")" -ge 3 ] && break
  kill -0 "$run" 2>/dev/null || break
  sleep 0.05
done
[ "$(wc -l <"$mer")" -ge 3 ] || fail "no two readings in $mer: $(cat "$mer")"
kill -TERM "$citac"
status=0
wait "$run" || status=$?
run=""
citac=""
[ "$status" = 0 ] || fail "the unit's command line ended on SIGTERM with exit $status"
[ "$(head -1 "$mer")" = $'old\r' ] || fail "the old line of $mer is gone"
grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}    ' "$mer" ||
  fail "no ISO stamps in $mer"

if [ ${#tracer[@]} -gt 0 ]; then
  # Every call the run made is one of the filter's; no memory was both writable and executable.
  allowed() { # the calls of GROUP, its groups opened
    local word
    systemd-analyze syscall-filter "$1" | sed -n '2,${s/#.*//;p}' | while read -r word; do
      [ -z "$word" ] && continue
      if [[ "$word" == @* ]]; then allowed "$word"; else echo "$word"; fi
    done
  }
  filter="$(sed -n 's/^SystemCallFilter=//p' "$unit")"
  [[ "$filter" =~ ^@[a-z-]+$ ]] || fail "SystemCallFilter=$filter is not one group, as this test reads it"
  allowed "$filter" | sort -u >"$work/allowed"
  sed -E 's/^[0-9]+ +//; s/^<\.\.\. ([a-z0-9_]+) resumed>.*/\1/; s/^([a-z0-9_]+)\(.*/\1/' \
    "$work/trace" | grep -E '^[a-z0-9_]+$' | sort -u >"$work/used"
  [ -s "$work/used" ] && [ -s "$work/allowed" ] || fail "no system calls read from strace or systemd-analyze"
  outside="$(comm -23 "$work/used" "$work/allowed")"
  [ -z "$outside" ] || fail "the run made calls outside $filter: $outside"
  ! grep -E '(mmap|mprotect)\(.*(PROT_WRITE\|PROT_EXEC|PROT_EXEC\|PROT_WRITE)' "$work/trace" ||
    fail "the run made memory writable and executable, which MemoryDenyWriteExecute forbids"
fi

# Which failures are retried: the unit's RestartPreventExitStatus against what citac exits with.
# Each row: interval, options, device, retried (yes or no).
prevent="$(sed -n 's/^RestartPreventExitStatus=//p' "$unit")"
cases=(
  "1|--no-such-option|${pty#/dev/}|no"
  "0|--stamps=iso|${pty#/dev/}|no"
  "1|--stamps=iso|ttyCITACMISSING0|yes"
)
for row in "${cases[@]}"; do
  # shellcheck disable=SC2034 # read by command_line through ${!NAME}
  IFS='|' read -r CITAC_LOG_INTERVAL CITAC_LOG_OPTIONS device retried <<<"$row"
  command_line "$device"
  status=0
  "${cmd[@]}" 2>"$work/stderr" || status=$?
  [ "$status" != 0 ] || fail "$row: the unit's command line succeeded"
  if [[ " $prevent " == *" $status "* ]]; then got=no; else got=yes; fi
  [ "$got" = "$retried" ] ||
    fail "$row: exit $status, retried '$got' under RestartPreventExitStatus=$prevent: $(cat "$work/stderr")"
  [ -s "$work/stderr" ] || fail "$row: exit $status with no reason given"
done
echo "service unit OK"
