#!/usr/bin/env bash
# The Debian package as cpack makes it: named the Debian way, lintian-clean (no error,
# no warning, no missing hardening), the disk under /usr/lib/qvr/QVR with everything
# it reads at run time, and dependencies computed from the programs.
E2E_ARGS="DISK BUILD_DIR"
source "$(dirname "$0")/lib.sh"
BUILD=$(cd "$2" && pwd) || e2e_usage
if ! make_package "$BUILD"; then
  fail "cpack"
  finish
  exit
fi
check_eq "file name" "qvr-disk_1.0_amd64.deb" "${PACKAGE##*/}"

# lintian leaves a cache file in TMPDIR: here, that is the scratch folder.
report=$(TMPDIR="$WORK" lintian --display-info "$PACKAGE" 2>&1 | grep -v '^running with root privileges')
findings=$(grep -E '^[EW]: |hardening-' <<<"$report")
check_eq "lintian errors, warnings and hardening findings" "" "$findings"
[[ -z "$findings" ]] || printf '%s\n' "$report" >&2

contents=$(dpkg-deb -c "$PACKAGE" | awk '{print $6}')
for file in cptest cpmenu cpvisual cpinstal cplog ieeetest cpsweep cpsweep-static qvrmenu HELV.FON VGA8X16.PSF cpsweep-GenuineIntel.golden; do
  check_contains "usr/lib/qvr/QVR/$file" "./usr/lib/qvr/QVR/$file"$'\n' "$contents"$'\n'
done
check_eq "nothing under usr/share/qvr" "" "$(grep '^\./usr/share/qvr' <<<"$contents")"
check_contains "copyright" "./usr/share/doc/qvr-disk/copyright" "$contents"

depends=$(dpkg-deb -f "$PACKAGE" Depends)
check_match "libraries found in the programs" 'libsdl2-2\.0-0 \(>= [0-9.]+\)' "$depends"
check_match "libraries found in the programs" 'libfreetype6 \(>= [0-9.]+\)' "$depends"
check_eq "no console-data (it asks about keymaps)" "" "$(grep -o console-data <<<"$depends")"
finish
