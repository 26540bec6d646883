# Sourced by the scripts beside it. npm_tools <tools-dir> installs the test tools that npm/ names,
# each package at the version and digest its lock file holds, on first use into
# <tools-dir>/npm (under the build tree), and prints that folder. Test processes run in parallel,
# so the install is serialised by a lock.
npm_tools() {
  local tools="$1" source
  source="$(cd "$(dirname "${BASH_SOURCE[0]}")/npm" && pwd)"
  local prefix="$tools/npm"
  mkdir -p "$prefix"
  (
    flock 9
    if ! cmp -s "$source/package-lock.json" "$prefix/package-lock.json" || [ ! -d "$prefix/node_modules" ]; then
      cp "$source/package.json" "$source/package-lock.json" "$prefix/"
      npm ci --silent --no-audit --no-fund --prefix "$prefix" >&2
    fi
  ) 9>"$tools/.npm.lock"
  echo "$prefix"
}
