#!/bin/sh
# Runs a test in a network namespace of its own when it can (as root): traffic of other programs
# then never reaches a capture, and fixed ports (the RTMP server's 1935) never collide with another
# run on the same machine. Without the right to do so the test runs as it is.
if [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
