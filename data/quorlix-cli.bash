# bash completion for quorlix-cli: its commands, each command's options, and file names.
_quorlix_cli() {
  local cur prev command options
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=($(compgen -W "encrypt decrypt hide extract stego-encrypt stego-decrypt capacity
      --help --version" -- "$cur"))
    return
  fi
  command=${COMP_WORDS[1]}
  case $command in
    encrypt|decrypt|stego-decrypt) options="--key-file --help" ;;
    hide) options="-o --output --help" ;;
    stego-encrypt) options="--key-file -o --output --preview --help" ;;
    extract|capacity) options="--help" ;;
    *) return ;;
  esac
  case $prev in
    --key-file|-o|--output)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -F _quorlix_cli quorlix-cli
