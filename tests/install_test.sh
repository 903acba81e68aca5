#!/usr/bin/env bash
# The installations a user makes, tried on the built tree in scratch folders
# (nothing is built here, and nothing outside the scratch folder changes):
#
#   install_test.sh user    SOURCE BUILD  scripts/install into a scratch HOME:
#                                         hosts and tools find it, uninstall
#                                         leaves HOME as it was
#   install_test.sh system  SOURCE BUILD  scripts/install --system under DESTDIR
#   install_test.sh search  SOURCE BUILD  where the tools look for the module and
#                                         the factory settings, and the note
#                                         cmake --install gives for a prefix
#                                         no host searches
#   install_test.sh package SOURCE BUILD  scripts/package: the .deb's contents,
#                                         fields, dependencies and lintian, and
#                                         installing and removing it in a
#                                         throwaway root
#
# Exit 77 (skipped) when a program the part needs is missing.
set -uo pipefail

PART=$1
SRC=$(cd "$2" && pwd)
BUILD=$(cd "$3" && pwd)
NAME=quorvel-reverb
URI=urn:corvexa:quorvel-reverb

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/qrv-install-test.XXXXXX")
trap 'chmod -R u+w "$SCRATCH" 2>/dev/null; rm -rf "$SCRATCH"' EXIT

FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }
skip() { echo "SKIP: $*"; exit 77; }
# expect_in TEXT PART WHAT
expect_in() { grep -qF -- "$2" <<<"$1" || fail "$3: no '$2' in: $1"; }
exists() { [ -e "$1" ] || fail "missing $1"; }

# The variables that would steer where things go or are found are those of
# the scratch folder only.
unset CLAP_PATH LV2_PATH VST3_PATH DESTDIR XDG_DATA_HOME XDG_DATA_DIRS

LV2=0
[ -d "$BUILD/$NAME.lv2" ] && LV2=1

# What a folder holds: every entry's path, type, mode and size, and each
# file's checksum.
listing() {
  (cd "$1" && find . -printf '%p %y %m %s\n' | sort &&
    find . -type f -print0 | sort -z | xargs -0 -r md5sum)
}

# ---------------------------------------------------------------- user

part_user() {
  if [ "$LV2" = 1 ] && ! command -v lv2ls >/dev/null; then
    skip "lv2ls (Debian: lilv-utils) is missing to list the installed LV2 bundle"
  fi
  local home=$SCRATCH/home
  # A home that already has some of the folders, and something in them.
  mkdir -p "$home/.local/bin" "$home/.config"
  printf '#!/bin/sh\n' >"$home/.local/bin/my-script" && chmod 755 "$home/.local/bin/my-script"
  echo "keep" >"$home/.config/settings"
  local before after out
  before=$(listing "$home")

  out=$(HOME=$home "$SRC/scripts/install" --build "$BUILD" 2>&1) || fail "scripts/install: $out"
  # Twice: a second installation over the first is the same installation.
  out=$(HOME=$home "$SRC/scripts/install" --build "$BUILD" 2>&1) || fail "scripts/install again: $out"
  expect_in "$out" "$home/.clap/$NAME.clap" "install's summary"
  for f in .clap/$NAME.clap .local/bin/qrv-render .local/bin/qrv-info .local/bin/qrv-editor \
    .local/share/$NAME/presets/vocal-plate.qrv .local/share/$NAME/installed-files; do
    exists "$home/$f"
  done

  # An LV2 host (lilv, with no LV2_PATH) finds the bundle in ~/.lv2.
  if [ "$LV2" = 1 ]; then
    exists "$home/.lv2/$NAME.lv2/manifest.ttl"
    out=$(HOME=$home lv2ls 2>&1)
    expect_in "$out" "$URI" "lv2ls"
    out=$(HOME=$home lv2info "$URI" 2>&1)
    expect_in "$out" "file://$home/.lv2/$NAME.lv2/" "lv2info's bundle"
  fi
  # The tools find the module in ~/.clap, where CLAP hosts look, and the
  # factory settings beside themselves.
  out=$(HOME=$home "$home/.local/bin/qrv-render" --version 2>&1) || fail "qrv-render --version: $out"
  expect_in "$out" "$home/.clap/$NAME.clap" "the module qrv-render loads"
  out=$(HOME=$home "$home/.local/bin/qrv-info" --list-presets 2>&1)
  expect_in "$out" "(in $home/.local/bin/../share/$NAME/presets)" "where the settings are"
  out=$(cd "$SCRATCH" && HOME=$home "$home/.local/bin/qrv-render" --quiet --preset surf-spring --tail 0.2 \
    --demo "$SCRATCH/surf.wav" 2>&1) || fail "rendering with the installed tool: $out"
  exists "$SCRATCH/surf.wav"

  # Something of the user's own, put into a folder the installation made,
  # stays (and so does the folder).
  mkdir -p "$home/.clap/other" && echo "x" >"$home/.clap/other/file"
  out=$(HOME=$home "$SRC/scripts/uninstall" 2>&1) || fail "scripts/uninstall: $out"
  exists "$home/.clap/other/file"
  [ -e "$home/.clap/$NAME.clap" ] && fail "uninstall left $home/.clap/$NAME.clap"
  rm -r "$home/.clap/other" && rmdir "$home/.clap"
  after=$(listing "$home")
  [ "$before" = "$after" ] || fail "the home after uninstalling differs from before: $(diff <(echo "$before") <(echo "$after"))"

  out=$(HOME=$home "$SRC/scripts/uninstall" 2>&1) || fail "a second uninstall: $out"
  expect_in "$out" "Nothing to remove" "a second uninstall"
}

