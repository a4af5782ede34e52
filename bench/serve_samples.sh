# Sourced by the benchmarks that need the sample settings served.
#   serve_samples SERVER CONFIG_DIR DIR FIRST_PORT
# starts a pellavine-config-server on the first free port from FIRST_PORT with
# the sample documents of CONFIG_DIR (game, common, quiet) imported into
# DIR/s.sqlite, and sets `port` and `pid` (the caller's trap stops it). Exits
# when the server does not start.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
serve_samples() {
  local server=$1 samples=$2 dir=$3 doc
  port=$4
  while listening "$port"; do port=$((port + 1)); done
  for doc in game common quiet; do
    "$server" import --db "$dir/s.sqlite" --token "demo-$doc" --lib PellavineDemo "$samples/$doc.json" >/dev/null
  done
  "$server" serve --db "$dir/s.sqlite" --listen "127.0.0.1:$port" >"$dir/server.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do listening "$port" && break; sleep 0.05; done
  listening "$port" || { echo "the configuration server did not start" >&2; cat "$dir/server.log" >&2; exit 1; }
}
