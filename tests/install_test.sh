#!/usr/bin/env bash
# What installs: the file list of an install into a scratch folder and of the Debian package,
# the installed programs finding their module, the desktop entry, the man pages and their
# command tables, and the run paths of everything built. Usage:
# tests/install_test.sh SOURCE_DIR BUILD_DIR files|package|docs|runpaths
set -euo pipefail
source_dir=$1
build=$2
what=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# need TOOL:PACKAGE...: each tool is on the PATH, or the check fails naming its Debian package.
need() {
  local pair
  for pair in "$@"; do
    command -v "${pair%%:*}" > /dev/null ||
      fail "${pair%%:*} is needed: it comes from Debian's package ${pair#*:}, which scripts/install-deps test installs"
  done
}

# The files that an install under PREFIX puts in place, relative to the root: with the link to
# libvips' HEIF module in the decoders' own module folder, whose path follows libvips' layout,
# and a catalogue for each language of po/LINGUAS.
heif_link=$(cd "$build/lib" && find vips-home -type l)
languages=$(grep -v '^#' "$source_dir/po/LINGUAS")
expected_files() {  # expected_files PREFIX MODULE_DIR
  local p=${1#/} language
  {
    for language in $languages; do echo "$p/share/locale/$language/LC_MESSAGES/quorlix.mo"; done
    cat <<EOF
$p/$2/$heif_link
$p/bin/quorlix
$p/bin/quorlix-cli
$p/$2/libquorlix-vips.so
$p/share/applications/org.example.quorlix.desktop
$p/share/bash-completion/completions/quorlix-cli
$p/share/doc/quorlix/CImg-licence
$p/share/doc/quorlix/changelog.gz
$p/share/doc/quorlix/copyright
$p/share/icons/hicolor/128x128/apps/quorlix.png
$p/share/icons/hicolor/48x48/apps/quorlix.png
$p/share/icons/hicolor/scalable/apps/quorlix.svg
$p/share/man/man1/quorlix-cli.1.gz
$p/share/man/man1/quorlix.1.gz
$p/share/metainfo/org.example.quorlix.metainfo.xml
EOF
  } | sort
}

# The installed command-line tool, from its installed place, reads PNM and BMP with its own
# readers and PNG and JPEG through the decoders' module, which its run path finds in the
# program's private library folder; nothing of ImageMagick is needed.
check_programs_run() {  # check_programs_run ROOT PREFIX
  local cli=$1$2/bin/quorlix-cli
  { printf 'P6\n40 40\n255\n'; head -c 4800 /dev/urandom; } > "$scratch/cover.ppm"
  : > "$scratch/empty"
  "$cli" hide -o "$scratch/cover.png" "$scratch/cover.ppm" "$scratch/empty" ||
    fail "the installed quorlix-cli cannot hide"
  local file want
  for file in "$scratch/cover.ppm:530" "$scratch/cover.png:530" "$source_dir/tests/data/palette.bmp:18" \
              "$source_dir/tests/data/cover.jpg:125"; do
    want=${file##*:}
    [ "$("$cli" capacity "${file%:*}")" = "$want" ] ||
      fail "the installed quorlix-cli cannot read ${file%:*}"
  done
  # It finds its German catalogue where it was installed.
  LC_ALL=C.UTF-8 LANGUAGE=de "$cli" --help | head -1 | grep -qx 'Aufruf:' ||
    fail "the installed quorlix-cli does not find its German catalogue"
}

# Every folder and program of an install is 0755 and every other file 0644, the decoders' module
# as Debian installs shared libraries, whatever the umask of the one who installed it: the
# install and the package checks run under umask 077.
check_modes() {  # check_modes ROOT
  local wrong
  wrong=$(find "$1" -mindepth 1 \( \( -type d ! -perm 0755 \) -o \
            \( -type f -path '*/bin/*' ! -perm 0755 \) -o \
            \( -type f ! -path '*/bin/*' ! -perm 0644 \) \) -printf '%m %P\n')
  [ -z "$wrong" ] || fail "these have the wrong mode after an install under umask 077: $wrong"
}

# No run path entry of anything we build may be empty or relative: the loader reads either as
# the working directory, from which a planted library would load. Each entry is absolute or
# starts at the binary itself ($ORIGIN).
check_run_paths() {  # check_run_paths FOLDER
  need readelf:binutils file:file
  local elf entries entry count=0
  while IFS= read -r -d '' elf; do
    file -b "$elf" | grep -q '^ELF' || continue
    count=$((count + 1))
    entries=$(readelf -d "$elf" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
    [ -n "$entries" ] || continue
    [[ "$entries" != *::* && "$entries" != :* && "$entries" != *: ]] ||
      fail "$elf has an empty run path entry: $entries"
    IFS=: read -ra parts <<< "$entries"
    for entry in "${parts[@]}"; do
      [[ "$entry" == /* || "$entry" == '$ORIGIN' || "$entry" == '$ORIGIN/'* ]] ||
        fail "$elf has a relative run path entry: $entries"
    done
  done < <(find "$1" -type f \( -perm -u+x -o -name '*.so*' \) -not -path '*/CMakeFiles/*' -print0)
  [ "$count" -gt 0 ] || fail "no binaries found in $1"
}

case $what in
  runpaths)
    check_run_paths "$build"
    ;;
  files)
    modules=$(sed -n 's/^QUORLIX_INSTALL_MODULE_DIR:INTERNAL=//p' "$build/CMakeCache.txt")
    (umask 077 && DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr/local > "$scratch/log")
    check_modes "$scratch/root"
    (cd "$scratch/root" && find . -type f -o -type l | sed 's|^\./||' | sort) > "$scratch/got"
    expected_files /usr/local "$modules" > "$scratch/want"
    diff -u "$scratch/want" "$scratch/got" || fail "the installed files differ"
    check_programs_run "$scratch/root" /usr/local
    check_run_paths "$scratch/root"
    # make uninstall removes what the install manifest lists, below DESTDIR, and that is all.
    sed "s|^|$scratch/root|" "$build/install_manifest.txt" | xargs -d '\n' rm -f
    [ -z "$(find "$scratch/root" -type f)" ] || fail "uninstalling left $(find "$scratch/root" -type f)"
    ;;
  package)
    need dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file
    (umask 077 && cpack --config "$build/CPackConfig.cmake" -B "$scratch/pkg" > "$scratch/log" 2>&1) ||
      { cat "$scratch/log"; fail "cpack failed"; }
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    deb="$scratch/pkg/quorlix_${version}_amd64.deb"
    [ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$scratch/pkg")"
    # Folders and programs 0755, data 0644, as built under umask 077.
    wrong=$(dpkg-deb -c "$deb" | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|lrwxrwxrwx)$/ ||
                                    ($1 ~ /^-rwx/ && $6 !~ /\/bin\//) ||
                                    ($1 ~ /^-rw-/ && $6 ~ /\/bin\//)')
    [ -z "$wrong" ] || fail "the package has entries with the wrong mode: $wrong"
    dpkg -x "$deb" "$scratch/root"
    (cd "$scratch/root" && find . -type f -o -type l | sed 's|^\./||' | sort) > "$scratch/got"
    modules=$(sed -n 's/^QUORLIX_INSTALL_MODULE_DIR:INTERNAL=//p' "$build/CMakeCache.txt")
    expected_files /usr "$modules" > "$scratch/want"
    diff -u "$scratch/want" "$scratch/got" || fail "the package's files differ"
    check_programs_run "$scratch/root" /usr
    check_run_paths "$scratch/root"
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libc6 libstdc++6 libgtkmm-3.0-1v5 libvips42 zlib1g libx11-6 liblcms2-2 libsodium23; do
      [[ ", $depends," == *", $library"[\ ,]* ]] || fail "Depends lacks $library: $depends"
    done
    # ImageMagick reads nothing here: the package does not ask for it.
    [[ "$depends" != *magick* ]] || fail "Depends names ImageMagick: $depends"
    # Each dependency once.
    duplicates=$(tr ',' '\n' <<< "$depends" | sed 's/^ *//; s/ .*//' | sort | uniq -d)
    [ -z "$duplicates" ] || fail "Depends lists $duplicates more than once: $depends"
    # lintian finds no error and no warning; what it tells for information is shown.
    need lintian:lintian
    lintian --fail-on error,warning --display-info "$deb" > "$scratch/lintian" 2>&1 ||
      { cat "$scratch/lintian"; fail "lintian reports errors or warnings"; }
    grep -v 'running with root privileges' "$scratch/lintian" || true
    ;;
  docs)
    need man:man-db desktop-file-validate:desktop-file-utils appstreamcli:appstream
    # The metainfo names the application by its id, and its desktop entry by the same id.
    metainfo=$(basename "$source_dir"/data/*.metainfo.xml)
    id=$(sed -n 's|^  <id>\(.*\)</id>$|\1|p' "$source_dir/data/$metainfo")
    [ "$id.metainfo.xml" = "$metainfo" ] || fail "the metainfo $metainfo is not named after its id $id"
    grep -qx "  <launchable type=\"desktop-id\">$id.desktop</launchable>" "$source_dir/data/$metainfo" ||
      fail "the metainfo does not launch $id.desktop"
    desktop-file-validate "$source_dir/data/$id.desktop" || fail "the desktop entry is not valid"
    grep -qx 'Exec=quorlix' "$source_dir/data/$id.desktop" || fail "the desktop entry does not run quorlix"
    # Valid for software centres, with neither an error nor a warning.
    appstreamcli validate --no-net --explain "$source_dir/data/$id.metainfo.xml" > "$scratch/appstream" 2>&1 ||
      { cat "$scratch/appstream"; fail "the metainfo is not valid"; }
    ! grep -q '^[EW]:' "$scratch/appstream" || { cat "$scratch/appstream"; fail "the metainfo has errors or warnings"; }
    for page in quorlix.1 quorlix-cli.1; do
      warnings=$(MANWIDTH=80 man --warnings -l "$source_dir/man/$page" 2>&1 > /dev/null)
      [ -z "$warnings" ] || fail "man $page warns: $warnings"
      MANWIDTH=80 man -l "$source_dir/man/$page" | grep -q 'SEE ALSO' || fail "man $page does not render"
    done
    # The man page's commands, each with the summary that --help gives it, in the same order.
    "$build/quorlix-cli" --help | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z-]*\)  *\(.*\)$/\1 \2/p' \
      > "$scratch/help"
    sed -n '/^\.SH COMMANDS/,/^\.SH /p' "$source_dir/man/quorlix-cli.1" |
      awk 'prev == ".TP" && /^\.B / {name = $2; getline; sub(/\.$/, ""); print name, $0} {prev = $0}' \
        > "$scratch/man"
    [ -s "$scratch/help" ] || fail "no commands in --help"
    diff -u "$scratch/help" "$scratch/man" || fail "the man page's commands differ from --help"
    MANWIDTH=80 man -l "$source_dir/man/quorlix-cli.1" | tr -s ' \n' ' ' |
      grep -q 'sealed, a wrong key cannot be detected: decrypting with it gives unreadable output and exit status 0' ||
      fail "the man page does not say that a wrong key cannot be detected without --sealed"
    ;;
  *)
    fail "unknown check $what"
    ;;
esac
echo "ok: $what"
