#!/usr/bin/env bash
# The Debian package's maintainer scripts over a whole life: installed, an instance enabled,
# upgraded to a second version, removed and purged, with dpkg working on a throwaway root (so
# nothing is installed on this machine). Then each script on its own, with systemd running as
# far as the scripts can tell (in a mount namespace of its own, with systemctl and its helpers
# standing in), for what it asks of systemd.
# Usage: package_cycle_test.sh BUILD_DIR VERSION
# Exits 77 (skipped) where dpkg, cpack or systemd's tools are missing, or not as root.
set -euo pipefail
build="$1"
version="$2"
skip() {
  echo "skipped: $*"
  exit 77
}
for tool in dpkg dpkg-deb cpack systemctl deb-systemd-helper; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ "$(id -u)" -eq 0 ] || skip "dpkg installs into a root of its own only as root"
work="$(mktemp -d "${TMPDIR:-/tmp}/citac-cycle-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Two versions of the package, the second an upgrade of the first.
second="$version+1"
for v in "$version" "$second"; do
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb-$v" -D CPACK_PACKAGE_VERSION="$v" \
    >"$work/cpack.log" 2>&1 || fail "cpack of $v failed: $(cat "$work/cpack.log")"
done
first_deb=("$work/deb-$version"/citac_*.deb)
second_deb=("$work/deb-$second"/citac_*.deb)
[ -f "${first_deb[0]}" ] && [ -f "${second_deb[0]}" ] || fail "cpack made no packages"

# Stand-ins for what the scripts may ask of a running systemd: each call is written down.
systemctl="$(command -v systemctl)"
mkdir "$work/bin"
for tool in systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
touch "$work/calls"

# Runs a command where systemd seems to run: in a mount namespace of its own, with a /run of its
# own holding systemd/system and the test's /etc/systemd/system, so nothing of this machine is
# touched. Where no namespace can be made, the command runs as it is.
mkdir "$work/etc-systemd"
namespace=yes
as_if_systemd() {
  if [ -z "$namespace" ]; then
    "$@"
    return
  fi
  unshare --mount --propagation private sh -c '
    mount -t tmpfs none /run && mkdir -p /run/systemd/system &&
      mount --bind "$1" /etc/systemd/system || exit 99
    shift
    exec "$@"' sh "$work/etc-systemd" "$@"
}
command -v unshare >/dev/null && [ -d /etc/systemd/system ] && as_if_systemd true 2>/dev/null ||
  namespace=""

root="$work/root"
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
# Scripts run outside the root (it has no shell) with DPKG_ROOT naming it; the libraries the
# package depends on are not in that root.
pkg() {
  (
    export PATH="$work/bin:$PATH"
    as_if_systemd dpkg --root="$root" --log=/dev/null --force-script-chrootless --force-depends "$@"
  ) >"$work/dpkg.log" 2>&1 || fail "dpkg $*: $(cat "$work/dpkg.log")"
}
state() {
  dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${db:Status-Abbrev}${Version}' citac \
    2>/dev/null | tr -d ' ' || true
}
unit="$root/usr/lib/systemd/system/citac-log@.service"
options="$root/etc/default/citac-log"
link="$root/etc/systemd/system/multi-user.target.wants/citac-log@ttyUSB0.service"
record="$root/var/lib/systemd/deb-systemd-helper-enabled/citac-log@.service.dsh-also"

pkg -i "${first_deb[0]}"
[ "$(state)" = "ii$version" ] || fail "after the install the package is '$(state)'"
[ -f "$unit" ] && [ -f "$options" ] && [ -x "$root/usr/bin/citac" ] || fail "files not installed"
[ -f "$record" ] || fail "deb-systemd-helper has no record of the unit"
"$systemctl" --root="$root" enable citac-log@ttyUSB0.service >/dev/null 2>&1 ||
  fail "systemctl --root enable citac-log@ttyUSB0.service"
[ -L "$link" ] || fail "enabling the instance made no link"
echo 'CITAC_LOG_INTERVAL=10' >>"$options"

