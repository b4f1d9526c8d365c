#!/bin/sh
# Runs a test under an X server of its own. Xvfb picks a free display itself (-displayfd), so
# that tests started together never race for one display number as xvfb-run -a does; clients
# need the cookie of the authority file that only this run holds.
dir=$(mktemp -d "${TMPDIR:-/tmp}/vidmora-xvfb.XXXXXX") || exit 1
xvfb=
end() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap end EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server reads every cookie of the file, whatever display it names; clients look up their
# own display's, added once the number is known.
xauth -q -f "$dir/auth" add :0 . "$cookie" 2>/dev/null || exit 1
mkfifo "$dir/display" || exit 1
Xvfb -displayfd 3 -auth "$dir/auth" -nolisten tcp -screen 0 1280x1024x24 \
  3>"$dir/display" >"$dir/log" 2>&1 &
xvfb=$!
read -r number <"$dir/display"
if [ -z "$number" ]; then
  echo "xvfb.sh: Xvfb did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi
xauth -q -f "$dir/auth" add ":$number" . "$cookie" || exit 1
DISPLAY=:$number XAUTHORITY=$dir/auth "$@"
