# Sourced by the scripts beside it. npm_tool <tools-dir> <package> <version> installs the pinned
# npm package on first use into <tools-dir>/<name>-<version> (under the build tree) and prints
# that folder. Test processes run in parallel, so the install is serialised by a lock.
npm_tool() {
  local tools="$1" package="$2" version="$3"
  local prefix="$tools/${package##*/}-$version"
  mkdir -p "$tools"
  (
    flock 9
    if [ ! -e "$prefix/node_modules/$package/package.json" ]; then
      npm install --silent --no-audit --no-fund --prefix "$prefix" "$package@$version" >&2
    fi
  ) 9>"$tools/.${package##*/}.lock"
  echo "$prefix"
}