pkg -i "${second_deb[0]}"
[ "$(state)" = "ii$second" ] || fail "after the upgrade the package is '$(state)'"
[ -L "$link" ] || fail "the upgrade took away the enabled instance"
grep -qx 'CITAC_LOG_INTERVAL=10' "$options" || fail "the upgrade lost the changed options"

pkg -r citac
[ "$(state)" = "rc$second" ] || fail "after the removal the package is '$(state)'"
[ ! -e "$unit" ] && [ ! -e "$root/usr/bin/citac" ] || fail "the removal left the programs or the unit"
# Kept until the purge, as for every package: a reinstall finds the instance enabled.
[ -L "$link" ] && [ -f "$options" ] || fail "the removal took the enabled instance or the options"

pkg -P citac
[ -z "$(state)" ] || fail "after the purge the package is '$(state)'"
[ ! -L "$link" ] || fail "the purge left the link of the enabled instance"
[ ! -e "$options" ] || fail "the purge left the options file"
[ ! -e "$record" ] || fail "the purge left deb-systemd-helper's record"
# With DPKG_ROOT set the scripts leave systemd alone, running or not.
[ ! -s "$work/calls" ] || fail "the scripts called systemd for a root of their own: $(cat "$work/calls")"

# Each script as dpkg runs it where systemd is running. Each row: script, its arguments, the
# calls it must make (one line each).
if [ -z "$namespace" ]; then
  echo "no mount namespace may be made here: the scripts' calls of a running systemd are not checked"
  echo "package cycle test passed"
  exit 0
fi
dpkg-deb -e "${second_deb[0]}" "$work/control"
reload='systemctl --system daemon-reload'
cases=(
  "postinst|configure|deb-systemd-helper update-state citac-log@.service;$reload"
  "postinst|configure $version|deb-systemd-helper update-state citac-log@.service;$reload;deb-systemd-invoke try-restart citac-log@*.service"
  "prerm|upgrade $second|"
  "prerm|remove|deb-systemd-invoke stop citac-log@*.service"
  "postrm|upgrade $second|"
  "postrm|remove|$reload"
  "postrm|purge|deb-systemd-helper purge citac-log@.service;$reload"
)
printf '#!/bin/sh\necho "deb-systemd-helper $*" >>"%s/calls"\n' "$work" >"$work/bin/deb-systemd-helper"
chmod +x "$work/bin/deb-systemd-helper"
for row in "${cases[@]}"; do
  IFS='|' read -r script args expected <<<"$row"
  : >"$work/calls"
  rm -rf "${work:?}/etc-systemd/"*
  mkdir -p "$work/etc-systemd/multi-user.target.wants"
  ln -s /usr/lib/systemd/system/citac-log@.service \
    "$work/etc-systemd/multi-user.target.wants/citac-log@ttyUSB0.service"
  # A unit of the administrator's own in /etc, enabled under the same name: not the package's.
  ln -s /etc/systemd/system/citac-log@.service \
    "$work/etc-systemd/multi-user.target.wants/citac-log@ttyS1.service"
  # shellcheck disable=SC2086 # the arguments split as dpkg passes them
  (
    unset DPKG_ROOT
    export PATH="$work/bin:$PATH" DPKG_MAINTSCRIPT_PACKAGE=citac
    as_if_systemd "$work/control/$script" $args
  ) || fail "$script $args failed"
  [ "$(paste -sd ';' "$work/calls")" = "$expected" ] ||
    fail "$script $args called '$(paste -sd ';' "$work/calls")', not '$expected'"
  own="$work/etc-systemd/multi-user.target.wants/citac-log@ttyUSB0.service"
  if [ "$script $args" = "postrm purge" ]; then
    [ ! -L "$own" ] || fail "postrm purge left the link of the enabled instance"
  else
    [ -L "$own" ] || fail "$script $args took away the link of the enabled instance"
  fi
  [ -L "$work/etc-systemd/multi-user.target.wants/citac-log@ttyS1.service" ] ||
    fail "$script $args took away a link to the administrator's own unit"
done
echo "package cycle test passed"
