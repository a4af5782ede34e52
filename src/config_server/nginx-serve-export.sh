#!/usr/bin/env bash
# Serves an export of pellavine-config-server with nginx in the foreground,
# using nginx-site.conf beside this script; for trying the static set-up, and
# used by the tests and the benchmark. A production nginx includes
# nginx-site.conf in its own configuration instead.
#
#   nginx-serve-export.sh EXPORT_DIR HOST:PORT [STATE_DIR]
#
# WORKERS=N sets nginx's worker processes (default: one per core).
set -euo pipefail
EXPORT_DIR=$(cd "${1:?usage: nginx-serve-export.sh EXPORT_DIR HOST:PORT [STATE_DIR]}" && pwd)
LISTEN=${2:?usage: nginx-serve-export.sh EXPORT_DIR HOST:PORT [STATE_DIR]}
STATE=${3:-$(mktemp -d)}
mkdir -p "$STATE"
HERE=$(cd "$(dirname "$0")" && pwd)

# Workers run as an unprivileged user when started as root: they must be able
# to read the export.
chmod -R a+rX "$EXPORT_DIR"
sed -e "s|LISTEN;|$LISTEN;|" -e "s|EXPORT_ROOT;|$EXPORT_DIR;|" "$HERE/nginx-site.conf" > "$STATE/site.conf"
cat > "$STATE/nginx.conf" <<CONF
worker_processes ${WORKERS:-auto};
pid $STATE/nginx.pid;
error_log $STATE/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  open_file_cache max=1000;
  keepalive_requests 100000;
  client_body_temp_path $STATE;
  proxy_temp_path $STATE;
  fastcgi_temp_path $STATE;
  uwsgi_temp_path $STATE;
  scgi_temp_path $STATE;
  include $STATE/site.conf;
}
CONF
exec nginx -p "$STATE" -c "$STATE/nginx.conf" -g 'daemon off;'
