# SPDX-License-Identifier: MIT
# The checks a guest runs, as root unless said otherwise. Every result is one line for the
# host: "ok NAME", "FAIL NAME: why", "prop NAME VALUE" (a sysfs property the host compares
# with the fake trees), "exit LABEL CODE", "out LABEL TEXT" and "md5 LABEL HASH" (what a
# command did, compared with the same command on the bench).

ok() { echo "ok $1"; }
fail() { echo "FAIL $1: $2"; }
expect() {  # NAME CONDITION-TEXT: ok when the condition (a test expression) holds
  name=$1
  shift
  if "$@"; then ok "$name"; else fail "$name" "$*"; fi
}

# Runs kvoeep, reporting its exit code and every output line (progress figures and the
# elapsed time taken out, as the bench prints its own).
run() {
  label=$1
  shift
  kvoeep "$@" >"${out_file:-/tmp/out}" 2>&1
  code=$?
  echo "exit $label $code"
  backspace=$(printf '\b')
  sed -e "s/[0-9][0-9]%$backspace$backspace$backspace//g" -e 's/Complete ([0-9.]* sec)/Complete (T sec)/' \
    -e "s/^/out $label /" "${out_file:-/tmp/out}"
  return $code
}

# Runs a command as the unprivileged user kvo (uid 1000); arguments hold no spaces.
as_user() {
  echo "$*" >/tmp/as-user.sh
  su -s /bin/sh kvo -c "sh /tmp/as-user.sh"
}

not() { ! "$@"; }

md5() { echo "md5 $1 $(md5sum <"$2" | cut -d' ' -f1)"; }

functions_of_sysfs() { ls /sys/bus/pci/devices | sed 's/^0000://' | sort; }

# The capture reads only; it holds exactly the functions sysfs shows, with the kernel's BARs;
# its replay lists alike and captures the same bytes.
check_capture() {
  rm -rf /tmp/cap1 /tmp/cap2
  export KVOEEP_TRACE=/tmp/trace1
  run capture --capture /tmp/cap1 >/tmp/capture.log
  code=$?
  unset KVOEEP_TRACE
  grep -v '^out capture EEPROM' /tmp/capture.log
  expect capture.exit [ "$code" = 0 ]
  # Nothing is written but what the EEPROM protocols of the listed chips write to them.
  grep -e '^cfg W' -e '^mem W' /tmp/trace1 >/tmp/writes
  for chip in $(listed_chips | cut -d' ' -f1); do
    grep -v -e "^cfg W $chip 0x08[48] " -e "^mem W4 .* \[0000:$chip resource0\]\$" /tmp/writes \
      >/tmp/writes.left
    mv /tmp/writes.left /tmp/writes
  done
  if [ -s /tmp/writes ]; then
    fail capture.reads-only "$(wc -l </tmp/writes) writes, the first: $(head -1 /tmp/writes)"
  else
    ok capture.reads-only
  fi
  echo "ok capture.trace-lines $(wc -l </tmp/trace1)"
  sed -n 's/^location = "\(.*\)"$/\1/p' /tmp/cap1/machine.toml | sort >/tmp/captured
  functions_of_sysfs >/tmp/listed
  if cmp -s /tmp/captured /tmp/listed; then
    ok "capture.functions $(wc -l </tmp/listed)"
  else
    fail capture.functions "captured $(tr '\n' ' ' </tmp/captured)/ sysfs $(tr '\n' ' ' </tmp/listed)"
  fi
  check_capture_bars
  KVOEEP_MACHINE=/tmp/cap1/machine.toml kvoeep --list >/tmp/list.replay 2>&1
  if cmp -s /tmp/list /tmp/list.replay; then ok replay.list; else
    fail replay.list "$(tr '\n\t' '| ' </tmp/list.replay)"
  fi
  KVOEEP_MACHINE=/tmp/cap1/machine.toml kvoeep --capture /tmp/cap2 >/dev/null 2>&1
  expect replay.capture-exit [ $? = 0 ]
  if diff /tmp/cap1/machine.toml /tmp/cap2/machine.toml >/tmp/capdiff; then
    ok replay.capture-equal
  else
    fail replay.capture-equal "$(head -c 600 /tmp/capdiff | tr '\n' '|')"
  fi
  for image in /tmp/cap1/images/*.bin; do
    [ -e "$image" ] || continue
    if cmp -s "$image" "/tmp/cap2/images/${image##*/}"; then ok "replay.image ${image##*/}"; else
      fail replay.image "${image##*/} differs"
    fi
  done
}

