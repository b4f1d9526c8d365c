#!/bin/sh
# Runs one test case, or the listing of a test executable's cases, through the wrappers its test
# needs:  case.sh [--private-tmp] [--netns] [--x11] -- <executable> <arguments>
# The listing (--gtest_list_tests, when ctest starts) needs none of them, nor a display.
here=$(dirname "$0")
wrap=
while [ $# -gt 0 ]; do
  case "$1" in
    --private-tmp) wrap="$wrap $here/privatetmp.sh" ;;
    --netns) wrap="$wrap $here/netns.sh" ;;
    --x11) wrap="$wrap $here/xvfb.sh" ;;
    --) shift; break ;;
    *) echo "case.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
for arg in "$@"; do
  if [ "$arg" = --gtest_list_tests ]; then
    QT_QPA_PLATFORM=offscreen exec "$@"
  fi
done
# The wrappers are paths without blanks (the source tree's own scripts), each runs the next.
# shellcheck disable=SC2086
exec $wrap "$@"
