# The database of bench/scale, written straight into the tables: one INSERT ... SELECT over a
# recursive CTE per table, so that a million tasks take seconds. Reads engine, hash and users
# (bench_database) and runs through sql().
#
# With N tasks: max(20, N/100) users, each with one namespace and two labels.
#   list 1       user 2's list of 100 tasks (90 top-level, 10 subtasks): GET /lists/1
#   lists 2-6    user 1's own lists; lists 7-11 user 3's, shared with team 1 (user 1 is a member):
#                N/1000 tasks each, so user 1 sees N/100 tasks (1%) in 10 lists (one page)
#   lists 12-    100 tasks each, owned by users 2..U, each shared with one user other than 1
# Rows carry their ids (i), whatever order the engine makes them in. Every task carries two labels and one assignee; teams of 50 members, team 2 on share a list and
# a namespace each.

# The CTE of the numbers 1..COUNT: the square of a recursive one of sqrt(COUNT) rows, so that no
# engine materialises (MariaDB: into a temporary table on disk) millions of rows first.
numbers() {  # numbers COUNT
  local k=1
  while [ $(( k * k )) -lt "$1" ]; do k=$(( k + 1 )); done
  echo "WITH RECURSIVE d(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM d WHERE i < $(( k - 1 ))),
    n(i) AS (SELECT a.i * $k + b.i + 1 FROM d a CROSS JOIN d b WHERE a.i * $k + b.i < $1)"
}
# The secondary indexes of the big tables go before the seed and come back after it: building an
# index from all rows at once is several times quicker than a million inserts into it.
big_tables="'tasks', 'label_task', 'task_assignees'"
index_statements() {  # index_statements drop|add
  if [ "$engine" = mysql ]; then
    local per_index="SELECT table_name t, index_name i, non_unique u, GROUP_CONCAT(CONCAT('\`', column_name, '\`')
      ORDER BY seq_in_index) c FROM information_schema.statistics WHERE table_schema = DATABASE()
      AND table_name IN ($big_tables) AND index_name <> 'PRIMARY' GROUP BY t, i, u"
    local change="CONCAT('DROP INDEX \`', i, '\`')"
    [ "$1" = add ] && change="CONCAT('ADD ', IF(u = 0, 'UNIQUE ', ''), 'INDEX \`', i, '\` (', c, ')')"
    sql -N -e "SELECT CONCAT('ALTER TABLE \`', t, '\` ', GROUP_CONCAT($change), ';') FROM ($per_index) x GROUP BY t"
  elif [ "$1" = add ]; then
    sql "SELECT sql || ';' FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL AND tbl_name IN ($big_tables)"
  else
    sql "SELECT 'DROP INDEX \`' || name || '\`;' FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL
      AND tbl_name IN ($big_tables)"
  fi
}

scale_users() { local u=$(( $1 / 100 )); echo $(( u > 20 ? u : 20 )); }

