# Where the end-to-end tests keep their scratch folders, for the tests (lib.sh) and for
# the runner that clears up after them (scratch_cleanup.sh).
#
# The folder ctest names (QVR_E2E_TMP, in the build tree) when every folder above it lets
# other users through: some tests act as a second user inside their scratch folder. A
# build tree under a private folder (a clone in /root) gets a folder in /tmp named
# after it instead, made by this user and not another's.
e2e_reachable_by_others() {
  local dir=$1 mode
  while :; do
    mode=$(stat -L -c %A "$dir" 2>/dev/null) || return 1
    [[ ${mode:9:1} == [xt] ]] || return 1
    [[ $dir == / ]] && return 0
    dir=$(dirname "$dir")
  done
}

# Whether $1 is a folder of this user's own (not a link, not another's).
e2e_own_folder() { [[ -d $1 && ! -L $1 && $(stat -c %u "$1") == "$(id -u)" ]]; }

e2e_private_fallback() {
  echo "/tmp/qvr-e2e-$(printf '%s' "$1" | md5sum | cut -c1-16)"
}

# Prints the folder to keep scratch folders in for the key folder $1, made if need be.
e2e_scratch_root() {
  local key=$1 alt
  mkdir -p "$(dirname "$key")"
  if e2e_reachable_by_others "$(dirname "$key")"; then
    mkdir -p "$key" && echo "$key" && return
  fi
  alt=$(e2e_private_fallback "$key")
  mkdir -m 755 "$alt" 2>/dev/null
  if e2e_own_folder "$alt"; then
    echo "$alt"
  else
    echo /tmp  # taken by someone else: mktemp's own folders in /tmp are safe too
  fi
}
