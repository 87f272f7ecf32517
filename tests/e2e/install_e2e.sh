#!/usr/bin/env bash
# The package on a bare Debian 12 root: debootstrap makes one (minbase, with apt-utils
# so that apt asks the debconf questions of new packages before unpacking them, as on
# an ordinary system) from the archive the machine's apt uses; `apt-get install -y` of
# the package then completes without any question a default install would stop at
# (debconf's trace shows every question a package puts, with its priority), and the
# installed disk runs from /usr/bin.
E2E_ARGS="DISK BUILD_DIR"
source "$(dirname "$0")/lib.sh"
BUILD=$(cd "$2" && pwd) || e2e_usage
if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: making and entering a bare root needs root"
  exit 77
fi
ROOT="$WORK/root"
# Nothing stays mounted inside the bare root when the scratch directory goes.
unmount_root() {
  awk -v root="$ROOT/" 'index($5 "/", root) == 1 {print $5}' /proc/self/mountinfo | sort -r |
    while read -r target; do umount -l "$target"; done
}
trap 'E2E_STATUS=$?; unmount_root; cleanup' EXIT

# The machine's own Debian 12 sources: the release, its updates and security.
sources=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(COMPONENT)' 'Created-By: Packages' |
  awk '$2 ~ /^bookworm(-updates|-security)?$/ {print "deb " $0}' | sort -u)
mirror=$(awk '$3 == "bookworm" {print $2; exit}' <<<"$sources")
if [[ -z "$mirror" ]]; then
  echo "skipped: this machine's apt has no Debian 12 (bookworm) archive to make a root from"
  exit 77
fi
if ! make_package "$BUILD"; then
  fail "cpack"
  finish
  exit
fi
if ! debootstrap --variant=minbase --include=apt-utils bookworm "$ROOT" "$mirror" >"$WORK/debootstrap.log" 2>&1; then
  tail -5 "$WORK/debootstrap.log"
  echo "skipped: debootstrap could not make a bare root from $mirror"
  exit 77
fi
printf '%s\n' "$sources" >"$ROOT/etc/apt/sources.list"
cp "$PACKAGE" "$ROOT/tmp/"
if ! chroot "$ROOT" apt-get update -q >"$WORK/update.log" 2>&1; then
  tail -5 "$WORK/update.log"
  echo "skipped: the bare root cannot read the package archive"
  exit 77
fi

chroot "$ROOT" env DEBIAN_FRONTEND=noninteractive DEBCONF_DEBUG=developer \
  apt-get install -y "/tmp/${PACKAGE##*/}" </dev/null >"$WORK/install.log" 2>&1
status=$?
check_eq "apt-get install status" 0 "$status"
[[ $status -eq 0 ]] || tail -20 "$WORK/install.log" >&2
check_contains "the package was set up" "Setting up qvr-disk (1.0)" "$(cat "$WORK/install.log")"
check_eq "questions a default install would stop at" "" \
  "$(grep -E '<-- INPUT (high|critical) ' "$WORK/install.log")"
check_eq "console-data not installed" "" "$(chroot "$ROOT" dpkg-query -W -f '${Status}' console-data 2>/dev/null)"

# The installed disk: qvrmenu from the PATH finds its programs, runs the confidence
# test and the menu (in text, with no display), and ends on the menu's Exit when
# input ends.
out=$(chroot "$ROOT" env -i PATH=/usr/bin:/bin HOME=/root TERM=dumb sh -c 'cd /root && qvrmenu' </dev/null 2>&1)
check_eq "installed qvrmenu status" 0 "$?"
check_contains "the menu was shown" "F10 -- Exit this program" "$out"
check_contains "the verdict of its cptest run" "Math Coprocessor passed confidence test" "$out"
finish
