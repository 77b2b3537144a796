#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Loads the bash completion in bash, as bash-completion would, and completes prefixes of every
# kind as a user at the prompt: options, file names, folders, bus addresses and numbers.
#
#   completion_test.bash COMPLETION_FILE KVOEEP EXAMPLES_DIR
set -u
completion=$1
program=$(realpath "$2")
examples=$3
export PATH=$(dirname "$program"):$PATH  # the completion runs kvoeep --list
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What completing `line` offers, one line, sorted.
offered() {
  COMP_LINE=$1
  COMP_POINT=${#1}
  COMPREPLY=()
  _kvoeep
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}

expect() {
  local got
  got=$(offered "$1")
  if [ "$got" != "$2" ]; then
    echo "FAIL: completing '$1' offered '$got', not '$2'"
    failures=$((failures + 1))
  fi
}

# bash-completion finds the file by the command's name in a completions folder.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  mkdir -p "$work/share/bash-completion/completions"
  cp "$completion" "$work/share/bash-completion/completions/kvoeep"
  export XDG_DATA_DIRS=$work/share
  # shellcheck disable=SC1091
  source /usr/share/bash-completion/bash_completion
  _completion_loader kvoeep >/dev/null 2>&1
else
  # shellcheck disable=SC1090
  source "$completion"
fi
if ! complete -p kvoeep 2>/dev/null | grep -q -- '-F _kvoeep'; then
  echo "FAIL: the completion for kvoeep was not loaded"
  exit 1
fi
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'

cp -r "$examples" "$work/bench"
export KVOEEP_MACHINE=$work/bench/bench.toml
mkdir "$work/run" "$work/run/boards"
touch "$work/run/b7.bin" "$work/run/b8.bin" "$work/run/other.txt"
cd "$work/run" || exit 1

expect "kvoeep --sa" "--save"
expect "kvoeep --list --j" "--json"
expect "kvoeep --ch" "--changed-only"
expect "kvoeep --ver" "--verify --version"
expect "kvoeep --save b" "b7.bin b8.bin boards"
expect "kvoeep -l b8" "b8.bin"
expect "kvoeep /L b8" "b8.bin"  # the one-letter options in every form the program takes
expect "kvoeep -s x.bin /D " "1 2 3 4"
expect "kvoeep --load=o" "other.txt"
expect "kvoeep --capture b" "boards"
expect "kvoeep --device " "02:00.0 03:00.0 04:00.0 06:00.0"
expect "kvoeep --device 04:" "00.0"
expect "kvoeep --device=0" "02:00.0 03:00.0 04:00.0 06:00.0"
expect "kvoeep -s x.bin -d " "1 2 3 4"
expect "kvoeep -n " ""
expect "kvoeep -l b7.bin --page-size 1" "128 16"
expect "kvoeep -l b7.bin --page-size=2" "2 256"
# Every long option --help names is offered.
expected=$("$program" --help | sed -n 's/^  \(-[a-z], \)\{0,1\} *\(--[a-z][a-z-]*\).*/\2/p' | sort -u)
offered_long=$(offered "kvoeep --")
for option in $expected; do
  case " $offered_long " in
    *" $option "*) ;;
    *) echo "FAIL: --help names $option, the completion does not offer it"
       failures=$((failures + 1)) ;;
  esac
done
# Sourced in a folder holding a file named like a short option, the options stay as written.
mkdir "$work/dashes" && touch -- "$work/dashes/-x"
options_here=$(cd "$work/dashes" && source "$completion" && printf '%s ' "${_kvoeep_options[@]}")
case " $options_here" in
  *" -? "*) ;;
  *) echo "FAIL: sourced beside a file -x, the options are '$options_here'"
     failures=$((failures + 1)) ;;
esac

# A machine whose every access takes a second of real time: the listing is given up, and
# the completion offers nothing instead of holding the prompt.
cat >"$work/slow.toml" <<'TOML'
[machine]
access_ns = 1000000000
real_time = true
TOML
SECONDS=0
KVOEEP_MACHINE=$work/slow.toml expect "kvoeep --device " ""
if ((SECONDS > 30)); then
  echo "FAIL: completing on a slow machine took $SECONDS s"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "completion: all prefixes complete"
exit $((failures > 0))
