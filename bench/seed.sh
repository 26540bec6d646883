# Seeds of the bench scripts, written straight into the database with one statement per table
# (recursive CTEs), on SQLite and MariaDB alike. They need bench_database (bench/lib.sh) to have
# run: sql(), engine, hash. Rows get explicit identifiers so that the scenarios can name them.

# SQL text that joins its arguments as strings, in the engine's dialect.
cat_sql() {
  local sep=" || " out="" a
  [ "$engine" = mysql ] && sep=", "
  for a in "$@"; do out="${out:+$out$sep}$a"; done
  if [ "$engine" = mysql ]; then echo "CONCAT($out)"; else echo "($out)"; fi
}
# Integer division in the engine's dialect.
div_sql() { if [ "$engine" = mysql ]; then echo "(($1) DIV ($2))"; else echo "(($1) / ($2))"; fi; }
# n(i) counting 1..N, to start a WITH RECURSIVE clause.
count_to() { echo "n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1)"; }
seed_now() { date +%s; }

# seed_users N: benchuser00001..N, all with the password hashed once in $hash.
seed_users() {
  local n=$1 name
  if [ "$engine" = mysql ]; then name="CONCAT('benchuser', LPAD(i, 5, '0'))"; else name="printf('benchuser%05d', i)"; fi
  sql <<SQL
$(recursion_prefix "$n")
INSERT INTO users (id, username, password, email, is_active, password_reset_token, email_confirm_token, created, updated)
WITH RECURSIVE $(count_to "$n")
SELECT i, $name, '$hash', $(cat_sql "$name" "'@bench.invalid'"), 1, '', '', $(seed_now), $(seed_now) FROM n;
SQL
}
recursion_prefix() { [ "$engine" = mysql ] && echo "SET SESSION max_recursive_iterations = $(( $1 + 1 ));" || true; }

# seed_todo LISTS PER_LIST DATED: the to-do world of the scenarios. Needs at least 101 users.
#   user 1 owns every list (10 per namespace), PER_LIST tasks in each, task ids list by list;
#   list 1: every task has labels 1 and 2 and one assignee (users 2..), every fifth is a subtask
#     of the task before it; shared read-only with team 1 (users 2..51, user 51 its admin and
#     creator; user 2 is the scenarios' team member), with users 52..61 on the list and users
#     62..71 on its namespace;
#   list 2: repeating tasks (daily), due ten days ago; list 3: the bulk scenario's tasks;
#   list 4: where tasks are created; the last DATED tasks are due between 1 and 300 days ahead.
seed_todo() {
  local lists=$1 per=$2 dated=$3
  local tasks=$(( lists * per )) spaces=$(( (lists + 9) / 10 )) now day=86400
  now=$(seed_now)
  local list_of; list_of="($(div_sql "i - 1" "$per") + 1)"
  local due="CASE WHEN i > $(( tasks - dated )) THEN $now + $day * (1 + i % 300)
                  WHEN $list_of = 2 THEN $now - 10 * $day ELSE 0 END"
  sql <<SQL
$(recursion_prefix "$tasks")
INSERT INTO namespaces (id, name, description, owner_id, created, updated)
WITH RECURSIVE $(count_to "$spaces")
SELECT i, $(cat_sql "'namespace '" i), '', 1, $now, $now FROM n;
INSERT INTO list (id, title, description, owner_id, namespace_id, created, updated)
WITH RECURSIVE $(count_to "$lists")
SELECT i, $(cat_sql "'list '" i), '', 1, $(div_sql "i - 1" 10) + 1, $now, $now FROM n;
INSERT INTO tasks (id, text, description, done, due_date_unix, reminders_unix, created_by_id, list_id, repeat_after,
                   parent_task_id, priority, start_date_unix, end_date_unix, created, updated)
WITH RECURSIVE $(count_to "$tasks")
SELECT i, $(cat_sql "'task '" i), '', 0, $due, 'null', 1, $list_of,
       CASE WHEN $list_of = 2 THEN $day ELSE 0 END,
       CASE WHEN i <= $per AND i % 5 = 0 THEN i - 1 ELSE 0 END, i % 4, 0, 0, $now, $now FROM n;
INSERT INTO labels (id, title, description, hex_color, created_by_id, created, updated)
VALUES (1, 'urgent', '', 'e8e8e8', 1, $now, $now), (2, 'home', '', '1973ff', 1, $now, $now);
INSERT INTO label_task (task_id, label_id, created)
WITH RECURSIVE $(count_to "$(( 2 * per ))")
SELECT $(div_sql "i + 1" 2), 2 - i % 2, $now FROM n;
INSERT INTO task_assignees (task_id, user_id, created)
WITH RECURSIVE $(count_to "$per")
SELECT i, 2 + (i - 1) % 100, $now FROM n;
INSERT INTO teams (id, name, description, created_by_id, created, updated) VALUES (1, 'bench team', '', 51, $now, $now);
INSERT INTO team_members (team_id, user_id, admin, created)
WITH RECURSIVE $(count_to 50)
SELECT 1, i + 1, CASE WHEN i = 50 THEN 1 ELSE 0 END, $now FROM n;
INSERT INTO team_list (team_id, list_id, \`right\`, created, updated) VALUES (1, 1, 0, $now, $now);
INSERT INTO users_list (user_id, list_id, \`right\`, created, updated)
WITH RECURSIVE $(count_to 10)
SELECT 51 + i, 1, 0, $now, $now FROM n;
INSERT INTO users_namespace (user_id, namespace_id, \`right\`, created, updated)
WITH RECURSIVE $(count_to 10)
SELECT 61 + i, 1, 0, $now, $now FROM n;
SQL
}
