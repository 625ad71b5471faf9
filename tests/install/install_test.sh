#!/bin/bash
# install_test.sh BUILD_DIR CMAKE: installs the build to a temporary prefix,
# checks the files, then starts the installed program headless twice as an
# ordinary user with a home of their own and checks that the settings live
# in the user's XDG folder, not beside the program.
set -euo pipefail
build=$1 cmake=$2
work=$(mktemp -d /tmp/telvorn_install.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix home=$work/home
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for f in bin/telvorn share/man/man1/telvorn.1 share/doc/telvorn/README.md share/doc/telvorn/COPYING \
         share/applications/telvorn.desktop share/telvorn/demo/demo.drive share/telvorn/demo/demo.iso; do
  [[ -s $prefix/$f ]] || fail "$f not installed"
done
[[ -x $prefix/bin/telvorn ]] || fail "bin/telvorn is not executable"
desktop=$prefix/share/applications/telvorn.desktop
grep -qx 'Terminal=false' "$desktop" || fail "desktop entry without Terminal=false"
grep -qx 'Exec=telvorn --frontend=window %f' "$desktop" || fail "desktop entry does not start the window frontend"
grep -q '^\.TH TELVORN 1' "$prefix/share/man/man1/telvorn.1" || fail "man page has no title line"

# The user: nobody under root (who could write anywhere), else ourselves
# with the installed folder made read-only.
mkdir -p "$home"
chmod 755 "$work"
if [[ $(id -u) -eq 0 ]]; then
  chown -R 65534:65534 "$home"
  as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups env -i HOME="$home" PATH=/usr/bin:/bin "$@"; }
else
  chmod -R a-w "$prefix"
  as_user() { env -i HOME="$home" PATH=/usr/bin:/bin "$@"; }
fi
as_user test -w "$prefix/bin" && fail "the user may write the program's folder"

help=$(as_user "$prefix/bin/telvorn" --help)
grep -qF "$home/.config/telvorn/telvorn.cfg" <<<"$help" || fail "--help does not name the settings file: $help"
grep -qF "$home/.local/share/telvorn/cdd.lst" <<<"$help" || fail "--help does not name the database: $help"

cfg=$home/.config/telvorn/telvorn.cfg
as_user "$prefix/bin/telvorn" --frontend=headless 2>"$work/err1" || fail "first run: status $? $(cat "$work/err1")"
[[ -s $work/err1 ]] && fail "first run said: $(cat "$work/err1")"
[[ $(stat -c %s "$cfg" 2>/dev/null) == 2049 ]] || fail "no 2049-byte $cfg after the first run"
[[ -d $home/.local/share/telvorn ]] || fail "no data folder for cdd.lst"
[[ -e $prefix/bin/telvorn.cfg ]] && fail "telvorn.cfg written beside the program"

# A setting changed between the runs (byte 24, the scan's efficiency) is
# read by the second run and written back, not replaced by the built-in one.
printf '\x0a' | as_user dd of="$cfg" bs=1 seek=24 conv=notrunc status=none
as_user "$prefix/bin/telvorn" --frontend=headless 2>"$work/err2" || fail "second run: status $?"
[[ -s $work/err2 ]] && fail "second run said: $(cat "$work/err2")"
[[ $(od -An -tx1 -j24 -N1 "$cfg" | tr -d ' ') == 0a ]] || fail "the setting was not kept between two runs"

# XDG_CONFIG_HOME and XDG_DATA_HOME, when set, are where the files go.
help=$(as_user env XDG_CONFIG_HOME="$home/cfg" XDG_DATA_HOME="$home/data" "$prefix/bin/telvorn" --help)
grep -qF "$home/cfg/telvorn/telvorn.cfg" <<<"$help" || fail "XDG_CONFIG_HOME not used: $help"
grep -qF "$home/data/telvorn/cdd.lst" <<<"$help" || fail "XDG_DATA_HOME not used: $help"
# The installed demo drive, opened by --demo: its disc is the one named.
as_user "$prefix/bin/telvorn" info --json "$prefix/share/telvorn/demo/demo.drive" >"$work/info" 2>&1 ||
  fail "info on the installed demo drive: $(cat "$work/info")"
grep -q '"name": *"DEMO52X"' "$work/info" || fail "the installed demo drive is not the demo: $(cat "$work/info")"
as_user "$prefix/bin/telvorn" --demo --frontend=headless 2>"$work/err3" || fail "--demo: status $? $(cat "$work/err3")"
[[ -s $work/err3 ]] && fail "--demo said: $(cat "$work/err3")"
echo "installed and ran from $prefix"
