#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the main job need.
# Idempotent: only what is missing is installed, and apt is not touched when
# everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev zlib1g-dev libcurl4-openssl-dev libpugixml-dev libasio-dev
  libsimpleini-dev libcpp-httplib-dev
  qt6-base-dev qt6-webengine-dev fonts-wqy-microhei
)
if [ -n "${VEXDRAW_EXTRA_PACKAGES:-}" ]; then
  read -r -a extra <<<"$VEXDRAW_EXTRA_PACKAGES"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