# Each BAR the capture lists has the address, size and type of the kernel's resource line.
check_capture_bars() {
  bad=0
  checked=0
  location=""
  while read -r line; do
    case $line in
      location*) location=$(echo "$line" | sed 's/.*"\(.*\)".*/\1/') ;;
      "{ size"*"# BAR "*)
        index=$(echo "$line" | sed 's/.*# BAR \([0-9]\).*/\1/')
        case $line in *"# BAR $index: none"*) continue ;; esac
        size=$(echo "$line" | sed 's/.*size = \(0x[0-9A-F]*\).*/\1/')
        address=$(echo "$line" | sed -n 's/.*address = \(0x[0-9A-F]*\).*/\1/p')
        type=$(echo "$line" | sed 's/.*type = "\([a-z0-9]*\)".*/\1/')
        set -- $(sed -n "$((index + 1))p" "/sys/bus/pci/devices/0000:$location/resource")
        start=$(($1))
        flags=$(($3))
        ksize=$(($2 - $1 + 1))
        ktype=mem32
        [ $((flags & 0x100)) != 0 ] && ktype=io
        [ $((flags & 0x100000)) != 0 ] && ktype=mem64
        checked=$((checked + 1))
        if [ "$start" != "$((${address:-0}))" ] || [ "$ksize" != "$((size))" ] || [ "$type" != "$ktype" ]; then
          fail capture.bars "$location BAR $index: captured $address $size $type, kernel $1 $2 $3"
          bad=1
        fi
        ;;
    esac
  done </tmp/cap1/machine.toml
  [ $bad = 0 ] && ok "capture.bars $checked"
}

# The sysfs properties the fake trees build in, as this kernel shows them.
print_properties() {
  for dir in /sys/bus/pci/devices/*; do
    header=$(od -An -tx1 -j14 -N1 "$dir/config" | tr -d ' ')
    kind=endpoint
    [ $((0x$header & 0x7f)) = 1 ] && kind=bridge
    echo "prop resource.lines.$kind $(wc -l <"$dir/resource")"
    echo "prop resource.line-shape $(head -1 "$dir/resource" | sed 's/[0-9a-f]/h/g')"
    # A served chip is a conventional function to the guest, whatever capability it shows.
    [ "$(cat "$dir/vendor")" != 0x2c6f ] &&
      echo "prop config.size.$(config_kind "$dir") $(stat -c %s "$dir/config")"
    echo "prop config.read-as-user $(as_user cat "$dir/config" | wc -c)"
    index=0
    while read -r start last flags; do
      if [ $((flags)) != 0 ] && [ $index -lt 6 ]; then
        kind=$(resource_kind $((flags)))
        echo "prop resource.flags.$kind $(printf '0x%08x' $((flags)))"
        file=$dir/resource$index
        if [ -e "$file" ]; then
          size=$(stat -c %s "$file")
          [ "$size" = $((last - start + 1)) ] && size=bar-size
          echo "prop resourceN.$kind $size"
        else
          echo "prop resourceN.$kind none"
        fi
        [ -e "${file}_wc" ] && wc=yes || wc=no
        echo "prop resourceN_wc.$kind $wc"
      fi
      index=$((index + 1))
    done <"$dir/resource"
    if [ -L "$dir/driver" ]; then
      echo "prop driver.link $(readlink "$dir/driver" | sed -e "s|^\(\.\./\)*||" -e "s|[^/]*$|DRIVER|")"
    fi
  done
  mcfg=/sys/firmware/acpi/tables/MCFG
  size=$(stat -c %s $mcfg)
  length=$(od -An -tu4 -j4 -N4 $mcfg | tr -d ' ')
  echo "prop mcfg.length-is-size $([ "$size" = "$length" ] && echo yes || echo no)"
  echo "prop mcfg.allocations $(((size - 44) / 16))"
  echo "prop mcfg.mode $(stat -c %a $mcfg)"
  lockdown=$(cat /sys/kernel/security/lockdown)
  mode=$(echo "$lockdown" | sed "s/.*\[\(.*\)\].*/\1/")
  echo "prop lockdown.file.$mode $lockdown"
}

