#!/usr/bin/env bash
# What `cmake --install` puts into a fresh prefix works from there: the programs answer --help
# and --version, the man page is there and formats, and citac run in an empty directory finds
# the installed help file (F1 in a tmux pane), and the service's unit runs that citac with the
# options file installed beside it. Where dpkg-deb is, the Debian package that cpack
# makes holds the same files, and they run unpacked; where lintian is, it finds no error and no
# warning in the package. Nothing is installed on the system.
# Usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail
build="$1"
version="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/citac-install-XXXXXX")"
socket="$work/tmux.sock"
cleanup() {
  tmux -S "$socket" kill-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The files of an installed tree under $1 (usr/ or the prefix itself), each a regular file.
check_tree() {
  local root="$1"
  for f in bin/citac bin/citac-sim share/citac/helpcit.hlp share/man/man1/citac.1.gz \
    share/man/man1/citac-sim.1.gz share/doc/citac/changelog.gz share/doc/citac/copyright; do
    [ -f "$root/$f" ] || fail "$root/$f is missing"
  done
  [ -x "$root/bin/citac" ] && [ -x "$root/bin/citac-sim" ] || fail "programs not executable"
}

# The unit in the tree under $1 runs the citac installed with it and reads the options file
# installed with it: $2 is where the tree is installed (its prefix), $3 the /etc it names and
# $4 where that is in the tree.
check_unit() {
  local unit="$1/lib/systemd/system/citac-log@.service"
  [ -f "$unit" ] || fail "$unit is missing"
  [ -f "$4/default/citac-log" ] || fail "$4/default/citac-log is missing"
  grep -qF "ExecStart=$2/bin/citac log " "$unit" ||
    fail "the unit does not run $2/bin/citac: $(grep ExecStart= "$unit")"
  grep -qxF "EnvironmentFile=-$3/default/citac-log" "$unit" ||
    fail "the unit does not read $3/default/citac-log: $(grep EnvironmentFile= "$unit")"
}

# The installed programs' own answers, from a directory that holds nothing of the build.
check_answers() {
  local bin="$1"
  [ "$("$bin/citac" --version)" = "citac $version" ] || fail "citac --version: not 'citac $version'"
  [ "$("$bin/citac-sim" --version)" = "citac-sim $version" ] ||
    fail "citac-sim --version: not 'citac-sim $version'"
  local help
  help="$("$bin/citac" --help)"
  for word in "citac stats" "citac log" --com1 --com2 --simulate --help --version --csv; do
    grep -q -- "$word" <<<"$help" || fail "citac --help does not mention '$word'"
  done
  "$bin/citac-sim" --help | grep -q -- --fault || fail "citac-sim --help does not mention --fault"
  # A command that needs no terminal runs from the installed tree.
  printf '12:00:00    1.5\r\n12:00:01    2.5\r\n' >"$work/run.mer"
  "$bin/citac" stats "$work/run.mer" | grep -q 'readings *2' || fail "citac stats on two readings"
}

# How the pane's program $1 ended, empty while it runs. tmux may be slow to reap it (and then to
# say), so a zombie's status is read off the process itself.
exit_status() {
  local status
  status="$(tmux -S "$socket" display-message -p '#{?pane_dead,#{pane_dead_status},}')"
  if [ -z "$status" ] && [ -r "/proc/$1/stat" ]; then
    local stat
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 0
    read -r -a fields <<<"${stat##*) }"
    # After the name: the state, then the exit code as the 50th field (wait status).
    [ "${fields[0]}" = Z ] && status=$((fields[49] >> 8))
  fi
  echo "$status"
}

# citac in a pane of its own, in an empty directory: F1 must open the installed help.
check_help_found() {
  local bin="$1"
  local dir="$work/empty-$RANDOM"
  mkdir "$dir"
  printf 'set -g status off\nset -g remain-on-exit on\nset -g default-terminal tmux-256color\n' \
    >"$work/tmux.conf"
  env -u TMUX -u TMUX_PANE tmux -S "$socket" -f "$work/tmux.conf" new-session -d -x 80 -y 25 \
    -c "$dir" -e LANG=C.UTF-8 -e LC_ALL=C.UTF-8 -e TERM=tmux-256color -- "$bin/citac" --simulate
  local screen="" i
  for ((i = 0; i < 200; ++i)); do
    screen="$(tmux -S "$socket" capture-pane -p)"
    grep -q 'Volba portu' <<<"$screen" && break
    sleep 0.05
  done
  grep -q 'Volba portu' <<<"$screen" || fail "citac did not start: $screen"
  tmux -S "$socket" send-keys F1
  for ((i = 0; i < 200; ++i)); do
    screen="$(tmux -S "$socket" capture-pane -p)"
    grep -q 'CITAC - OVLADANI UNIVERZALNIHO CITACE' <<<"$screen" && break
    sleep 0.05
  done
  grep -q 'CITAC - OVLADANI UNIVERZALNIHO CITACE' <<<"$screen" ||
    fail "F1 did not show the installed help:"$'\n'"$screen"
  # Escape and Alt+X apart: sent at once they would read as one Alt+Escape.
  tmux -S "$socket" send-keys Escape
  for ((i = 0; i < 200; ++i)); do
    screen="$(tmux -S "$socket" capture-pane -p)"
    grep -q 'CITAC - OVLADANI UNIVERZALNIHO CITACE' <<<"$screen" || break
    sleep 0.05
  done
  tmux -S "$socket" send-keys M-x
  local pid status=""
  pid="$(tmux -S "$socket" display-message -p '#{pane_pid}')"
  for ((i = 0; i < 200; ++i)); do
    status="$(exit_status "$pid")"
    [ -n "$status" ] && break
    sleep 0.05
  done
  [ "$status" = 0 ] || fail "citac did not end with Alt+X (status '$status'):"$'\n'"$(
    tmux -S "$socket" capture-pane -p)"
  tmux -S "$socket" kill-server >/dev/null 2>&1 || true
  [ -z "$(ls -A "$dir")" ] || fail "citac left files in the current directory"
}

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
check_tree "$prefix"
check_unit "$prefix" "$prefix" "$prefix/etc" "$prefix/etc"
for page in citac citac-sim; do
  man="$prefix/share/man/man1/$page.1.gz"
  zcat "$man" | grep -q "^\.TH ${page^^} 1 .*\"citac $version\"" ||
    fail "the man page of $page does not carry version $version"
  if command -v groff >/dev/null; then
    warnings="$(zcat "$man" | groff -man -Tutf8 -ww -z 2>&1)"
    [ -z "$warnings" ] || fail "the man page of $page has faults: $warnings"
  fi
