# bash completion for quorlix-cli: its commands, each command's options, and for each operand
# the files that fit it: images for COVER and IMAGE, .bmp and .png after -o, .png after --plot.
_quorlix_cli_files() {  # _quorlix_cli_files any|image|written|plot
  local pattern
  case $1 in
    image) pattern='!*.@([Bb][Mm][Pp]|[Pp][BbGgPpNn][Mm]|[Pp][Nn][Gg]|[Jj][Pp][Gg]|[Jj][Pp][Ee][Gg]|[Gg][Ii][Ff]|[Tt][Ii][Ff]|[Tt][Ii][Ff][Ff]|[Ww][Ee][Bb][Pp]|[Hh][Ee][Ii][CcFf]|[Aa][Vv][Ii][Ff])' ;;
    written) pattern='!*.@([Bb][Mm][Pp]|[Pp][Nn][Gg])' ;;
    plot) pattern='!*.@([Pp][Nn][Gg]|[Bb][Mm][Pp])' ;;
    *) COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac
  local old_extglob
  old_extglob=$(shopt -p extglob || true)
  shopt -s extglob
  COMPREPLY=($(compgen -f -X "$pattern" -- "$cur") $(compgen -d -- "$cur"))
  eval "$old_extglob"
}

_quorlix_cli() {
  local cur prev command options operands
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="encrypt decrypt hide extract stego-encrypt stego-decrypt capacity analyze help"
  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  command=${COMP_WORDS[1]}
  # Each command's options and what its operands are, in order.
  case $command in
    encrypt|decrypt) options="--key-file --sealed --help"; operands="any any" ;;
    hide) options="-o --output --help"; operands="image any" ;;
    extract) options="--help"; operands="image any" ;;
    stego-encrypt) options="--key-file -o --output --preview --sealed --robust --robust=social --robust=messenger --help"; operands="any any image" ;;
    stego-decrypt) options="--key-file --sealed --help"; operands="image any any" ;;
    capacity) options="--sealed --robust --robust=social --robust=messenger --help"; operands="image" ;;
    analyze) options="--plot --help"; operands="image" ;;
    help)
      [ "$COMP_CWORD" -eq 2 ] && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
      return
      ;;
    *) return ;;
  esac
  case $prev in
    --key-file) _quorlix_cli_files any; return ;;
    -o|--output) _quorlix_cli_files written; return ;;
    --plot) _quorlix_cli_files plot; return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  # Which operand this is: the words so far that are neither options nor their values.
  local i word index=0 only_operands=
  for ((i = 2; i < COMP_CWORD; ++i)); do
    word=${COMP_WORDS[i]}
    if [ -n "$only_operands" ] || [ "$word" = - ] || [[ $word != -* ]]; then
      index=$((index + 1))
    elif [ "$word" = -- ]; then
      only_operands=1
    else
      case $word in --key-file|-o|--output|--plot) i=$((i + 1)) ;; esac
    fi
  done
  local kinds=($operands)
  _quorlix_cli_files "${kinds[index]:-any}"
}
complete -o filenames -F _quorlix_cli quorlix-cli