config_kind() {  # conventional or pcie: whether the function has a PCI Express capability
  at=$(od -An -tu1 -j52 -N1 "$1/config" | tr -d ' ')
  while [ "${at:-0}" != 0 ]; do
    id=$(od -An -tu1 -j"$at" -N1 "$1/config" | tr -d ' ')
    [ "$id" = 16 ] && { echo pcie; return; }
    at=$(od -An -tu1 -j$((at + 1)) -N1 "$1/config" | tr -d ' ')
  done
  echo conventional
}

resource_kind() {
  if [ $(($1 & 0x100)) != 0 ]; then echo io
  elif [ $(($1 & 0x100000)) != 0 ]; then
    [ $(($1 & 0x2000)) != 0 ] && echo mem64-prefetch || echo mem64
  else
    [ $(($1 & 0x2000)) != 0 ] && echo mem32-prefetch || echo mem32
  fi
}

# A function that is not a KVO chip cannot be selected.
check_refused_selection() {
  run not-kvo --save /tmp/not-kvo.bin --device 00:00.0 >/tmp/refused.log
  cat /tmp/refused.log
  expect select.not-kvo-exit-3 grep -q '^exit not-kvo 3$' /tmp/refused.log
  expect select.not-kvo-no-file [ ! -e /tmp/not-kvo.bin ]
}

# The chips kvoeep lists: "address device what", one a line.
listed_chips() { awk -F'\t' 'NF == 6 { print $2, $3, $6 }' /tmp/list; }

flip_byte() {  # FILE OFFSET: one bit of the byte changes
  value=$(od -An -tu1 -j"$2" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $((value ^ 2)))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}

# Save, verify, a verify that must find the two changed values, load with backup, a
# changed-only load, a full load (the CRC step on CRC chips), a verify and a save of what it
# left: exit codes, output and files go to the host, which runs the same on the bench.
transfer_sequence() {  # ADDRESS LABEL CRC(yes|no)
  d=$1
  l=$2
  run "$l.save" --save "$l-saved.bin" --device "$d"
  md5 "$l.saved" "$l-saved.bin"
  run "$l.verify" --verify "$l-saved.bin" --device "$d"
  cp "$l-saved.bin" "$l-changed.bin"
  size=$(stat -c %s "$l-changed.bin")
  last=$((size - 1))
  [ "$3" = yes ] && last=$((size - 5))
  flip_byte "$l-changed.bin" 16
  flip_byte "$l-changed.bin" "$last"
  run "$l.verify-changed" --verify "$l-changed.bin" --device "$d"
  run "$l.load-backup" --load "$l-changed.bin" --device "$d" --backup "$l-backup.bin"
  md5 "$l.backup" "$l-backup.bin"
  run "$l.load-changed-only" --load "$l-saved.bin" --device "$d" --changed-only
  run "$l.load" --load "$l-changed.bin" --device "$d"
  run "$l.verify-loaded" --verify "$l-changed.bin" --device "$d"
  run "$l.save-loaded" --save "$l-after.bin" --device "$d"
  md5 "$l.after" "$l-after.bin"
  keep=$size
  [ "$3" = yes ] && keep=$((size - 4))
  if cmp -s -n "$keep" "$l-changed.bin" "$l-after.bin"; then ok "$l.loaded-bytes-saved"; else
    fail "$l.loaded-bytes-saved" "the save after the load differs from the file loaded"
  fi
}

check_served_chips() {
  listed_chips | while read -r address device what; do
    case $what in
      "register image"*"with CRC") crc=yes ;;
      *"no transfer") continue ;;
      *) crc=no ;;
    esac
    transfer_sequence "$address" "$device" "$crc"
  done
}