# ---------------------------------------------------------------- system

part_system() {
  local root=$SCRATCH/root out
  mkdir -p "$root/usr/local/bin"
  local before
  before=$(listing "$root")
  out=$(DESTDIR=$root "$SRC/scripts/install" --system --build "$BUILD" 2>&1) || fail "install --system: $out"
  for f in usr/lib/clap/$NAME.clap usr/local/bin/qrv-render usr/local/bin/qrv-info usr/local/bin/qrv-editor \
    usr/local/share/$NAME/presets/vocal-plate.qrv usr/local/share/doc/$NAME/README.md; do
    exists "$root/$f"
  done
  [ "$LV2" = 1 ] && exists "$root/usr/lib/lv2/$NAME.lv2/$NAME.so"
  # Nothing lands anywhere else.
  out=$(cd "$root" && find . -type f | grep -Ev "^\./usr/(lib/(clap|lv2|vst3)|local/(bin|share/$NAME|share/doc/$NAME))/")
  [ -z "$out" ] || fail "files outside the expected folders: $out"
  # A tool in /usr/local/bin finds the settings in /usr/local/share, and the
  # module through CLAP_PATH (the real /usr/lib/clap is outside the scratch).
  out=$(CLAP_PATH=$root/usr/lib/clap "$root/usr/local/bin/qrv-info" --list-presets 2>&1)
  expect_in "$out" "(in $root/usr/local/bin/../share/$NAME/presets)" "where the settings are"
  out=$(DESTDIR=$root "$SRC/scripts/uninstall" --system 2>&1) || fail "uninstall --system: $out"
  [ "$before" = "$(listing "$root")" ] || fail "the root after uninstalling differs: $(cd "$root" && find .)"
}

# ---------------------------------------------------------------- search