done
zcat "$prefix/share/doc/citac/changelog.gz" | head -1 | grep -q "^citac ($version) " ||
  fail "the changelog's first entry is not version $version"
cd "$work"
check_answers "$prefix/bin"
check_help_found "$prefix/bin"

if command -v dpkg-deb >/dev/null && command -v cpack >/dev/null; then
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$work/cpack.log")"
  deb=("$work"/deb/citac_"$version"_*.deb)
  [ -f "${deb[0]}" ] || fail "cpack made no citac_${version}_*.deb"
  listing="$(dpkg-deb -c "${deb[0]}")"
  for f in ./usr/bin/citac ./usr/bin/citac-sim ./usr/share/citac/helpcit.hlp \
    ./usr/share/man/man1/citac.1.gz ./usr/share/man/man1/citac-sim.1.gz \
    ./usr/share/doc/citac/changelog.gz ./usr/share/doc/citac/copyright; do
    grep -q " $f\$" <<<"$listing" || fail "the package lacks $f"
  done
  [ "$(dpkg-deb -f "${deb[0]}" Package)" = citac ] || fail "package name"
  [ "$(dpkg-deb -f "${deb[0]}" Version)" = "$version" ] || fail "package version"
  # What citac needs to run: the libraries it is linked with, and those it loads for --plot
  # and --mqtt.
  depends="$(dpkg-deb -f "${deb[0]}" Depends)"
  if ldd "$build/citac" | grep -q libncursesw; then
    grep -q libncursesw6 <<<"$depends" || fail "the package needs libncursesw6"
  fi
  grep -q libcairo2 <<<"$depends" || fail "the package needs libcairo2"
  grep -q libfontconfig1 <<<"$depends" || fail "the package needs libfontconfig1"
  if "$build/citac" log --help | tail -n 1 | grep -q "This build has MQTT"; then
    grep -q libmosquitto1 <<<"$depends" || fail "the package needs libmosquitto1"
    grep -q libssl3 <<<"$depends" || fail "the package needs libssl3"
  fi
  dpkg-deb -x "${deb[0]}" "$work/unpacked"
  check_tree "$work/unpacked/usr"
  check_unit "$work/unpacked/usr" /usr /etc "$work/unpacked/etc"
  check_answers "$work/unpacked/usr/bin"
  check_help_found "$work/unpacked/usr/bin"
  if command -v lintian >/dev/null; then
    # Every error and warning counts; lintian's note on running as root does not.
    lintian --tag-display-limit 0 --fail-on error,warning "${deb[0]}" >"$work/lintian.log" 2>&1 ||
      fail "lintian:"$'\n'"$(grep -v 'running with root privileges' "$work/lintian.log")"
  fi
fi
echo "install test passed"
