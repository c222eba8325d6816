#!/usr/bin/env bash
# qor-solve-mpi as a whole program under mpiexec: the same outcome file as qor-solve --compact at
# 1 to 4 ranks; a file one rank cannot read, a different file on one rank, an invalid file and a
# bad command line each refused with one message and nothing written; a rank killed mid-run,
# Ctrl-C on one rank and SIGUSR1 to mpirun end the run without an outcome file.
# usage: program_test.sh MPIEXEC QOR_SOLVE QOR_SOLVE_MPI EXAMPLES_DIR
set -u
mpiexec=$1 solve=$2 solve_mpi=$3 examples=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/err" ] && sed 's/^/  stderr: /' "$work/err" >&2
  failures=$((failures + 1))
}
mpi() { "$mpiexec" --oversubscribe "$@"; }

# Every status, message and leftover file in one line per case.
expect() {  # expect NAME STATUS GOT_STATUS STDERR_PATTERN
  local name=$1 want=$2 got=$3 pattern=$4
  [ "$got" = "$want" ] || fail "$name: status $got, expected $want"
  grep -qE -- "$pattern" "$work/err" || fail "$name: no '$pattern' in stderr"
  if ls "$work"/out* >/dev/null 2>&1; then fail "$name: an output file was left: $(ls "$work"/out*)"; fi
}

# --- the same outcome as the single-process command --------------------------------------
for problem in b08 double_integrator infeasible; do
  "$solve" "$examples/$problem.json" --compact --quiet --output "$work/$problem.expected" ||
    fail "qor-solve $problem"
  ranks="3"
  [ "$problem" = b08 ] && ranks="1 2 3 4"
  for np in $ranks; do
    mpi -np "$np" "$solve_mpi" "$examples/$problem.json" --threads 2 --quiet --output "$work/out.json" 2>"$work/err"
    status=$?
    [ "$status" = 0 ] || fail "$problem at $np ranks: status $status"
    cmp -s "$work/out.json" "$work/$problem.expected" || fail "$problem at $np ranks: outcome differs from qor-solve's"
    rm -f "$work/out.json"
  done
done

# --- refusals: one message from rank 0, nothing written ------------------------------------
sed 's/"double-integrator"/"double-integrator-2"/' "$examples/double_integrator.json" >"$work/other.json"
printf '{"schema": "qor.problem/1",\n "problem_id": 1}\n' >"$work/invalid.json"

mpi -np 2 "$solve_mpi" "$examples/double_integrator.json" --output "$work/out.json" : \
    -np 1 "$solve_mpi" "$work/missing.json" --output "$work/out.json" 2>"$work/err"
expect "unreadable on rank 2" 1 $? "^qor-solve-mpi: rank 2: .*missing\.json"

mpi -np 1 "$solve_mpi" "$examples/double_integrator.json" --output "$work/out.json" : \
    -np 2 "$solve_mpi" "$work/other.json" --output "$work/out.json" 2>"$work/err"
expect "different problem on rank 1" 1 $? "^qor-solve-mpi: rank 1: holds a different problem than rank 0"

mpi -np 3 "$solve_mpi" "$work/invalid.json" --output "$work/out.json" 2>"$work/err"
expect "invalid problem" 1 $? "^qor-solve-mpi: rank 0: .*invalid\.json:2:16: Expected a string, found a number at /problem_id$"
[ "$(grep -c invalid.json "$work/err")" = 1 ] || fail "invalid problem: not exactly one message"

mpi -np 2 "$solve_mpi" "$examples/b08.json" --threads 2 --bogus 2>"$work/err"
expect "bad command line" 2 $? "^usage: qor-solve-mpi PROBLEM.json"

# --- ranks with command lines of their own (mpirun's "A : B") --------------------------------
# Each rank's status is recorded (mpiexec may end the others once one rank has left with a status
# other than 0, so not every rank need get that far); each run ends within the timeout with one
# message and the same status on every rank that records one (a rank that left alone would leave
# the others waiting for it forever).
record='"$@"; s=$?; echo "$s" >>"$0"; exit "$s"'
same_everywhere() {  # same_everywhere NAME STATUS
  local name=$1 want=$2
  [ "$(sort -u "$work/statuses" | tr '\n' ' ')" = "$want " ] || fail "$name: rank statuses $(tr '\n' ' ' <"$work/statuses")"
  [ "$(grep -c "^qor-solve-mpi: " "$work/err")" -le 1 ] || fail "$name: more than one message"
  rm -f "$work/statuses"
}
di=$examples/double_integrator.json
timeout 60 "$mpiexec" --oversubscribe -np 2 bash -c "$record" "$work/statuses" "$solve_mpi" "$di" --quiet : \
    -np 1 bash -c "$record" "$work/statuses" "$solve_mpi" "$di" --quiet --bogus 2>"$work/err"
