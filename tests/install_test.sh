#!/usr/bin/env bash
# Checks an installed vfimg: exactly the files it should have, programs that
# run from there on an image they make, manual pages that render and bash
# completion that completes.
#   install_test.sh --install CMAKE BUILD_DIR VERSION   installs into a temporary prefix first
#   install_test.sh --prefix PREFIX VERSION             checks an installed tree (an unpacked .deb)
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case "${1:-}" in
  --install)
    prefix=$work/prefix
    "$2" --install "$3" --prefix "$prefix" >/dev/null
    version=$4 ;;
  --prefix)
    prefix=$2
    version=$3 ;;
  *)
    echo "usage: install_test.sh --install CMAKE BUILD_DIR VERSION | --prefix PREFIX VERSION" >&2
    exit 2 ;;
esac
failures=0
expect() {  # expect WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

# The browser page is installed when it was built (scripts/package builds it
# and checks that it is there).
page=""
if [ -e "$prefix/share/vfimg/vfimg.html" ]; then
  page="
share/vfimg/vfimg.html"
  grep -q "Content-Security-Policy" "$prefix/share/vfimg/vfimg.html" ||
    expect "share/vfimg/vfimg.html" "the browser page" "another file"
fi
expect "installed files" "bin/vfimg
bin/vfimg-disk
share/bash-completion/completions/vfimg
share/bash-completion/completions/vfimg-disk
share/doc/vfimg/README.md
share/doc/vfimg/changelog.Debian.gz
share/doc/vfimg/copyright
share/doc/vfimg/libdskrc
share/lintian/overrides/vfimg
share/man/man1/vfimg-disk.1.gz
share/man/man1/vfimg.1.gz$page" "$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"

bin=$prefix/bin
expect "vfimg --version" "vfimg $version" "$("$bin/vfimg" --version)"
expect "vfimg-disk --version" "vfimg-disk $version" "$("$bin/vfimg-disk" --version)"
cd "$work"
expect "vfimg-disk new" "" "$("$bin/vfimg-disk" new t.d88 2D INSTALLED 2>&1)"
printf '10 PRINT\r\n' > HELLO.BAS
"$bin/vfimg" t.d88 SAVE HELLO.BAS >/dev/null
expect "vfimg FILES" "VQ3ZK's N88-DiskBASIC Diskfile Treat Utility

volumelavel:INSTALLED
HELLO  BAS 1    
Left crustor is 156" "$("$bin/vfimg" t.d88 FILES)"
expect "vfimg-disk check" "1 image, no problems" "$("$bin/vfimg-disk" check t.d88)"

if command -v mandoc >/dev/null; then
  for page in vfimg vfimg-disk; do
    name=$(mandoc -Tascii -W error "$prefix/share/man/man1/$page.1.gz" | awk 'NR == 1 {print $1}')
    expect "manual $page" "$(echo "$page" | tr a-z A-Z)(1)" "$name"
  done
fi

# The Debian changelog names the package's version, with its revision.
changelog=$(gzip -dc "$prefix/share/doc/vfimg/changelog.Debian.gz" | head -1)
expect "changelog.Debian.gz" "vfimg ($version-1) unstable; urgency=medium" "$changelog"

completions=$prefix/share/bash-completion/completions
expect "completion of vfimg" "CHKDSK CHMOD" "$(bash -c '
  source "$1"; COMP_WORDS=(vfimg t.d88 2: ch); COMP_CWORD=3; _vfimg; echo "${COMPREPLY[*]}"' _ "$completions/vfimg")"
expect "completion of vfimg-disk" "2D 2DD 2HD" "$(bash -c '
  source "$1"; COMP_WORDS=(vfimg-disk add t.d88 2); COMP_CWORD=3; _vfimg_disk; echo "${COMPREPLY[*]}"' _ "$completions/vfimg-disk")"

[ $failures -eq 0 ] && echo "installed vfimg $version: all checks hold"
[ $failures -eq 0 ]
