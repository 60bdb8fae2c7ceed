#!/usr/bin/env bash
# citac stats under a limit of address space: far too little gives the out-of-memory line alone,
# the same on every run, on one core or all; twice the resident need gives the figures
# of a run without a limit. ASan cannot run under such a limit, so CITAC is a build without it;
# the test is skipped (77) where there is none.
set -euo pipefail
as_limit=$1 citac=$2
[[ -x $citac ]] || { echo "no build of citac without sanitizers at $citac"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
lines=2000000
awk -v n=$lines 'BEGIN { for (i = 0; i < n; i++) { t = i % 86400
  printf "%d:%02d:%02d    %d.%06d\r\n", int(t / 3600), int(t / 60) % 60, t % 60, 10, (i * 7919) % 1000000 } }' \
  >"$dir/run.mer"

"$as_limit" 0 "$dir/peak" "$citac" stats "$dir/run.mer" >"$dir/full" 2>"$dir/full.err"
grep -q "^  lines           $lines\$" "$dir/full"
[[ ! -s $dir/full.err ]]
peak=$(<"$dir/peak")

fail() { echo "$*"; exit 1; }
cores=$(nproc)
for use in 1 2 "$cores"; do
  for run in 1 2 3; do
    # Enough to start and read, far too little to hold two million readings.
    status=0
    taskset -c "0-$((use - 1))" "$as_limit" 24000 "$dir/peak" "$citac" stats "$dir/run.mer" \
      >"$dir/out" 2>"$dir/err" || status=$?
    [[ $status == 5 ]] || fail "exit status $status on $use cores, not 5: $(<"$dir/err")"
    [[ ! -s $dir/out ]] || fail "figures printed when memory was short: $(head -3 "$dir/out")"
    expected="citac: $dir/run.mer: out of memory after $lines lines (about 32 MB needed)"
    [[ $(<"$dir/err") == "$expected" ]] || fail "on $use cores: $(<"$dir/err")"
  done
done

limit=$((2 * peak))
status=0
"$as_limit" "$limit" "$dir/peak" "$citac" stats "$dir/run.mer" >"$dir/out" 2>"$dir/err" || status=$?
[[ $status == 0 ]] || fail "exit status $status under ${limit} kB, twice the need: $(<"$dir/err")"
cmp -s "$dir/full" "$dir/out" || fail "under ${limit} kB the figures differ from a run without limit"

# A file and then standard input: the file's readings are given back before the next text is
# read, and the picture of the figures is drawn once they are: neither raises the peak by more
# than a few megabytes of its own.
"$as_limit" 0 "$dir/peak" "$citac" stats - <"$dir/run.mer" >/dev/null
alone=$(<"$dir/peak")
((alone > peak)) && most=$alone || most=$peak
"$as_limit" 0 "$dir/peak" "$citac" stats "$dir/run.mer" - <"$dir/run.mer" >"$dir/out"
both=$(<"$dir/peak")
(($(grep -c "^  lines           $lines\$" "$dir/out") == 2)) || fail "not both reports: $(<"$dir/out")"
((both <= most + 3000)) || fail "a file, then standard input: a peak of ${both} kB, alone ${most} kB"
"$as_limit" 0 "$dir/peak" "$citac" stats "$dir/run.mer" --plot "$dir/run.png" >/dev/null
drawn=$(<"$dir/peak")
((drawn <= peak + 3000)) || fail "the picture raised the peak from ${peak} kB to ${drawn} kB"
echo "peak ${peak} kB; full figures under ${limit} kB"
