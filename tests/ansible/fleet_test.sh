#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The collection on a fleet of local hosts, each with its own copy of the bundled bench: a
# playbook in check mode (nothing written), for real, and again (nothing changed on any host);
# then the refusals and the other states on one host. Prints the playbook timings.
# Usage: fleet_test.sh KVOEEP EXAMPLES_DIR COLLECTIONS_DIR [HOSTS]
set -eu -o pipefail
kvoeep=$(realpath "$1")
examples=$(realpath "$2")
collections=$(realpath "$3")
hosts=${4:-20}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ANSIBLE_COLLECTIONS_PATH=$collections ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0
export ANSIBLE_LOCAL_TEMP=$work/ansible-local ANSIBLE_REMOTE_TEMP=$work/ansible-remote
export ANSIBLE_HOST_KEY_CHECKING=0 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_FORKS=10
unset KVOEEP_MACHINE KVOEEP_TRACE OS
python=$(head -n1 "$(command -v ansible-playbook)" | sed -n 's/^#! *\([^ ]*\).*/\1/p')

fail() {
  echo "fleet_test: $*" >&2
  exit 1
}

# The golden images: the bench's 0x4726 and 0x2620 images with some values changed, as a
# save of a bench that was loaded with them gives them (the switch's with its CRC).
golden_bench=$work/golden-bench
cp -r "$examples" "$golden_bench"
on_golden() { KVOEEP_MACHINE=$golden_bench/bench.toml "$kvoeep" "$@" >/dev/null; }
on_golden --save "$work/local.bin" --device 02:00.0
on_golden --save "$work/switch.bin" --device 04:00.0
cp "$work/local.bin" "$work/original-4726.bin"
for image in local switch; do
  printf '\x5a\xa5\x11\x22' | dd of="$work/$image.bin" bs=1 seek=8 conv=notrunc status=none
done
on_golden --load "$work/switch.bin" --device 04:00.0
on_golden --save "$work/golden-2620.bin" --device 04:00.0
mv "$work/local.bin" "$work/golden-4726.bin"

inventory=$work/inventory
echo "[fleet]" >"$inventory"
for i in $(seq -f '%02g' 1 "$hosts"); do
  mkdir -p "$work/host$i"
  cp -r "$examples" "$work/host$i/bench"
  echo "host$i ansible_connection=local ansible_python_interpreter=$python" \
    "bench=$work/host$i/bench/bench.toml backups=$work/host$i/backups" >>"$inventory"
done
extra=(-e "golden_dir=$work" -e "kvoeep=$kvoeep")

# Runs the fleet playbook; checks the recap's changed= figure on every host; prints the time.
play() {
  local label=$1 expected=$2
  shift 2
  local log=$work/$label.log start end
  start=$(date +%s.%N)
  ansible-playbook -i "$inventory" "${extra[@]}" "$@" "$here/fleet.yml" >"$log" 2>&1 ||
    { cat "$log"; fail "$label: the playbook failed"; }
  end=$(date +%s.%N)
  local recap
  recap=$(sed -n '/^PLAY RECAP/,$p' "$log" | grep -c "changed=$expected .*failed=0" || true)
  [ "$recap" -eq "$hosts" ] ||
    { cat "$log"; fail "$label: $recap of $hosts hosts report changed=$expected"; }
  printf 'fleet_test: %-7s %d hosts, changed=%d each: %.1f s\n' "$label" "$hosts" "$expected" \
    "$(awk "BEGIN { print $end - $start }")"
}

images_sum() { cat "$work"/host*/bench/images/*.bin | md5sum; }
before=$(images_sum)
play check 2 --check --diff
[ "$(images_sum)" = "$before" ] || fail "check mode changed an image"
ls "$work"/host*/backups >/dev/null 2>&1 && fail "check mode made a backup"
play real 2
# What the chips hold, read from the bench's image files rather than by kvoeep's own verify:
# the 0x4726's EEPROM begins with the golden register image, and the switch's EEPROM is what a
# plain load of its golden image left on the golden bench.
for i in $(seq -f '%02g' 1 "$hosts"); do
  cmp -s -n 88 "$work/golden-4726.bin" "$work/host$i/bench/images/local-bus-4726.bin" ||
    fail "host$i: the 0x4726's EEPROM does not begin with the golden image"
  cmp -s "$golden_bench/images/switch-2620.bin" "$work/host$i/bench/images/switch-2620.bin" ||
    fail "host$i: the switch's EEPROM is not what a load of the golden image leaves"
done
play again 0
for i in $(seq -f '%02g' 1 "$hosts"); do
  [ "$(ls "$work/host$i/backups" | wc -l)" -eq 2 ] || fail "host$i: not one backup per load"
done

# One host: a golden image of the wrong length, a verify that differs, a save.
ansible-playbook -i "$inventory" "${extra[@]}" -l host01 "$here/cases.yml" >"$work/cases.log" 2>&1 ||
  { cat "$work/cases.log"; fail "the cases playbook failed"; }
echo "fleet_test: cases ok"
