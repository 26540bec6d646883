# Shell pieces shared by the bench scripts. The functions read the variables the script sets
# before it calls them: here, tmp, engine, bin, bcrypt, password, users, wrk_threads.

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# Waits until something answers HTTP on the port.
wait_http() {
  for _ in $(seq 1 200); do
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$1/" && return 0
    sleep 0.05
  done
  echo "nothing answers on port $1" >&2; return 1
}
# CPU seconds (user + system) of processes, in clock ticks.
cpu_ticks() {
  local sum=0 p
  for p in "$@"; do
    [ -r "/proc/$p/stat" ] || continue
    sum=$(( sum + $(sed 's/^.*) //' "/proc/$p/stat" | awk '{print $12 + $13}') ))
  done
  echo "$sum"
}
# Waits (up to 15 s) until the server uses less than one core: requests still queued when wrk
# stops (bcrypt checks take a second each) would otherwise run into the next measure.
settle() {
  local before after
  for _ in $(seq 1 30); do
    before=$(cpu_ticks "$1"); sleep 0.5; after=$(cpu_ticks "$1")
    [ $(( (after - before) * 2 )) -lt "$(getconf CLK_TCK)" ] && return 0
  done
}
peak_rss_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

# Exports the settings of the chosen engine for the server and defines sql(), which runs SQL
# from standard input (or -e) on the bench database. MySQL: starts the private MariaDB.
bench_database() {
  for v in $(compgen -e | grep '^TARVOLO_' || true); do unset "$v"; done
  export HOME="$tmp" TARVOLO_SERVICE_ROOTPATH="$tmp" TARVOLO_LOG_PATH="$tmp/logs"
  export TARVOLO_SERVICE_JWTSECRET="bench-$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
  export TARVOLO_LOG_HTTP=file TARVOLO_LOG_STANDARD=file TARVOLO_LOG_ERRORS=file
  mkdir -p "$tmp/logs" "$tmp/results"
  echo "hashing the seed password once (bcrypt cost 14)..." >&2
  hash=$("$bcrypt" hash "$password")

  if [ "$engine" = mysql ]; then
    "$here/scripts/services/mariadb" start "$tmp/services" >/dev/null
    set -a; . "$tmp/services/mariadb.env"; set +a
    mysql_host=${TARVOLO_TEST_MYSQL_HOST%:*} mysql_port=${TARVOLO_TEST_MYSQL_HOST##*:}
    export TARVOLO_DATABASE_TYPE=mysql TARVOLO_DATABASE_HOST="$TARVOLO_TEST_MYSQL_HOST"
    export TARVOLO_DATABASE_USER="$TARVOLO_TEST_MYSQL_USER" TARVOLO_DATABASE_PASSWORD="$TARVOLO_TEST_MYSQL_PASSWORD"
    export TARVOLO_DATABASE_DATABASE="$TARVOLO_TEST_MYSQL_DATABASE"
    sql() {
      MYSQL_PWD="$TARVOLO_TEST_MYSQL_PASSWORD" mariadb --no-defaults --protocol=TCP -h "$mysql_host" -P "$mysql_port" \
        -u "$TARVOLO_TEST_MYSQL_USER" "$TARVOLO_TEST_MYSQL_DATABASE" "$@"
    }
  else
    export TARVOLO_DATABASE_TYPE=sqlite TARVOLO_DATABASE_PATH="$tmp/tarvolo.db"
    sql() { sqlite3 -bail "$TARVOLO_DATABASE_PATH" "$@"; }
  fi
}

# Answers must be what the scenario expects before any load is sent.
expect() {  # expect STATUS METHOD URL [curl args...]
  local want=$1 method=$2 url=$3; shift 3
  local got
  got=$(curl -s -o /dev/null -w '%{http_code}' --max-time 30 -X "$method" "$@" "$url")
  [ "$got" = "$want" ] || { echo "$method $url answered $got, expected $want" >&2; exit 1; }
}

# wrk_run NAME URL CONNS SECONDS PIDS [ENV...]: one wrk run; its figures and the CPU seconds and
# peak RSS of PIDS (the first is the one whose RSS counts) land in results/NAME.
wrk_run() {
  local name=$1 url=$2 c=$3 d=$4 pids=$5; shift 5
  local t=$(( c < wrk_threads ? c : wrk_threads ))
  local before after line
  before=$(cpu_ticks $pids)
  line=$(env "$@" wrk -t "$t" -c "$c" -d "${d}s" --timeout 60s -s "$here/bench/wrk/scenario.lua" "$url" | grep '^BENCH ')
  after=$(cpu_ticks $pids)
  local first=${pids%% *}
  echo "$line cpu_ticks=$(( after - before )) rss_kb=$(peak_rss_kb "$first") conns=$c" >"$tmp/results/$name"
}
# A short run first, so that connections, caches and pools are warm when the measure starts.
warm() { local url=$1; shift; env "$@" wrk -t 2 -c 8 -d 1s --timeout 10s -s "$here/bench/wrk/scenario.lua" "$url" >/dev/null; }
field() { sed -n "s/.*\b$2=\([^ ]*\).*/\1/p" "$tmp/results/$1"; }
rate() { awk -v n="$(field "$1" requests)" -v us="$(field "$1" duration_us)" 'BEGIN {printf "%.1f", n * 1e6 / us}'; }


# Starts tarvolo on a free port in $tmp; sets server_pid, port and base (the API's URL).
start_tarvolo() {
  port=$(free_port)
  export TARVOLO_SERVICE_INTERFACE="127.0.0.1:$port"
  (cd "$tmp" && exec "$bin" web >"$tmp/logs/server.out" 2>&1) &
  server_pid=$!
  wait_http "$port" || { cat "$tmp/logs/server.out" >&2; exit 1; }
  base="http://127.0.0.1:$port/api/v1"
}
stop_tarvolo() {
  kill -INT "$server_pid" && wait "$server_pid" || true
  server_pid=""
}
# Stops what the script started (the trap on EXIT); also after Ctrl-C.
bench_cleanup() {
  set +e
  for p in "${bg_pids[@]}"; do kill "$p" 2>/dev/null; done
  [ -n "${server_pid:-}" ] && kill -INT "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [ -n "${nginx_pid:-}" ] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  [ "$engine" = mysql ] && "$here/scripts/services/mariadb" stop "$tmp/services" >/dev/null 2>&1
  rm -rf "$tmp"
}
