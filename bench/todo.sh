# The to-do scenarios of bench/run: reading a list (as owner and through a team), creating tasks,
# marking a repeating task done, a bulk change, the cross-list task search and the CalDAV feed.
# Each request is sent once while the server logs its SQL; that log, cut per request, is what
# bench_replay repeats on the database for the scenario's ceiling. Needs bench/lib.sh, bench/seed.sh
# and the variables of bench/run (tmp, base, engine, conns, seconds, cores, replay, password).

todo_lists=100 todo_per_list=100 todo_dated=1000
todo_reads="list_owner list_team tasks_all"
todo_writes="task_create task_done task_bulk"

todo_seed() {
  echo "seeding $todo_lists lists of $todo_per_list tasks ($todo_dated dated)..." >&2
  seed_todo "$todo_lists" "$todo_per_list" "$todo_dated"
  # One page of the task search then covers every list the user sees, as the CalDAV feed does.
  export TARVOLO_SERVICE_PAGECOUNT=$todo_lists
  todo_from=$(date +%s) todo_to=$(( $(date +%s) + 356 * 86400 ))
}

login_token() {
  curl -s --max-time 30 -H 'Content-Type: application/json' \
    -d "{\"username\":\"$1\",\"password\":\"$password\"}" "$base/login" |
    /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])' ||
    { echo "login of $1 failed: no token" >&2; exit 1; }
}

# Sets req_url, req_status and req_env (the settings of bench/wrk/scenario.lua) of a scenario.
todo_request() {
  local bearer="BENCH_TOKEN=$owner_token"
  req_status=200
  case "$1" in
    list_owner) req_url="$base/lists/1" req_env=(BENCH_METHOD=GET "$bearer") ;;
    list_team) req_url="$base/lists/1" req_env=(BENCH_METHOD=GET "BENCH_TOKEN=$member_token") ;;
    task_create) req_url="$base/lists/4" req_status=201
      req_env=(BENCH_METHOD=PUT "$bearer" 'BENCH_BODY={"text":"bench task"}') ;;
    task_done)  # round the repeating tasks of list 2
      req_url="$base/tasks" req_env=(BENCH_METHOD=POST "$bearer" "BENCH_PATH=/api/v1/tasks/{id}"
        "BENCH_ID_FIRST=$(( todo_per_list + 1 ))" "BENCH_ID_COUNT=$todo_per_list"
        'BENCH_BODY={"text":"task {id}","done":true,"repeatAfter":86400}') ;;
    task_bulk) req_url="$base/tasks/bulk" req_env=(BENCH_METHOD=POST "$bearer"
        "BENCH_BODY={\"task_ids\":[$(seq -s, $(( 2 * todo_per_list + 1 )) $(( 2 * todo_per_list + 50 )))],\"text\":\"bulk\",\"done\":true}") ;;
    tasks_all) req_url="$base/tasks/all?sort=duedateasc&startdate=$todo_from&enddate=$todo_to" req_env=(BENCH_METHOD=GET "$bearer") ;;
    caldav) req_url="$base/tasks/caldav"
      req_env=(BENCH_METHOD=GET "BENCH_AUTHORIZATION=Basic $(printf '%s' "benchuser00001:$password" | base64 -w0)") ;;
  esac
}

# The scenario's request once with curl, as wrk sends it; the answer lands in $tmp/answers/NAME
# and the statements the server logged meanwhile in $tmp/replay/NAME.1. A scenario that goes round
# a set of records sends it once for each (NAME.1, NAME.2, ...), and its first answer is checked.
todo_probe() {
  local name=$1 kv method=GET url args=() body="" first="" count=1
  todo_request "$name"
  url=$req_url
  for kv in "${req_env[@]}"; do
    case "$kv" in
      BENCH_METHOD=*) method=${kv#*=} ;;
      BENCH_TOKEN=*) args+=(-H "Authorization: Bearer ${kv#*=}") ;;
      BENCH_AUTHORIZATION=*) args+=(-H "Authorization: ${kv#*=}") ;;
      BENCH_BODY=*) body=${kv#*=} ;;
      BENCH_ID_FIRST=*) first=${kv#*=} ;;
      BENCH_ID_COUNT=*) count=${kv#*=} ;;
      BENCH_PATH=*) url="http://127.0.0.1:$port${kv#*=}" ;;
    esac
  done
  mkdir -p "$tmp/answers" "$tmp/replay"
  local log="$tmp/logs/database.log" from got k id u b send
  for k in $(seq 1 "$count"); do
    u=$url b=$body
    if [ -n "$first" ]; then id=$(( first + k - 1 )) u=${url//\{id\}/$id} b=${body//\{id\}/$id}; fi
    send=("${args[@]}")
    [ -n "$b" ] && send+=(-H 'Content-Type: application/json' -d "$b")
    from=$(( $(stat -c %s "$log") + 1 ))
    got=$(curl -s -o "$tmp/answers/$name" -w '%{http_code}' --max-time 30 -X "$method" "${send[@]}" "$u")
    tail -c "+$from" "$log" >"$tmp/replay/$name.$k"
    [ "$got" = "$req_status" ] || { echo "$name: $method $u answered $got, expected $req_status" >&2; exit 1; }
    [ "$k" -gt 1 ] && continue
    /usr/bin/python3 "$here/bench/check_answer.py" "$name" "$tmp/answers/$name" "$todo_per_list" "$todo_dated" ||
      { echo "$name: the answer is not what the scenario needs" >&2; exit 1; }
  done
  # A create's replay goes on with the row each round inserts, not with this one (bench/replay.cpp).
  [ "$req_status" = 201 ] && /usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["id"])' \
    "$tmp/answers/$name" >"$tmp/inserted_$name"
  return 0
}

