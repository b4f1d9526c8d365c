#!/bin/sh
# Runs one test case, or the listing of a test executable's cases, through the wrappers its test
# needs:  case.sh [--private-tmp] [--netns] [--x11] -- <executable> <arguments>
# The listing (--gtest_list_tests, when ctest starts) needs none of them, nor a display, and
# Qt's warnings about the session (no runtime folder) are only noise there.
here=$(dirname "$0")
private_tmp='' netns='' x11=''
while [ $# -gt 0 ]; do
  case "$1" in
    --private-tmp) private_tmp=1 ;;
    --netns) netns=1 ;;
    --x11) x11=1 ;;
    --) shift; break ;;
    *) echo "case.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
for arg in "$@"; do
  if [ "$arg" = --gtest_list_tests ]; then
    QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES=default.warning=false exec "$@"
  fi
done
# Each wrapper runs the next: the private /tmp outermost, the X server innermost (its lock files
# and socket then lie in the /tmp and the namespace that the test sees).
[ -n "$x11" ] && set -- "$here/xvfb.sh" "$@"
[ -n "$netns" ] && set -- "$here/netns.sh" "$@"
[ -n "$private_tmp" ] && set -- "$here/privatetmp.sh" "$@"
exec "$@"
