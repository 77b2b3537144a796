#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The layering check on small trees: a clean one passes; an include up a layer, an include up a
# room of app/, an include cycle and a folder of app/ in no room each fail, naming the file.
#   check_layers_test.sh CHECK_LAYERS
set -u
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

# A small tree: a platform header, a hw file using it, two app rooms and the top.
make_tree() {
  rm -rf "$tree"/*
  mkdir -p "$tree"/platform "$tree"/hw "$tree"/app/cli "$tree"/app/transfers
  printf '#pragma once\n' >"$tree"/platform/platform.h
  printf '#include "platform.h"\n' >"$tree"/hw/config_access.cpp
  printf '#pragma once\n' >"$tree"/app/cli/console.h
  printf '#pragma once\n#include "console.h"\n' >"$tree"/app/transfers/image_file.h
  printf '#include "image_file.h"\n#include "console.h"\n' >"$tree"/app/run_program.cpp
}

# expect CASE WANTED_STATUS WANTED_TEXT: runs the check on the tree as it is now.
expect() {
  local output status
  output=$("$check" "$tree" 2>&1)
  status=$?
  if [ "$status" -ne "$2" ] || [[ "$output" != *"$3"* ]]; then
    echo "FAIL $1: status $status (wanted $2), output:"
    echo "$output"
    failures=$((failures + 1))
  fi
}

make_tree
expect "clean tree" 0 "0 arrows back up, 0 cycles"

make_tree
printf '#include "config_access.h"\n' >"$tree"/platform/sim_machine.cpp
printf '#pragma once\n' >"$tree"/hw/config_access.h
expect "up a layer" 1 "platform/sim_machine.cpp:1: platform includes hw/config_access.h"

make_tree
mkdir -p "$tree"/hw/paths
printf '#pragma once\n' >"$tree"/hw/paths/register_path.h
printf '#include "register_path.h"\n' >"$tree"/platform/sim_model.cpp
expect "up a layer, to a folder a library adds" 1 \
  "platform/sim_model.cpp:1: platform includes hw/paths/register_path.h"

make_tree
printf '#pragma once\n#include "image_file.h"\n' >"$tree"/app/cli/console.h
expect "up a room" 1 "app/cli/console.h:2: app/cli includes app/transfers/image_file.h"

make_tree
printf '#pragma once\n#include "b.h"\n' >"$tree"/app/cli/a.h
printf '#pragma once\n#include "a.h"\n' >"$tree"/app/cli/b.h
expect "cycle" 1 "include cycle: app/cli/a.h -> app/cli/b.h"

make_tree
mkdir -p "$tree"/app/misc
printf '#pragma once\n' >"$tree"/app/misc/helper.h
expect "folder in no room" 1 "app/misc is in no room"

[ "$failures" -eq 0 ] && echo "check-layers: every case as wanted"
exit "$failures"