seed_scale() {  # seed_scale TASKS
  local n=$1 u mine lists teams div prefix
  u=$(scale_users "$n") mine=$(( n / 100 ))
  lists=$(( 11 + (n - 100 - mine + 99) / 100 )) teams=$(( (u + 49) / 50 ))
  local name_expr now_expr mail_expr
  if [ "$engine" = mysql ]; then
    name_expr="CONCAT('benchuser', LPAD(i, 5, '0'))" now_expr="UNIX_TIMESTAMP()"
    mail_expr="CONCAT($name_expr, '@bench.invalid')"
    div=DIV prefix="SET SESSION max_recursive_iterations = $(( users + 1 ));"
    cat_text() { echo "CONCAT('$1', $2)"; }
    sql -e "SET FOREIGN_KEY_CHECKS = 0; $(for t in $scale_tables; do printf 'TRUNCATE TABLE `%s`; ' "$t"; done)"
  else
    name_expr="printf('benchuser%05d', i)" now_expr="CAST(strftime('%s', 'now') AS INTEGER)"
    mail_expr="$name_expr || '@bench.invalid'"
    div=/
    cat_text() { echo "'$1' || $2"; }
    # Index pages of a million rows at a time: a page cache that holds them, no syncs.
    prefix="PRAGMA cache_size = -524288; PRAGMA synchronous = OFF;"
  fi
  local list_of="CASE WHEN i <= 100 THEN 1 WHEN i <= $(( 100 + mine )) THEN 2 + (i - 101) % 10
    ELSE 12 + (i - $(( 101 + mine ))) $div 100 END"
  local owner_of="CASE WHEN i = 1 THEN 2 WHEN i <= 6 THEN 1 WHEN i <= 11 THEN 3 ELSE 2 + i % $(( u - 1 )) END"
  local add_indexes drop_indexes
  add_indexes=$(index_statements add) drop_indexes=$(index_statements drop)
  sql <<SQL
$prefix
$drop_indexes
INSERT INTO users (id, username, password, email, is_active, password_reset_token, email_confirm_token, created, updated)
$(numbers $u) SELECT i, $name_expr, '$hash', $mail_expr, 1, '', '', $now_expr, $now_expr FROM n;
INSERT INTO namespaces (id, name, description, owner_id, created, updated)
$(numbers $u) SELECT i, $(cat_text 'namespace ' i), '', i, $now_expr, $now_expr FROM n;
INSERT INTO \`list\` (id, title, description, owner_id, namespace_id, created, updated)
$(numbers $lists) SELECT i, $(cat_text 'list ' i), '', $owner_of, $owner_of, $now_expr, $now_expr FROM n;
INSERT INTO tasks (id, text, description, done, due_date_unix, reminders_unix, created_by_id, list_id, repeat_after,
  parent_task_id, priority, start_date_unix, end_date_unix, created, updated)
$(numbers $n) SELECT i, $(cat_text 'task ' i), '', CASE WHEN i % 5 = 0 THEN 1 ELSE 0 END,
  CASE WHEN i % 3 = 0 THEN $now_expr + (i % 60) * 86400 ELSE 0 END, 'null', 1 + i % $u, $list_of, 0,
  CASE WHEN i <= 100 AND i % 10 = 0 THEN i - 1 ELSE 0 END, i % 5, 0, 0, $now_expr, $now_expr FROM n;
INSERT INTO labels (id, title, description, hex_color, created_by_id, created, updated)
$(numbers $(( 2 * u ))) SELECT i, $(cat_text 'label ' i), '', 'e8e8e8', (i + 1) $div 2, $now_expr, $now_expr FROM n;
INSERT INTO label_task (task_id, label_id, created)
$(numbers $(( 2 * n ))) SELECT (i + 1) $div 2, 1 + (i * 7) % $(( 2 * u )), $now_expr FROM n;
INSERT INTO task_assignees (task_id, user_id, created)
$(numbers $n) SELECT i, 1 + (i * 3) % $u, $now_expr FROM n;
INSERT INTO teams (id, name, description, created_by_id, created, updated)
$(numbers $teams) SELECT i, $(cat_text 'team ' i), '', 1 + (i - 1) * 50, $now_expr, $now_expr FROM n;
INSERT INTO team_members (team_id, user_id, admin, created)
$(numbers $u) SELECT 1 + (i - 1) $div 50, i, CASE WHEN i % 50 = 1 THEN 1 ELSE 0 END, $now_expr FROM n;
INSERT INTO team_list (team_id, list_id, \`right\`, created, updated)
$(numbers 5) SELECT 1, 6 + i, 0, $now_expr, $now_expr FROM n;
INSERT INTO team_list (team_id, list_id, \`right\`, created, updated)
$(numbers $teams) SELECT i, 11 + i, 0, $now_expr, $now_expr FROM n WHERE i > 1;
INSERT INTO team_namespaces (team_id, namespace_id, \`right\`, created, updated)
$(numbers $teams) SELECT i, i + 1, 0, $now_expr, $now_expr FROM n WHERE i > 1;
INSERT INTO users_list (user_id, list_id, \`right\`, created, updated)
$(numbers $lists) SELECT 2 + (i + 7) % $(( u - 1 )), i, 0, $now_expr, $now_expr FROM n WHERE i >= 12;
INSERT INTO users_namespace (user_id, namespace_id, \`right\`, created, updated)
$(numbers $u) SELECT 2 + (i + 3) % $(( u - 1 )), i, 0, $now_expr, $now_expr FROM n WHERE i >= 2;
$add_indexes
SQL
}
scale_tables="users namespaces list tasks labels label_task task_assignees teams team_members team_list
  team_namespaces users_list users_namespace"
