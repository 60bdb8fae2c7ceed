#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some are missing.
set -euo pipefail
need=()
# libmosquitto-dev gives citac log --mqtt, libssl-dev its own checks of the broker's certificate;
# mosquitto, mosquitto-clients and openssl its tests; xvfb, xterm and xdotool run the program in
# a real xterm for the terminal tests.
for pkg in cmake g++ libncurses-dev libgtest-dev tmux libmosquitto-dev libssl-dev mosquitto \
  mosquitto-clients openssl xvfb xterm xdotool; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0
echo "installing: ${need[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
