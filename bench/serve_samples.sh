# Sourced by the benchmarks that need the sample settings served.
#   serve_samples SERVER CONFIG_DIR DIR
# starts a pellavine-config-server of our own on 127.0.0.1, on a port the
# kernel picks, with the sample documents of CONFIG_DIR (game, common, quiet)
# imported into DIR/s.sqlite, and sets `port` and `pid` (the caller's trap
# stops it). The promotion picture's address (externalimage) is replaced by
# one where nothing answers: the samples name make play's server
# (127.0.0.1:8787), which no benchmark may use. Exits when the server does
# not start or does not serve the game document. A benchmark never uses a
# server it did not start: every game run names its settings addresses, this
# server's or $offline_url.
offline_url='http://127.0.0.1:0/macros/echo?user_content_key=none&lib=PellavineDemo'  # port 0: nothing answers
serve_samples() {
  local server=$1 samples=$2 dir=$3 doc
  sed '/"mkey": "externalimage"/,/"mvalues"/ s|"mvalues": "[^"]*"|"mvalues": "http://127.0.0.1:0/promo.png"|' \
    "$samples/common.json" >"$dir/common.json"
  grep -q '"mvalues": "http://127.0.0.1:0/promo.png"' "$dir/common.json" ||
    { echo "serve_samples: no externalimage row in $samples/common.json to point at this machine" >&2; exit 1; }
  for doc in game common quiet; do
    local file=$samples/$doc.json
    [ "$doc" = common ] && file=$dir/common.json
    "$server" import --db "$dir/s.sqlite" --token "demo-$doc" --lib PellavineDemo "$file" >/dev/null
  done
  "$server" serve --db "$dir/s.sqlite" --listen 127.0.0.1:0 >"$dir/server.log" 2>&1 &
  pid=$!
  port=""
  # The server names the address it serves once it listens.
  for _ in $(seq 200); do
    port=$(sed -n 's|.*serving http://127.0.0.1:\([0-9][0-9]*\)/macros/echo.*|\1|p' "$dir/server.log" | head -n 1)
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$port" ]; then
    echo "the configuration server did not start" >&2
    cat "$dir/server.log" >&2
    exit 1
  fi
  local reply
  reply=$(exec 3<>"/dev/tcp/127.0.0.1/$port" &&
    printf 'GET /macros/echo?user_content_key=demo-game&lib=PellavineDemo HTTP/1.0\r\n\r\n' >&3 && cat <&3) || true
  case "$reply" in
    "HTTP/1."[01]" 200"*'"mkey"'*) ;;
    *) echo "the configuration server on port $port does not serve the sample game document" >&2; exit 1 ;;
  esac
}
