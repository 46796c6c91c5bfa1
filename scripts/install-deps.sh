#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is missing.
# Safe to run again: it does nothing when everything is present.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang lld pkg-config make
  liblua5.4-dev
  libprotobuf-dev libprotoc-dev protobuf-compiler
  rapidjson-dev
  libcurl4-openssl-dev
  libsqlite3-dev
  libzip-dev zlib1g-dev
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libsdl2-mixer-dev fonts-liberation2
  libmp3lame-dev libvorbis-dev
  fonts-wqy-microhei xvfb xauth xdg-user-dirs
  libboost-dev
  libcpp-httplib-dev libcli11-dev libfmt-dev libtweeny-dev
  libnotify-dev libglib2.0-dev dbus
  libgtest-dev libgmock-dev libbenchmark-dev
  curl zip unzip
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js runs the conformance checks against the official JavaScript client. Any node/npm on PATH
# will do; Debian's packages are the fallback.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