# Run as another user: the refusals and messages the README promises, nothing written.
check_unprivileged() {
  for chip in $(listed_chips | cut -d' ' -f1); do
    refused_save user "$chip" as_user
  done
  as_user kvoeep --list >/tmp/user.list 2>&1
  expect user.list-exit-0 [ $? = 0 ]
  sed 's/^/out user.list /' /tmp/user.list
  expect user.list-warns-not-root grep -q '^WARNING: Not running as root' /tmp/user.list
}

# A save the kernel does not let through: exit code 4, the README's error line, no write
# in the trace, no file.
refused_save() {  # LABEL ADDRESS [RUNNER]
  label=$1
  rm -f /tmp/refused.bin /tmp/refused.trace
  ${3:-} env KVOEEP_TRACE=/tmp/refused.trace kvoeep --save /tmp/refused.bin --device "$2" \
    >/tmp/refused.out 2>&1
  code=$?
  sed "s/^/out $label.save /" /tmp/refused.out
  expect "$label.save-exit-4 $2" [ "$code" = 4 ]
  expect "$label.save-error-line $2" grep -q "^ERROR: The registers of $2 cannot be reached\|^ERROR: The configuration space of $2 cannot be written" /tmp/refused.out
  expect "$label.no-writes $2" [ "$(grep -c ' W' /tmp/refused.trace)" = 0 ]
  expect "$label.no-file $2" [ ! -e /tmp/refused.bin ]
}

check_locked_down() {
  expect lockdown.active grep -q '\[integrity\]' /sys/kernel/security/lockdown
  expect lockdown.list-warns grep -q '^WARNING: The kernel is locked down' /tmp/list
  for chip in $(listed_chips | cut -d' ' -f1); do
    refused_save locked "$chip"
  done
}

# What the guest's QEMU devices must have made of the machine.
check_topology() {
  case $1 in
    switch)  # the e1000e sits below a root port and the switch's two ports
      path=$(for d in /sys/bus/pci/devices/*; do
        [ "$(cat "$d/class")" = 0x020000 ] && readlink -f "$d"
      done | head -1)
      depth=$(echo "$path" | tr '/' '\n' | grep -c '^0000:')
      expect "topology.behind-switch $path" [ "$depth" = 4 ] ;;
    bar64)
      high=$(cat /sys/bus/pci/devices/*/resource | awk '{ print substr($1, 3, 8) }' |
        grep -vc '^00000000$')
      expect topology.bar-above-4g [ "$high" -gt 0 ] ;;
    multifunction)
      expect topology.three-functions [ "$(ls -d /sys/bus/pci/devices/0000:00:05.* | wc -l)" = 3 ] ;;
    pxb)
      expect topology.bus-0x80 [ "$(ls -d /sys/bus/pci/devices/0000:8[0-9a-f]:* | wc -l)" -ge 2 ] ;;
  esac
}

# A save runs slowed while the host pulls the chip out through the QEMU monitor.
check_hot_removal() {
  chip=$(listed_chips | awk '{ print $1; exit }')
  echo "KVO-REMOVE-NOW"
  run removed --save /tmp/removed.bin --device "$chip" >/tmp/removed.log
  cat /tmp/removed.log
  expect removed.gone [ ! -e "/sys/bus/pci/devices/0000:$chip" ]
  expect removed.failed grep -q '^exit removed [1-9]' /tmp/removed.log
  expect removed.error-names-function grep -q "^out removed ERROR: .*$chip" /tmp/removed.log
  expect removed.no-ok not grep -q 'Ok' /tmp/removed.log
}

run_guest() {
  kvoeep --list >/tmp/list 2>&1
  code=$?
  sed 's/^/out list /' /tmp/list
  expect list.exit-0 [ "$code" = 0 ]
  case $1 in
    lockdown) check_locked_down; print_properties; return ;;
    hot-removal) check_hot_removal; return ;;
  esac
  check_topology "$1"
  check_capture
  check_refused_selection
  print_properties
  case $1 in
    chip-*) check_served_chips; check_unprivileged ;;
  esac
}
