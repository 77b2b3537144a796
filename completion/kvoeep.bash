# SPDX-License-Identifier: MIT
# bash completion for kvoeep: every option; file names after the file options, folders after
# --capture, and the bus addresses and numbers `kvoeep --list` shows after --device and -d.

# Quoted where a word is a pattern: sourced in a folder holding a file "-x", -? would be it.
_kvoeep_options=(-l -s -d -n -i -h '-?' --load --save --verify --list --json --device
  --changed-only --backup --page-size --capture --help --version)

# The part of `token` that readline replaces: what follows its last word-break character
# (COMP_WORDBREAKS holds ':' and '=', which bus addresses and --name=value contain).
_kvoeep_replaced_part() {
  local token=$1 i
  for ((i = ${#token} - 1; i >= 0; i--)); do
    [[ $COMP_WORDBREAKS == *"${token:i:1}"* ]] && break
  done
  printf '%s' "${token:i+1}"
}

# The listed devices' field N (1: the number -d takes, 2: the bus address); only reads. The
# listing gets 2 seconds (a slow or hung machine offers nothing rather than hold the prompt),
# and standard input is not the terminal's.
_kvoeep_list_seconds=2
_kvoeep_listed() {
  timeout -k 1 "$_kvoeep_list_seconds" "$1" --list 2>/dev/null </dev/null | cut -f "$2"
}

_kvoeep() {
  # Words split at blanks only, so that an address or --name=value stays one word.
  local line=${COMP_LINE:0:COMP_POINT}
  local -a words
  read -r -a words <<<"$line"
  local program=${words[0]} token="" prev=""
  if [[ $line =~ [[:space:]]$ ]]; then
    prev=${words[${#words[@]} - 1]}
  else
    token=${words[${#words[@]} - 1]}
    ((${#words[@]} > 1)) && prev=${words[${#words[@]} - 2]}
  fi
  local option=$prev value=$token lead=""
  if [[ $token == --*=* ]]; then
    option=${token%%=*}
    value=${token#*=}
    lead=$option=
  fi
  local -a found=()
  case $option in
    -[lLsS] | /[lLsS] | --load | --save | --verify | --backup)
      compopt -o filenames 2>/dev/null
      mapfile -t found < <(compgen -f -- "$value")
      ;;
    --capture)
      compopt -o filenames 2>/dev/null
      mapfile -t found < <(compgen -d -- "$value")
      ;;
    --device) mapfile -t found < <(compgen -W "$(_kvoeep_listed "$program" 2)" -- "$value") ;;
    -[dD] | /[dD]) mapfile -t found < <(compgen -W "$(_kvoeep_listed "$program" 1)" -- "$value") ;;
    --page-size) mapfile -t found < <(compgen -W "2 4 8 16 32 64 128 256" -- "$value") ;;
    -[nN] | /[nN]) ;;
    *)
      lead=""
      value=$token
      [[ $token == -* || -z $token ]] &&
        mapfile -t found < <(compgen -W "${_kvoeep_options[*]}" -- "$token")
      ;;
  esac
  local typed=$lead$value replaced
  replaced=$(_kvoeep_replaced_part "$typed")
  local cut=$((${#typed} - ${#replaced})) candidate full
  COMPREPLY=()
  for candidate in "${found[@]}"; do
    full=$lead$candidate
    COMPREPLY+=("${full:cut}")
  done
}

complete -F _kvoeep kvoeep
