# Sourced by the fetch scripts: npm_pack_pinned <script> <package> <version>
# <folder> packs one pinned npm package into <folder>. When npm cannot, it
# says which fetch failed, npm's own message, and that the set-up needs the
# npm registry once, then returns 1.

npm_pack_pinned() {
  local script="$1" package="$2" version="$3" folder="$4"
  local errors="$folder/npm-errors.txt"
  if npm pack --loglevel=error --pack-destination "$folder" "$package@$version" >/dev/null 2>"$errors"; then
    return 0
  fi
  local registry
  registry="$(npm config get registry 2>/dev/null)" || registry=""
  [[ -n "$registry" ]] || registry="the npm registry"
  echo "$script: could not fetch $package@$version from $registry; npm said:" >&2
  if [[ -s "$errors" ]]; then
    # Its message without the stack trace and the error object's fields.
    awk 'inner { if ($0 ~ /^npm (error|ERR!) *}/) inner = 0; next }
         / \{$/ { inner = 1; sub(/ \{$/, "") }
         /^npm (error|ERR!) +at / { next }
         { print "  " $0 }' "$errors" | head -n 20 >&2
  else
    echo "  (nothing)" >&2
  fi
  echo "$script: the set-up fetches its pinned packages from the npm registry, once;" \
    "run scripts/setup again when $registry can be reached (they are kept in third_party/ afterwards)." >&2
  return 1
}
