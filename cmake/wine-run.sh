#!/bin/sh
# Runs a Windows program under wine, for CMake and CTest
# (CMAKE_CROSSCOMPILING_EMULATOR of cmake/mingw-w64.cmake):
#
#   wine-run.sh PREFIX WINE WINESERVER PROGRAM [ARGUMENT...]
#   wine-run.sh PREFIX WINE WINESERVER --stop
#
# The first form makes the wine prefix PREFIX once (under a lock, so that
# programs started side by side wait for one another instead of making it
# twice), makes sure one wine server runs for it, and runs PROGRAM. Keeping
# the server running saves each program wine's cold start of about half a
# second. The server is started with its standard streams on /dev/null, so
# that nothing waiting for the end of a program's output waits for the
# server too, and it ends by itself once no program has run for
# SERVER_IDLE_SECONDS; the second form ends it at once (the tests' last step).
#
# A test of GoogleTest's (--gtest_filter=NAME, as CTest runs one) that fails
# on wine's error 1359 is run once more, saying so (see below).
#
# A listing of GoogleTest's tests (--gtest_list_tests) is passed on without
# carriage returns: CTest reads the names line by line and would keep the CR
# of each CR LF line end in them. Nothing else is changed.
set -u

if [ $# -lt 4 ]; then
  echo "usage: $0 PREFIX WINE WINESERVER PROGRAM [ARGUMENT...] | --stop" >&2
  exit 125
fi
prefix=$1
case $prefix in
  /*) ;;
  *) prefix=$(pwd)/$prefix ;;  # wine takes only an absolute one
esac
wine=$2
wineserver=$3
shift 3

SERVER_IDLE_SECONDS=30
# Nothing here waits for ever: each step of making the prefix and starting
# the server has a time limit, and so has each test under CTest.

WINEPREFIX=$prefix
WINEDEBUG=-all
# No Mono or Gecko: neither is needed, and looking for them slows the first
# start.
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
# No windows: every program here is a console program, and a console a child
# is given of its own stays out of sight.
unset DISPLAY WAYLAND_DISPLAY

if [ "$1" = --stop ]; then
  # Nothing to stop is fine; otherwise wait until the server has gone.
  "$wineserver" -k 2>/dev/null || exit 0
  exec "$wineserver" -w
fi

mkdir -p "$(dirname "$prefix")" || exit 125
(
  flock 9 || exit 1
  if [ ! -f "$prefix/.made-by-wine-run" ]; then
    # Also completes whatever an interrupted first start left.
    timeout 300 "$wine" wineboot -i </dev/null >"$prefix.log" 2>&1 9>&- || exit 1
    # The server wineboot started ends when its last program has; the one
    # started below is then the only one.
    timeout 60 "$wineserver" -w 9>&-
    touch "$prefix/.made-by-wine-run" || exit 1
  fi
  # Ends at once, with status 2, when a server already runs for the prefix.
  # A new server's first program starts wine's own background processes
  # (services.exe and others), which live as long as the server and keep the
  # standard streams they were given: here that is /dev/null, not the output
  # of a program that CTest is reading to its end. Neither the server nor
  # they keep the lock's descriptor, which would make every later start wait
  # for the server's end.
  if "$wineserver" "-p$SERVER_IDLE_SECONDS" </dev/null >/dev/null 2>&1 9>&-; then
    timeout 60 "$wine" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 9>&- || exit 1
  fi
  exit 0
) 9>"$prefix.lock" || {
  echo "$0: could not make the wine prefix $prefix; see $prefix.log" >&2
  exit 125
}

test_name=""
for argument in "$@"; do
  if [ "$argument" = --gtest_list_tests ]; then
    listing=$(mktemp) || exit 125
    "$wine" "$@" >"$listing"
    status=$?
    tr -d '\r' <"$listing"
    rm -f "$listing"
    exit $status
  fi
  case $argument in
    --gtest_filter=*) test_name=${argument#--gtest_filter=} ;;
  esac
done
if [ -z "$test_name" ]; then
  exec "$wine" "$@"
fi

# One test, as CTest runs it. Under load wine's CreateProcess can fail with
# error 1359 (ERROR_INTERNAL_ERROR, "Internal error."): NtCreateUserProcess
# gives STATUS_INTERNAL_ERROR when the new process ended before it told the
# server that it had started, with no exit code of its own; a fault of
# wine's start of a process, not of the program that called it. A test that failed
# and whose output names that error is run once more, and the log says so;
# if it fails again, that failure stands, whatever it names.
out=$(mktemp) || exit 125
err=$(mktemp) || exit 125
"$wine" "$@" >"$out" 2>"$err"
status=$?
if [ $status -ne 0 ] && grep -qs 'error 1359' "$out" "$err"; then
  cat "$out"
  cat "$err" >&2
  echo "wine-run.sh: $test_name failed on wine's error 1359 (ERROR_INTERNAL_ERROR) in starting a process; running it once more" >&2
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
  echo "wine-run.sh: the second run of $test_name, which decides its outcome, ended with status $status:" >&2
fi
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit $status