# The to-do world's logins and one checked request per scenario, with the SQL log on; the server
# is then restarted without it for the load.
todo_probes() {
  owner_token=$(login_token benchuser00001)
  member_token=$(login_token benchuser00002)
  local s
  for s in $todo_reads caldav $todo_writes; do todo_probe "$s"; done
  stop_tarvolo
}

# bench_replay on the bench database with the statements of the scenario's requests.
replay_rate() {  # replay_rate NAME THREADS
  local logs=() f
  for f in "$tmp/replay/$1".*; do logs+=(--log "$f"); done
  [ -f "$tmp/inserted_$1" ] && logs+=(--inserted-id "$(cat "$tmp/inserted_$1")")
  if [ "$engine" = mysql ]; then
    MYSQL_PWD="$TARVOLO_TEST_MYSQL_PASSWORD" "$replay" --mysql "$TARVOLO_TEST_MYSQL_HOST" --user "$TARVOLO_TEST_MYSQL_USER" \
      --database "$TARVOLO_TEST_MYSQL_DATABASE" "${logs[@]}" --threads "$2" --seconds "$seconds"
  else
    "$replay" --sqlite "$TARVOLO_DATABASE_PATH" "${logs[@]}" --threads "$2" --seconds "$seconds"
  fi >"$tmp/results/$1_ref"
}
# Threads of a write's replay. SQLite allows one writer at a time. On MariaDB a transaction holds
# its locks across a round trip per statement: as many sessions as wrk keeps requests in flight.
writer_threads() { [ "$engine" = sqlite ] && echo 1 || echo "$conns"; }

# Each scenario under load, its replay right after it, so both see the same database; reads
# before writes, so that the tasks created do not change what the reads find.
todo_load() {
  local s writers; writers=$(writer_threads)
  for s in $todo_reads $todo_writes; do
    todo_request "$s"
    warm "$req_url" "${req_env[@]}"
    wrk_run "$s" "$req_url" "$conns" "$seconds" "$server_pid" "${req_env[@]}"
    case " $todo_writes " in *" $s "*) replay_rate "$s" "$writers" ;; *) replay_rate "$s" "$cores" ;; esac
  done
}
# The feed checks a password on every request: it runs like the logins, in whole bcrypt rounds,
# and its raw bcrypt rate is measured right after it, as the machine's load drifts.
todo_caldav_load() {
  todo_request caldav
  settle "$server_pid"
  wrk_run caldav "$req_url" "$login_conns" "$login_seconds" "$server_pid" "${req_env[@]}"
  settle "$server_pid"
  "$bcrypt" rate --seconds "$login_seconds" >"$tmp/results/caldav_bcrypt_ref"
}

# The table rows of the scenarios (row, at_least and ref_rate of bench/run).
todo_rows() {
  local r_owner r_all r_caldav_ref
  r_owner=$(rate list_owner) r_all=$(rate tasks_all)
  row list_owner "GET /lists/:id (100 tasks)" "replay ($cores thr)" "$(ref_rate list_owner_ref)" ">= 0.6" \
    "$(at_least "$r_owner" "$(ref_rate list_owner_ref)" 0.6)"
  row list_team "  the same through a team" "the owner's figure" "$r_owner" ">= 0.9" \
    "$(at_least "$(rate list_team)" "$r_owner" 0.9)"
  local s label
  for s in task_create task_done task_bulk; do
    case $s in
      task_create) label="PUT /lists/:id (task create)" ;;
      task_done) label="POST /tasks/:id (repeating done)" ;;
      task_bulk) label="POST /tasks/bulk (50 tasks)" ;;
    esac
    row "$s" "$label" "replay ($(writer_threads) thr)" "$(ref_rate "${s}_ref")" ">= 0.5" \
      "$(at_least "$(rate "$s")" "$(ref_rate "${s}_ref")" 0.5)"
  done
  row tasks_all "GET /tasks/all (due, window)" "replay ($cores thr)" "$(ref_rate tasks_all_ref)" ">= 0.5" \
    "$(at_least "$r_all" "$(ref_rate tasks_all_ref)" 0.5)"
  # The costs of one search and one raw check add up per request.
  r_caldav_ref=$(awk -v a="$r_all" -v b="$(ref_rate caldav_bcrypt_ref)" 'BEGIN {if (a > 0 && b > 0) printf "%.2f", 1 / (1 / a + 1 / b); else print 0}')
  row caldav "GET /tasks/caldav (1000 dated)" "tasks/all + bcrypt" "$r_caldav_ref" ">= 0.8" \
    "$(at_least "$(rate caldav)" "$r_caldav_ref" 0.8)"
}

# Statements per request, from the log of each scenario's one request.
todo_statements() {
  local s out=""
  for s in $todo_reads caldav $todo_writes; do
    out+=" $s $(grep -c '^\[SQL\] \[INFO\]' "$tmp/replay/$s.1")"
  done
  echo "SQL statements per request:$out"
  local f failed=""
  for s in $todo_reads $todo_writes; do
    f=$(sed -n 's/.*\bfailed=\([0-9]*\).*/\1/p' "$tmp/results/${s}_ref")
    [ "${f:-0}" -eq 0 ] || failed+=" $s $f"
  done
  [ -z "$failed" ] || echo "replayed requests rolled back after a conflict:$failed"
}
