#!/bin/sh
# Instructions per input byte of the engine's charset conversions and of
# glibc's iconv(3) on the same text, counted by callgrind (wall-clock
# figures on a shared machine swing too much to compare two converters).
# Counts only the rounds themselves: the conversion in one pass (engine),
# the measuring call and the conversion into the destination it sized
# (measured), and iconv.
#   bench/charset_instructions.sh build-release/bench/charset_pairs_bench [MB]
set -eu
bench=${1:?usage: $0 PATH/charset_pairs_bench [MB]}
mb=${2:-4}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
count() {  # count FILTER FUNCTION: instructions per iteration
    QV_CHARSET_BENCH_MB=$mb valgrind --tool=callgrind --callgrind-out-file="$dir/out" \
        --toggle-collect="$2" "$bench" --benchmark_filter="^$1\$" --benchmark_min_time=0.000001 \
        --benchmark_format=csv >"$dir/csv" 2>/dev/null
    iterations=$(awk -F, 'NR > 1 && $1 ~ /"/ { print $2; exit }' "$dir/csv")
    ir=$(sed -n 's/^summary: *//p' "$dir/out")
    echo "$ir $iterations"
}
printf '%-18s %9s %9s %9s %9s %9s\n' pair engine measured iconv eng/iconv meas/iconv
for pair in eucjp_to_utf8 utf8_to_shiftjis gb18030_to_utf8 euckr_to_utf8 utf8_to_utf16le \
    big5_to_utf8 shiftjis_to_utf8; do
    bytes=$((mb << 20))
    set -- $(count "Engine/$pair" '*OnePassRound*') $(count "Engine/${pair}_measured" '*MeasuredRound*') \
        $(count "Iconv/$pair" '*IconvRound*')
    awk -v p="$pair" -v b="$bytes" -v e="$1" -v ei="$2" -v m="$3" -v mi="$4" -v i="$5" -v ii="$6" 'BEGIN {
        e /= ei * b; m /= mi * b; i /= ii * b
        printf "%-18s %9.2f %9.2f %9.2f %9.2f %9.2f\n", p, e, m, i, e / i, m / i }'
done
