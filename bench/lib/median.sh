# Sourced by the shell benches: `median` prints the median of the numbers on its standard input, one a line,
# rounded to a whole number (the shared median of bench/lib/median.mjs).
bench_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
median() { node "$bench_lib/median.mjs" --round; }
