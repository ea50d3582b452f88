# The window tests' checks, sourced by each script: a check counts its pass or failure and names a failure; a wait
# polls a log for a fixed text until its deadline.
failures=0
passes=0
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    echo "FAIL: $what" >&2
  fi
}
wait_for() {  # wait_for <log> <fixed text> [seconds]
  local deadline=$((SECONDS + ${3:-30}))
  while ((SECONDS < deadline)); do
    grep -qsF -- "$2" "$1" && return 0
    sleep 0.1
  done
  echo "timed out waiting for: $2" >&2
  return 1
}
