#!/usr/bin/env bash
# Checks the bash completion of vfimg and vfimg-disk against the programs of
# a build: each case sets COMP_WORDS as bash would for the line typed so far,
# runs the completion function and compares COMPREPLY; nothing may reach
# standard error.
#   completion_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'kill "${holder:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
export PATH=$build_dir:$PATH LC_ALL=C

# d.d88: a text file, a binary file, one without an extension, one whose
# name fills all six places, and a deleted entry.
vfimg-disk new d.d88 2D WORK
printf 'text\r\n' > HELLO.BAS
printf 'data' > CODE.BIN
printf 'x' > NOEXT
printf 'y' > SIXSIX.DAT
printf 'z' > GONE.TXT
vfimg d.d88 SAVE HELLO.BAS NOEXT SIXSIX.DAT GONE.TXT >/dev/null
vfimg d.d88 BSAVE "CODE.BIN,&HC000" >/dev/null
vfimg d.d88 KILL GONE.TXT >/dev/null
# two.d88: a second image holding only OTHER.TXT.
cp d.d88 two.d88
vfimg-disk add two.d88 2D SECOND >/dev/null
printf 'o' > OTHER.TXT
vfimg two.d88 2: SAVE OTHER.TXT >/dev/null
printf 'not a DiskFile\n' > plain.txt
# ro.d88: a DiskFile without write permission, which vfimg would not open.
cp d.d88 ro.d88
chmod a-w ro.d88
rm -f HELLO.BAS CODE.BIN NOEXT SIXSIX.DAT GONE.TXT OTHER.TXT

failures=0
# complete_line FUNCTION WORD...: the words of the line, the last one the
# word being completed; prints COMPREPLY on one line, standard error to err.
complete_line() {
  local function=$1 file=${1#_}
  shift
  bash -c '
    source "$1"; shift; function=$1; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    "$function"; printf "%s\n" "${COMPREPLY[@]}"' _ "$source_dir/completion/${file//_/-}" \
    "$function" "$@" 2>"$work/err" | sed '/^$/d' | tr '\n' ' ' | sed 's/ $//'
}
check() {  # check EXPECTED FUNCTION WORD...
  local expected=$1
  shift
  local actual
  actual=$(complete_line "$@")
  if [ "$actual" != "$expected" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "${*:2}" "$expected" "$actual"
    failures=$((failures + 1))
  fi
  if [ -s "$work/err" ]; then
    echo "FAIL ${*:2}: wrote to standard error: $(cat "$work/err")"
    failures=$((failures + 1))
  fi
}

# Stored names after the commands that take them.
check "HELLO.BAS NOEXT SIXSIX.DAT CODE.BIN" _vfimg vfimg d.d88 LOAD ""
check "HELLO.BAS" _vfimg vfimg d.d88 load H
check "CODE.BIN" _vfimg vfimg d.d88 BLOAD ""
check "SIXSIX.DAT" _vfimg vfimg d.d88 KILL HELLO.BAS S
check "HELLO.BAS NOEXT SIXSIX.DAT CODE.BIN" _vfimg vfimg d.d88 NAME ""
check "" _vfimg vfimg d.d88 NAME HELLO.BAS ""
check "" _vfimg vfimg d.d88 CHMOD ""
check "NOEXT" _vfimg vfimg d.d88 CHMOD +P N
# The image word, whole or split at its colon by bash.
check "OTHER.TXT" _vfimg vfimg two.d88 2: LOAD ""
check "OTHER.TXT" _vfimg vfimg two.d88 2 : LOAD ""
check "HELLO.BAS" _vfimg vfimg two.d88 1: LOAD H
# A read-only DiskFile lists its names too.
check "HELLO.BAS" _vfimg vfimg ro.d88 LOAD H
# vfimg-disk beside a vfimg named by its path.
check "HELLO.BAS" _vfimg "$build_dir/vfimg" d.d88 LOAD H
# Nothing, and quietly, from what lists no names.
check "" _vfimg vfimg missing.d88 LOAD ""
check "" _vfimg vfimg plain.txt LOAD ""
check "" _vfimg vfimg two.d88 3: LOAD ""
check "" _vfimg vfimg d.d88 LOAD Z
# CHKDSK's one argument.
check "/V" _vfimg vfimg d.d88 CHKDSK ""
check "/V" _vfimg vfimg d.d88 chkdsk /v
check "" _vfimg vfimg d.d88 CHKDSK /V ""
# The command word and host files, as before.
check "CHKDSK CHMOD" _vfimg vfimg d.d88 2: ch
check "d.d88" _vfimg vfimg d.d88 SAVE d.
check "2D 2DD 2HD" _vfimg_disk vfimg-disk add t.d88 2
# vfimg-disk's file verbs: stored names of the image given, options, modes.
check "HELLO.BAS NOEXT SIXSIX.DAT CODE.BIN" _vfimg_disk vfimg-disk get d.d88 1 ""
check "OTHER.TXT" _vfimg_disk vfimg-disk rm two.d88 2 ""
check "SIXSIX.DAT" _vfimg_disk vfimg-disk mv d.d88 1 S
check "" _vfimg_disk vfimg-disk mv d.d88 1 HELLO.BAS ""
check "NOEXT" _vfimg_disk vfimg-disk attr d.d88 1 +P N
check "+P" _vfimg_disk vfimg-disk attr d.d88 1 +p
check "--binary" _vfimg_disk vfimg-disk get d.d88 1 CODE.BIN --b
check "--name" _vfimg_disk vfimg-disk put d.d88 1 x --n
check "--svg --json" _vfimg_disk vfimg-disk map d.d88 1 -
check "" _vfimg_disk vfimg-disk get missing.d88 1 ""

# A DiskFile another run holds: no wait, no names.
if command -v flock >/dev/null; then
  flock d.d88 sleep 30 &
  holder=$!
  sleep 0.2
  start=$SECONDS
  check "" _vfimg vfimg d.d88 LOAD ""
  if [ $((SECONDS - start)) -gt 3 ]; then
    echo "FAIL completion waited for the lock"
    failures=$((failures + 1))
  fi
fi

[ $failures -eq 0 ] && echo "bash completion: all cases hold"
[ $failures -eq 0 ]