expect "bad option on rank 2 alone" 2 $? "^qor-solve-mpi: rank 2: unknown option --bogus$"
same_everywhere "bad option on rank 2 alone" 2
timeout 60 "$mpiexec" --oversubscribe -np 1 bash -c "$record" "$work/statuses" "$solve_mpi" "$di" --quiet : \
    -np 2 bash -c "$record" "$work/statuses" "$solve_mpi" --help 2>"$work/err"
expect "--help on ranks 1 and 2" 2 $? "^qor-solve-mpi: rank 1: --help here but not on rank 0$"
same_everywhere "--help on ranks 1 and 2" 2
timeout 60 "$mpiexec" --oversubscribe -np 1 bash -c "$record" "$work/statuses" "$solve_mpi" --help : \
    -np 1 bash -c "$record" "$work/statuses" "$solve_mpi" "$di" 2>"$work/err"
expect "--help on rank 0 alone" 2 $? "^qor-solve-mpi: rank 1: --help on rank 0 but not here$"
same_everywhere "--help on rank 0 alone" 2
# A problem the search refuses: rank 0 says so, and every rank ends with its status.
sed 's/"max_plans": 1000/"max_plans": 100/' "$di" >"$work/refused.json"
timeout 60 "$mpiexec" --oversubscribe -np 3 bash -c "$record" "$work/statuses" "$solve_mpi" "$work/refused.json" \
    --output "$work/out.json" 2>"$work/err"
expect "refused by the search" 1 $? "refused\.json:16:27: Action product exceeds the caller plan limit\. .*; needed 5\^3 = 125 plans, limits\.max_plans is 100$"
same_everywhere "refused by the search" 1

# --- runs ended from outside ------------------------------------------------------------------
# The double integrator over seven stages: about a minute of work per core, far longer than the
# second after which each run below is ended.
sed -e 's/"stages": 3/"stages": 7/' -e 's/"max_plans": 1000/"max_plans": 100000/' \
    -e 's/"max_points_per_stage": 256/"max_points_per_stage": 65536/' \
    -e 's/"lower": \[-2, -1\], "upper": \[2, 1\]/"lower": [-1e9, -1e9], "upper": [1e9, 1e9]/' \
    "$examples/double_integrator.json" >"$work/long.json"

# An output rank 0 cannot write is refused on every rank before a minute of search.
mkdir -p "$work/folder"
SECONDS=0
timeout 60 "$mpiexec" --oversubscribe -np 2 "$solve_mpi" "$work/long.json" --output "$work/folder" 2>"$work/err"
expect "output is a directory" 1 $? "^qor-solve-mpi: rank 0: .*/folder: is a directory$"
[ "$SECONDS" -lt 20 ] || fail "output is a directory: refused only after ${SECONDS} s"
rmdir "$work/folder"

# Rank 2 is killed: mpirun names it and ends the others; no outcome file appears.
mpi -np 2 "$solve_mpi" "$work/long.json" --output "$work/out.json" : \
    -np 1 bash -c '(sleep 1; kill -9 $$) & exec "$@"' kill "$solve_mpi" "$work/long.json" --output "$work/out.json" \
    2>"$work/err"
status=$?
[ "$status" != 0 ] || fail "killed rank: status 0"
expect "killed rank" "$status" "$status" "rank 2 with PID .* exited on signal 9"

# Ctrl-C on one worker process alone stops every rank; the run ends as interrupted.
mpi -np 2 "$solve_mpi" "$work/long.json" --output "$work/out.json" : \
    -np 1 bash -c 'echo $$ >"$0"; exec "$@"' "$work/pid" "$solve_mpi" "$work/long.json" --output "$work/out.json" \
    2>"$work/err" &
launcher=$!
for _ in $(seq 100); do [ -s "$work/pid" ] && break; sleep 0.1; done
sleep 1
kill -INT "$(cat "$work/pid")"
wait "$launcher"
expect "Ctrl-C on rank 2" 130 $? "interrupted, no outcome written"
grep -qE "long\.json: stopped: cancelled: (Fixed-plan propagation|Worst-case vertex evaluation) cancelled\.$" "$work/err" ||
  fail "Ctrl-C on rank 2: no StopReport in the summary"

# SIGUSR1 to mpirun, which passes it on to every rank, stops the run the same way.
rm -f "$work/pid"
"$mpiexec" --oversubscribe -np 3 "$solve_mpi" "$work/long.json" --output "$work/out.json" 2>"$work/err" &
launcher=$!
sleep 1.5
kill -USR1 "$launcher"
wait "$launcher"
expect "SIGUSR1 to mpirun" 130 $? "interrupted, no outcome written"

[ "$failures" = 0 ] && echo "all qor-solve-mpi program checks passed"
exit "$((failures != 0))"
