#!/usr/bin/env bash
# validate.sh <tools-dir> <description.json>: validates an OpenAPI 2.0 document with a pinned
# swagger-cli, installed on first use into <tools-dir> (under the build tree). Test processes run
# in parallel, so the install is serialised by a lock.
set -euo pipefail
tools="$1"; doc="$2"
version=4.0.4
cli="$tools/swagger-cli-$version/node_modules/.bin/swagger-cli"
mkdir -p "$tools"
(
  flock 9
  if [ ! -x "$cli" ]; then
    npm install --silent --no-audit --no-fund --prefix "$tools/swagger-cli-$version" \
      "@apidevtools/swagger-cli@$version" >&2
  fi
) 9>"$tools/.swagger-cli.lock"
exec "$cli" validate "$doc"
