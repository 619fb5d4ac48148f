#!/usr/bin/env bash
# Installs the given Debian packages that are not installed yet. A package
# of another architecture (name:i386) adds that architecture first.
set -euo pipefail
missing=()
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "These packages are missing; install them as root: ${missing[*]}" >&2
  exit 1
fi
for package in "${missing[@]}"; do
  case "$package" in
    *:*)
      arch=${package##*:}
      dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
      ;;
  esac
done
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
