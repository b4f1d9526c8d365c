#!/bin/sh
# Runs a test with a /tmp of its own when it can (as root), and tells it so through
# VIDMORA_PRIVATE_TMP: a test that plays another user planting folders in /tmp then disturbs no
# other run on the machine. Without the right to do so the test runs as it is.
if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  exec unshare --mount --propagation private -- \
    sh -c 'mount -t tmpfs -o mode=1777,size=64m tmpfs /tmp && VIDMORA_PRIVATE_TMP=1 exec "$@"' \
    sh "$@"
fi
exec "$@"
