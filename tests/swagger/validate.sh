#!/usr/bin/env bash
# validate.sh <tools-dir> <description.json>: validates an OpenAPI 2.0 document with a pinned
# swagger-cli.
set -euo pipefail
. "$(dirname "$0")/npm_tool.sh"
prefix=$(npm_tools "$1")
exec "$prefix/node_modules/.bin/swagger-cli" validate "$2"
