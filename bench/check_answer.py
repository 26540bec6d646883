"""Checks that one answer of a bench scenario holds what the scenario measures.

    check_answer.py SCENARIO FILE TASKS_PER_LIST DATED

Exits 1 with the reason on standard error when it does not."""
import json
import sys
import time


def tree(tasks):
    for t in tasks or []:
        yield t
        yield from tree(t.get("subtasks"))


def main():
    name, path, per_list, dated = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    with open(path, encoding="utf-8") as f:
        text = f.read()
    problem = None
    if name == "caldav":
        events = text.count("BEGIN:VEVENT")
        if events != dated:
            problem = f"{events} events, expected {dated}"
    else:
        answer = json.loads(text)
        if name in ("list_owner", "list_team"):
            tasks = list(tree(answer.get("tasks")))
            nested = sum(1 for t in answer.get("tasks") or [] if t.get("subtasks"))
            bad = [t["id"] for t in tasks if len(t.get("labels") or []) != 2 or len(t.get("assignees") or []) != 1]
            if len(tasks) != per_list or bad or nested == 0:
                problem = f"{len(tasks)} tasks, {nested} with subtasks, without 2 labels and 1 assignee: {bad[:5]}"
        elif name == "tasks_all":
            due = [t["dueDate"] for t in answer or []]
            if len(due) != dated or due != sorted(due):
                problem = f"{len(due)} tasks (expected {dated}), sorted by due date: {due == sorted(due)}"
        elif name == "task_create":
            if not answer.get("id") or answer.get("text") != "bench task":
                problem = "no new task"
        elif name == "task_done":
            # seeded ten days overdue; done moves it a day on and keeps it open
            if answer.get("done") or answer.get("dueDate", 0) <= time.time() - 10 * 86400:
                problem = "the repeating task did not move on"
        elif name == "task_bulk":
            if not answer.get("done") or len(answer.get("task_ids") or []) != 50:
                problem = "the bulk change did not answer its 50 tasks"
    if problem:
        print(f"{name}: {problem}", file=sys.stderr)
        sys.exit(1)


main()
