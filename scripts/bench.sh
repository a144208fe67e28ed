#!/bin/sh
# `make bench`: runs every benchmark program of a build, then prints one summary of every goal
# (figure, goal, met/MISSED). Exits 1 when a goal was missed or a program failed.
#   scripts/bench.sh [BUILD_DIR] [extra arguments for the programs on the benchmark library]
set -u
build=${1:-build/release}
[ $# -gt 0 ] && shift
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
failed=""
for b in "$build"/bench/*/vekt_bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "== $name"
  case "$name" in
    vekt_bench_backend | vekt_bench_bots) VEKT_BENCH_SUMMARY="$summary" "$b" ;;
    *) VEKT_BENCH_SUMMARY="$summary" "$b" --benchmark_counters_tabular=true "$@" ;;
  esac
  rc=$?
  # 1 is "a goal was missed" (in the summary); anything else is a program that did not finish.
  [ $rc -gt 1 ] && failed="$failed $name(exit $rc)"
done
echo
echo "== Summary of the goals (figure, goal, result)"
if [ -s "$summary" ]; then sed 's/^/  /' "$summary"; else echo "  (no goals reported)"; fi
missed=$(grep -c ' MISSED$' "$summary")
[ -n "$failed" ] && echo "programs that failed:$failed"
echo "goals: $(grep -c '' "$summary") checked, $missed missed"
[ "$missed" -eq 0 ] && [ -z "$failed" ]
