#!/usr/bin/env bash
# Installs what is missing, builds the Release server and starts it with
# ./data as its working directory.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVEX_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
mkdir -p data
cd data
HTTP_PORT=1011 HTTPS_PORT=1013 TCP_PORT=1012
if [ "$(id -u)" -ne 0 ] && [ ! -f options.json ]; then
  # Ports below 1024 need privileges: without root, start on 8011/8013/8012.
  HTTP_PORT=8011 HTTPS_PORT=8013 TCP_PORT=8012
  printf '{\n\t"WebHttpPort": %s,\n\t"WebHttpsPort": %s,\n\t"TCPPort": %s\n}' \
    "$HTTP_PORT" "$HTTPS_PORT" "$TCP_PORT" > options.json
  chmod 600 options.json
elif [ -f options.json ]; then
  HTTP_PORT=$(python3 -c 'import json;print(json.load(open("options.json")).get("WebHttpPort",1011))' 2>/dev/null || echo 1011)
  HTTPS_PORT=$(python3 -c 'import json;print(json.load(open("options.json")).get("WebHttpsPort",1013))' 2>/dev/null || echo 1013)
fi
cat <<MSG
Talvex server starting in $(pwd)
  Admin console: http://localhost:${HTTP_PORT}/  or  https://localhost:${HTTPS_PORT}/
  Sign in as:    admin / quirt  (InitialAdminPassword in data/options.json; change it after signing in)
  Stop with Ctrl-C.
MSG
exec ../build/talvex-server
