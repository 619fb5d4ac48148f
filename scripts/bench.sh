#!/usr/bin/env bash
# Builds the benchmarks and runs them ROUNDS times (default 3), each round a
# fresh process, then prints each row's median ratio over the rounds. One
# round's ratios can move with a slow spell of a shared machine; the median
# of whole rounds moves much less. Runs at real-time priority where allowed.
# Arguments go to the benchmark binary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake ninja-build g++ libbenchmark-dev libspdlog-dev libfmt-dev libstb-dev
cmake --preset bench > /dev/null
cmake --build --preset bench
rounds="${ROUNDS:-3}"
binary=build/bench/bench/ktbase_bench
run=("$binary")
if chrt -f 50 true 2> /dev/null; then run=(chrt -f 50 "$binary"); fi

tables=$(mktemp)
trap 'rm -f "$tables"' EXIT
for ((round = 1; round <= rounds; round++)); do
  echo "== round $round of $rounds" >&2
  table=$("${run[@]}" "$@" | sed -n '/^| library case/,$p')
  echo "$table" >&2
  grep '^| BM_' <<< "$table" >> "$tables"
done

echo
echo "Median over $rounds rounds:"
echo
echo "| library case | anchor | ratio (median) | ratios | goal | meets |"
echo "|---|---|---:|---|---:|---|"
# Rows are "| case | anchor | case ns | anchor ns | ratio | goal | meets |".
awk -F' *\\| *' '
  !(($2 SUBSEP $3) in seen) { seen[$2, $3] = 1; order[++rows] = $2 SUBSEP $3; goal[$2, $3] = $7 }
  { n = ++count[$2, $3]; ratio[$2, $3, n] = $6 }
  END {
    for (r = 1; r <= rows; r++) {
      key = order[r]; n = count[key]
      for (i = 1; i <= n; i++) sorted[i] = ratio[key, i]
      for (i = 2; i <= n; i++)  # insertion sort: a handful of rounds
        for (j = i; j > 1 && sorted[j - 1] + 0 > sorted[j] + 0; j--) {
          t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t
        }
      median = n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
      all = sorted[1]; for (i = 2; i <= n; i++) all = all " " sorted[i]
      split(key, names, SUBSEP)
      limit = goal[key]; sub(/^<= /, "", limit)
      meets = goal[key] == "-" ? "-" : (median + 0 <= limit + 0 ? "yes" : "NO")
      printf "| %s | %s | %.3f | %s | %s | %s |\n", names[1], names[2], median, all, goal[key], meets
    }
  }' "$tables"
