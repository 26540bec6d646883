#!/usr/bin/env bash
# check_answers.sh <tools-dir> <description.json> <answers.json>: checks recorded answers against
# an OpenAPI 2.0 description with a pinned openapi-enforcer (check_answers.js says how).
set -euo pipefail
. "$(dirname "$0")/npm_tool.sh"
prefix=$(npm_tools "$1")
exec node "$(dirname "$0")/check_answers.js" "$prefix/node_modules/openapi-enforcer" "$2" "$3"
