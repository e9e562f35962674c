#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, if missing.
set -euo pipefail

packages=(build-essential cmake clang libclang-rt-14-dev zlib1g-dev libdeflate-dev libsqlite3-dev libgtest-dev libcrypt-dev libreadline-dev libpq-dev postgresql clang-format unixodbc unixodbc-dev odbcinst python3-pyodbc odbc-postgresql libsqliteodbc)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}" >&2
  echo "install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
