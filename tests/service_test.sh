#!/usr/bin/env bash
# The systemd unit of citac log as `cmake --install` puts it into a fresh prefix: it names the
# installed citac, runs as a user of its own in group dialout with its files under
# /var/lib/citac, takes its options from /etc/default/citac-log and restarts on failure;
# systemd-analyze (where installed) finds nothing wrong with it; and the options of the
# installed options file are ones citac log takes.
# Usage: service_test.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/citac-service-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
unit="$work/prefix/lib/systemd/system/citac-log@.service"
defaults="$work/prefix/etc/default/citac-log"
[ -f "$unit" ] || fail "no unit installed"
[ -f "$defaults" ] || fail "no options file installed"

for line in "DynamicUser=yes" "SupplementaryGroups=dialout" "StateDirectory=citac" \
  "WorkingDirectory=/var/lib/citac" "EnvironmentFile=-/etc/default/citac-log" \
  "Restart=on-failure" "WantedBy=multi-user.target"; do
  grep -qxF -- "$line" "$unit" || fail "the unit lacks '$line'"
done
exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
[[ "$exec_start" == "$work/prefix/bin/citac log "* ]] || fail "ExecStart does not run the installed citac: $exec_start"
[[ "$exec_start" == *"--com1 /dev/%I -- \${CITAC_LOG_DIR}/%i.mer" ]] ||
  fail "ExecStart does not log /dev/INSTANCE into CITAC_LOG_DIR/INSTANCE.mer"

if command -v systemd-analyze >/dev/null; then
  # The man page is not installed on this system, so its reference is not looked up.
  if ! out="$(systemd-analyze verify --man=no "$unit" 2>&1)" || [ -n "$out" ]; then
    fail "systemd-analyze verify: $out"
  fi
else
  echo "systemd-analyze is not installed: the unit is not verified" >&2
fi

# The defaults as the service gets them, against the simulated counter: two ISO-stamped
# readings, appended to what the file held.
(
  set -a
  # shellcheck source=/dev/null
  . "$defaults"
  set +a
  [ "$CITAC_LOG_INTERVAL" = 1 ] || fail "the default interval is not 1"
  [ "$CITAC_LOG_OPTIONS" = "--reconnect --stamps=iso --append" ] ||
    fail "the default options are '$CITAC_LOG_OPTIONS'"
  [ "$CITAC_LOG_DIR" = /var/lib/citac ] || fail "the default folder is '$CITAC_LOG_DIR'"
  cd "$work"
  printf 'old\r\n' >ttyS9.mer
  # shellcheck disable=SC2086 # split as systemd splits $CITAC_LOG_OPTIONS
  "$work/prefix/bin/citac" log --quiet --interval "$CITAC_LOG_INTERVAL" $CITAC_LOG_OPTIONS \
    --count 2 --simulate -- ttyS9.mer || fail "citac log with the default options: exit $?"
  lines="$(wc -l <ttyS9.mer)"
  [ "$lines" = 3 ] || fail "ttyS9.mer holds $lines lines, not 3"
  grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}    ' ttyS9.mer ||
    fail "no ISO stamps in ttyS9.mer"
)
echo "service unit OK"
