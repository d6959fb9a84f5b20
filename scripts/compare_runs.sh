#!/usr/bin/env bash
# Solves a fixed set of models with the Korvath and Marrun of two builds and compares what the
# runs leave: every results file byte for byte, the console text with only its run-dependent
# figures masked (dates, wall and CPU times, memory use), and the "Peak work file size" line
# exactly. A change that should keep every output says so only when this passes.
#
#   scripts/compare_runs.sh BUILD_A BUILD_B [workdir]
#
# The models come from the tests' model writer (write_guard_models of either build's tests).
# Every run uses two threads (/omp:2); JOBS runs go at a time (default: a core pair each).
# Exit code 0: all outputs identical; 1: some differ (listed); 2: the comparison could not run.
set -uo pipefail

usage() { echo "usage: $0 BUILD_A BUILD_B [workdir]" >&2; exit 2; }
[ $# -ge 2 ] && [ $# -le 3 ] || usage

absolute() { (cd "$1" 2>/dev/null && pwd) || { echo "compare_runs: no build folder $1" >&2; exit 2; }; }
build_a=$(absolute "$1") || exit 2
build_b=$(absolute "$2") || exit 2
for b in "$build_a" "$build_b"; do
  for exe in Korvath Marrun; do
    [ -x "$b/$exe" ] || { echo "compare_runs: $b/$exe is missing" >&2; exit 2; }
  done
done
writer=""
for b in "$build_b" "$build_a"; do
  [ -x "$b/tests/write_guard_models" ] && { writer="$b/tests/write_guard_models"; break; }
done
[ -n "$writer" ] || { echo "compare_runs: neither build has tests/write_guard_models" >&2; exit 2; }

if [ $# -eq 3 ]; then
  work=$3
  mkdir -p "$work" || exit 2
  work=$(absolute "$work") || exit 2
  rm -rf "$work/models" "$work/a" "$work/b"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/compare_runs.XXXXXX") || exit 2
fi
"$writer" "$work/models" || { echo "compare_runs: writing the models failed" >&2; exit 2; }
for side in a b; do
  cp -r "$work/models" "$work/$side" || exit 2
  rm -f "$work/$side/runs.txt"
done

# One case: its runs in order, each run's console in run<i>.console and its exit code in
# run<i>.rc; the settings file is left empty so that a /FR child is the Korvath beside Marrun.
run_case() {
  local build=$1 dir=$2 name=$3
  local i=0 program options
  cd "$dir/$name" || return 1
  while read -r case_name program options; do
    [ "$case_name" = "$name" ] || continue
    i=$((i + 1))
    # shellcheck disable=SC2086
    XDG_CONFIG_HOME="$dir/$name/.config" OMP_WAIT_POLICY=passive \
      timeout 300 "$build/$program" $options > "run$i.console" 2>&1
    echo $? > "run$i.rc"
  done < "$work/models/runs.txt"
}
export -f run_case
export work

cases=$(cut -d' ' -f1 "$work/models/runs.txt" | uniq)
jobs=${JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
start=$(date +%s)
for c in $cases; do
  echo "$build_a $work/a $c"
  echo "$build_b $work/b $c"
done | xargs -P "$jobs" -L 1 bash -c 'run_case "$0" "$1" "$2"'

# The run-dependent figures of the console: the build's date, times (a number followed by
# "s", the "Time" of the factorisations, the bare CPU seconds after the reactions, the log's
# solution time) and the memory peaks. The work file's peak is kept.
mask() {
  sed -E \
    -e 's/[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}/<date>/g' \
    -e 's/(^|[^[:alnum:]_.+-])[0-9]+(\.[0-9]+)?(e[-+]?[0-9]+)?s([^[:alnum:]_]|$)/\1<t>s\4/g' \
    -e 's/(\. Time )[0-9.]+$/\1<t>/' \
    -e 's/^[0-9]+\.[0-9]$/<t>/' \
    -e 's/^(Peak (physical|virtual) memory usage: )[0-9.]+M$/\1<m>M/' \
    -e 's/^(AddLogRecord: SOLUTION_TIME ).*$/\1<t>/' \
    "$1"
}

compared=0
differing=()
report() { echo "DIFFERS: $1"; differing+=("${1%%:}"); }
for c in $cases; do
  files=$( (cd "$work/a/$c" && find . -type f ! -path './.config/*'; cd "$work/b/$c" && find . -type f ! -path './.config/*') |
    sed 's|^\./||' | sort -u)
  for f in $files; do
    compared=$((compared + 1))
    if [ ! -f "$work/a/$c/$f" ] || [ ! -f "$work/b/$c/$f" ]; then
      report "$c/$f (left by one build only)"
      continue
    fi
    case $f in
      *.rc)
        if ! cmp -s "$work/a/$c/$f" "$work/b/$c/$f"; then
          report "$c/$f (exit code $(cat "$work/a/$c/$f") against $(cat "$work/b/$c/$f"))"
        elif [ "$(cat "$work/a/$c/$f")" != 0 ]; then
          report "$c/$f (both runs failed with exit code $(cat "$work/a/$c/$f"): the comparison proves nothing)"
        fi ;;
      *.console)
        peak_a=$(grep '^Peak work file size' "$work/a/$c/$f")
        peak_b=$(grep '^Peak work file size' "$work/b/$c/$f")
        [ "$peak_a" = "$peak_b" ] || report "$c/$f (work file: '$peak_a' against '$peak_b')"
        if ! diff -q <(mask "$work/a/$c/$f") <(mask "$work/b/$c/$f") > /dev/null; then
          report "$c/$f (console text):"
          diff -u --label "A $c/$f" --label "B $c/$f" <(mask "$work/a/$c/$f") <(mask "$work/b/$c/$f") | sed -n '3,22p'
        fi ;;
      *)
        cmp -s "$work/a/$c/$f" "$work/b/$c/$f" || report "$c/$f (results file: $(cmp "$work/a/$c/$f" "$work/b/$c/$f" 2>&1 | head -1))" ;;
    esac
  done
done

echo "compare_runs: $(echo "$cases" | wc -w) cases, $compared outputs compared in $(( $(date +%s) - start )) s; runs in $work"
if [ ${#differing[@]} -gt 0 ]; then
  echo "compare_runs: ${#differing[@]} OUTPUTS DIFFER between $build_a and $build_b:"
  printf '  %s\n' "${differing[@]}"
  exit 1
fi
echo "compare_runs: all outputs identical"
