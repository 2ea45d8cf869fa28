#!/usr/bin/env bash
# The bash completion of quorlix-cli, word by word, in a folder of every kind of file: what it
# offers at each place of a command line. Usage: tests/completion_test.sh SOURCE_DIR
set -euo pipefail
export LC_ALL=C
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
touch photo.png scan.JPG old.bmp film.webp notes.txt key.txt out.bmp
mkdir covers
source "$source_dir/data/quorlix-cli.bash"
failed=0
# offers WORDS... -- EXPECTED: completes the last word of quorlix-cli WORDS.
offers() {
  local words=() expected
  while [ "$1" != -- ]; do words+=("$1"); shift; done
  shift
  expected="$*"
  COMP_WORDS=(quorlix-cli "${words[@]}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _quorlix_cli
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: quorlix-cli ${words[*]}<TAB> offers \"$got\", not \"$expected\"" >&2
    failed=1
  fi
}
offers "" -- --help --version analyze capacity decrypt encrypt extract help hide stego-decrypt stego-encrypt
offers st -- stego-decrypt stego-encrypt
offers help "" -- analyze capacity decrypt encrypt extract help hide stego-decrypt stego-encrypt
offers hide "" -- covers film.webp old.bmp out.bmp photo.png scan.JPG
offers hide photo.png "" -- covers film.webp key.txt notes.txt old.bmp out.bmp photo.png scan.JPG
offers hide -o "" -- covers old.bmp out.bmp photo.png
offers hide -o x.png "" -- covers film.webp old.bmp out.bmp photo.png scan.JPG
offers stego-encrypt --key-file key.txt notes.txt notes.enc "" -- covers film.webp old.bmp out.bmp photo.png scan.JPG
offers stego-encrypt --sealed notes.txt "" -- covers film.webp key.txt notes.txt old.bmp out.bmp photo.png scan.JPG
offers stego-decrypt "" -- covers film.webp old.bmp out.bmp photo.png scan.JPG
offers analyze --plot "" -- covers old.bmp out.bmp photo.png
offers capacity --s -- --sealed
offers analyze --p -- --plot
offers encrypt --s -- --sealed
exit $failed
