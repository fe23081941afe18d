# bash completion of ovse: its subcommands, each subcommand's options, and files or folders
# where an option or argument takes one. Installed as share/bash-completion/completions/ovse;
# it needs nothing but bash itself (the bash-completion package loads it by the command's name).
# The lists agree with `ovse --help` and `ovse SUBCOMMAND --help` (tests/e2e/test_install.py).

_ovse() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="build info list test extract stub"

  # The subcommand: the first word after ovse that is not an option.
  local command="" i
  for (( i = 1; i < COMP_CWORD; i++ )); do
    case ${COMP_WORDS[i]} in
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done

  local options
  case $command in
    "")
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
      fi
      return 0 ;;
    build)
      options="--help --output --intro --about --command --no-command --caption --icon --wait
               --wait-module --no-crc --level --threads --target --stub --product-name
               --product-version --company --file-description --copyright --elevate"
      case $prev in
        -o|--output) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return 0 ;;
        --icon)
          compopt -o filenames 2>/dev/null
          COMPREPLY=($(compgen -f -X '!*.[iI][cC][oO]' -- "$cur") $(compgen -d -- "$cur"))
          return 0 ;;
        --level) COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9 10 11 12" -- "$cur")); return 0 ;;
        --target) COMPREPLY=($(compgen -W "linux-x64 windows-x64 windows-x86" -- "$cur")); return 0 ;;
        --stub) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return 0 ;;
        --intro|--about|--command|--caption|--wait-module|--threads) return 0 ;;  # free text
        --product-name|--product-version|--company|--file-description|--copyright) return 0 ;;
      esac ;;
    info|list) options="--help --json" ;;
    test)
      options="--help --threads"
      case $prev in
        --threads) COMPREPLY=($(compgen -W "1 2 4 8 16" -- "$cur")); return 0 ;;
      esac ;;
    extract)
      options="--help --dir --threads"
      case $prev in
        -d|--dir) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- "$cur")); return 0 ;;
        --threads) COMPREPLY=($(compgen -W "1 2 4 8 16" -- "$cur")); return 0 ;;
      esac ;;
    stub)
      options="--help --output --target"
      case $prev in
        -o|--output) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return 0 ;;
        --target) COMPREPLY=($(compgen -W "linux-x64 windows-x64 windows-x86" -- "$cur")); return 0 ;;
      esac ;;
    *) return 0 ;;  # not a command of ovse
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    # INPUT and PACKAGE: a folder or a file.
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
  return 0
}
complete -F _ovse ovse