part_search() {
  local module=$BUILD/$NAME.clap home=$SCRATCH/home out
  mkdir -p "$home"
  # A tool copied alone into a folder of its own, with the module placed
  # where each case says, by a symbolic link to the built one.
  place() {  # DIR FOLDER...
    local dir=$1 d
    shift
    mkdir -p "$dir/bin"
    cp "$BUILD/qrv-info" "$dir/bin/"
    for d in "$@"; do mkdir -p "$d" && ln -sf "$module" "$d/$NAME.clap"; done
  }
  local system=/usr/lib/clap/$NAME.clap
  # name | where the module is (@: the tool's own folder) | CLAP_PATH | the
  # module the tool must load
  local cases=(
    "installed beside the tool first|@/lib/clap $SCRATCH/p1 $home/.clap|$SCRATCH/p1|@/bin/../lib/clap/$NAME.clap"
    "then CLAP_PATH, in its order|$SCRATCH/p2 $SCRATCH/p3 $home/.clap|$SCRATCH/none:$SCRATCH/p3:$SCRATCH/p2|$SCRATCH/p3/$NAME.clap"
    "then ~/.clap|$home/.clap||$home/.clap/$NAME.clap"
  )
  local k=0 c name where path expect dir
  for c in "${cases[@]}"; do
    IFS='|' read -r name where path expect <<<"$c"
    k=$((k + 1))
    dir=$SCRATCH/case$k
    rm -rf "$home/.clap"
    # shellcheck disable=SC2086
    place "$dir" ${where//@/$dir}
    out=$(HOME=$home CLAP_PATH=$path "$dir/bin/qrv-info" --version 2>&1)
    expect_in "$out" "module Quorvel Reverb" "$name"
    expect_in "$out" "${expect//@/$dir}" "$name"
  done
  # Nowhere: the error names every place looked in.
  rm -rf "$home/.clap"
  place "$SCRATCH/nowhere"
  out=$(HOME=$home "$SCRATCH/nowhere/bin/qrv-info" --version 2>&1)
  if [ -e "$system" ]; then
    expect_in "$out" "$system" "the system's module"
  else
    expect_in "$out" "no $NAME.clap found" "no module anywhere"
    expect_in "$out" "$home/.clap/$NAME.clap, $system" "the places looked in"
  fi

  # The factory settings: beside the tool, then the user's data folder,
  # then the system's, each as its variable names it.
  local presets=$BUILD/share/$NAME/presets
  settings() {  # DATA_FOLDER: gives it the settings
    mkdir -p "$1/$NAME" && ln -sfn "$presets" "$1/$NAME/presets"
  }
  place "$SCRATCH/t"
  settings "$SCRATCH/x1"
  settings "$SCRATCH/x2"
  settings "$home/.local/share"
  local scases=(
    "XDG_DATA_HOME|XDG_DATA_HOME=$SCRATCH/x1|$SCRATCH/x1/$NAME/presets"
    "HOME/.local/share without XDG_DATA_HOME|XDG_DATA_DIRS=$SCRATCH/x2|$home/.local/share/$NAME/presets"
    "XDG_DATA_DIRS in its order|XDG_DATA_HOME=$SCRATCH/none XDG_DATA_DIRS=$SCRATCH/none:$SCRATCH/x2|$SCRATCH/x2/$NAME/presets"
  )
  local setting
  for c in "${scases[@]}"; do
    IFS='|' read -r name setting expect <<<"$c"
    # shellcheck disable=SC2086
    out=$(env HOME="$home" $setting "$SCRATCH/t/bin/qrv-info" --plugin "$module" --list-presets 2>&1)
    expect_in "$out" "vocal-plate" "$name"
    expect_in "$out" "(in $expect)" "$name"
  done
  settings "$SCRATCH/t/share"
  out=$(HOME=$home XDG_DATA_HOME=$SCRATCH/x1 "$SCRATCH/t/bin/qrv-info" --plugin "$module" --list-presets 2>&1)
  expect_in "$out" "(in $SCRATCH/t/bin/../share/$NAME/presets)" "beside the tool first"

  # cmake --install into a prefix no host searches says so, once, naming
  # the variables; a staged installation (DESTDIR) says nothing.
  out=$(cmake --install "$BUILD" --prefix "$SCRATCH/prefix" 2>&1) || fail "cmake --install: $out"
  local folders="$SCRATCH/prefix/lib/clap" variables="CLAP_PATH"
  if [ "$LV2" = 1 ]; then folders+=", $SCRATCH/prefix/lib/lv2" variables+=", LV2_PATH"; fi
  expect_in "$out" "Hosts do not search $folders: add " "the note"
  expect_in "$out" " to $variables, or install with scripts/install" "the note"
  [ "$(grep -c "Hosts do not search" <<<"$out")" = 1 ] || fail "the note is not one line: $out"
  out=$(DESTDIR=$SCRATCH/staged cmake --install "$BUILD" --prefix /usr 2>&1) || fail "staged install: $out"
  grep -q "Hosts do not search" <<<"$out" && fail "a staged installation gives the note: $out"
  exists "$SCRATCH/staged/usr/lib/clap/$NAME.clap"
}

# ---------------------------------------------------------------- package

part_package() {
  local tool
  for tool in cpack dpkg-deb dpkg-shlibdeps lintian file readelf; do
    command -v "$tool" >/dev/null || skip "$tool is missing (Debian: scripts/deps installs it)"
  done
  local out deb
  out=$("$SRC/scripts/package" --build "$BUILD" --output "$SCRATCH" 2>&1) || fail "scripts/package: $out"
  local debs=("$SCRATCH"/*.deb)
  [ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || { fail "no single package in: $(ls "$SCRATCH")"; return; }
  deb=${debs[0]}
  # The version is the tools' own, with the Debian revision 1.
  local version
  version=$("$BUILD/qrv-render" --version | sed -n '1s/^qrv-render //p')
  [ "$(basename "$deb")" = "${NAME}_$version-1_amd64.deb" ] || fail "package named $(basename "$deb")"

  # Control fields.
  local field expect
  for field in "Package=$NAME" "Version=$version-1" "Architecture=amd64" "Section=sound" "Priority=optional"; do
    expect=${field#*=}
    [ "$(dpkg-deb --field "$deb" "${field%%=*}")" = "$expect" ] || fail "field ${field%%=*} is not $expect"
  done
  expect_in "$(dpkg-deb --field "$deb" Maintainer)" "<" "the maintainer's address"
  expect_in "$(dpkg-deb --field "$deb" Description)" "Quorvel Reverb" "the description"
  # No maintainer scripts: there is nothing to do on installing or removing.
  out=$(dpkg-deb --info "$deb")
  grep -Eq "^ +[0-9]+ bytes.* (preinst|postinst|prerm|postrm)( |$)" <<<"$out" && fail "maintainer scripts: $out"

  # Contents: each part in Debian's place, owned by root, nothing elsewhere.
  local contents
  contents=$(dpkg-deb --contents "$deb")
  local want=(
    "./usr/lib/clap/$NAME.clap" ./usr/bin/qrv-render ./usr/bin/qrv-info ./usr/bin/qrv-editor
    "./usr/share/$NAME/presets/vocal-plate.qrv" "./usr/share/doc/$NAME/copyright"
    "./usr/share/doc/$NAME/changelog.Debian.gz" "./usr/share/doc/$NAME/README.md"
  )
  [ "$LV2" = 1 ] && want+=("./usr/lib/lv2/$NAME.lv2/$NAME.so" "./usr/lib/lv2/$NAME.lv2/manifest.ttl")
  local path
  for path in "${want[@]}"; do
    grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
  done
  out=$(awk '{ print $6 }' <<<"$contents" |
    grep -Ev "^\./usr/(|(bin|lib|lib/clap|lib/lv2|lib/vst3|share|share/doc)/|bin/[^/]+|lib/(clap|lv2|vst3)/.+|share/$NAME/.*|share/doc/$NAME/.*)\$")
  [ -z "$out" ] || fail "the package holds files elsewhere: $out"
  out=$(awk '$2 != "root/root"' <<<"$contents")
  [ -z "$out" ] || fail "files not owned by root: $out"

  # Dependencies: every library a binary in the package needs comes from a
  # package the Depends field names.
  local work=$SCRATCH/unpacked depends lib pkg
  dpkg-deb --extract "$deb" "$work"
  depends=$(dpkg-deb --field "$deb" Depends)
  local names
  names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ :].*//')
  for lib in $(find "$work/usr/bin" "$work/usr/lib" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF" && readelf -d "$1"' _ {} \; |
    sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | sort -u); do
    path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ { print $NF; exit }')
    [ -n "$path" ] || { fail "$lib is not a system library"; continue; }
    pkg=$(dpkg-query -S "$(readlink -f "$path")" 2>/dev/null | head -1 | cut -d: -f1)
    [ -n "$pkg" ] || pkg=$(dpkg-query -S "$path" 2>/dev/null | head -1 | cut -d: -f1)
    [ -n "$pkg" ] || { fail "no Debian package holds $lib"; continue; }
    grep -qxF "$pkg" <<<"$names" || fail "$lib ($pkg) is not in Depends: $depends"
  done
  # ... and apt would install it here.
  if command -v apt-get >/dev/null; then
    out=$(apt-get --simulate install "$deb" 2>&1) || fail "apt-get --simulate install: $out"
  fi

  # lintian: no errors. The warnings that remain are printed.
  out=$(lintian --fail-on error "$deb" 2>&1) || fail "lintian: $out"
  grep -E "^W:" <<<"$out"

  # Installed into a throwaway root and removed again: the tools there run
  # from it, and nothing is left behind.
  local root=$SCRATCH/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
  local dpkg=(dpkg --root="$root" --log=/dev/null --force-not-root --force-depends)
  out=$("${dpkg[@]}" --install "$deb" 2>&1) || fail "dpkg --install: $out"
  out=$("$root/usr/bin/qrv-render" --version 2>&1)
  expect_in "$out" "$root/usr/bin/../lib/clap/$NAME.clap" "the installed module"
  out=$("$root/usr/bin/qrv-info" --list-presets 2>&1)
  expect_in "$out" "(in $root/usr/bin/../share/$NAME/presets)" "the installed settings"
  if [ "$LV2" = 1 ] && command -v lv2ls >/dev/null; then
    expect_in "$(LV2_PATH=$root/usr/lib/lv2 lv2ls 2>&1)" "$URI" "lv2ls on the installed bundle"
  fi
  out=$("${dpkg[@]}" --purge "$NAME" 2>&1) || fail "dpkg --purge: $out"
  out=$(cd "$root" && find . -mindepth 1 -not -path './var*')
  [ -z "$out" ] || fail "left after removing the package: $out"
}

case "$PART" in
  user | system | search | package) "part_$PART" ;;
  *) echo "unknown part $PART" >&2; exit 2 ;;
esac
exit "$FAILED"
