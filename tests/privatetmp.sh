#!/bin/sh
# Runs a test with a /tmp of its own when it can (as root), and tells it so through
# VIDMORA_PRIVATE_TMP: a test that plays another user planting folders in /tmp then disturbs no
# other run on the machine. A checkout or build that itself lies under /tmp stays reachable: its
# top folder is laid into the new /tmp from the old one. Without the right to do so the test runs
# as it is.
if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  exec unshare --mount --propagation private -- sh -c '
    set -e
    mount --bind /tmp /mnt
    mount -t tmpfs -o mode=1777,size=64m tmpfs /tmp
    for path in "$1" "$VIDMORA_BIN_DIR" "$VIDMORA_SOURCE_DIR" "$PWD"; do
      case "$path" in
        /tmp/?*)
          top=${path#/tmp/}
          top=${top%%/*}
          if [ ! -e "/tmp/$top" ]; then
            mkdir "/tmp/$top"
            mount --bind "/mnt/$top" "/tmp/$top"
          fi ;;
      esac
    done
    VIDMORA_PRIVATE_TMP=1 exec "$@"' sh "$@"
fi
exec "$@"
