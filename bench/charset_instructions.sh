#!/bin/sh
# Instructions per input byte of the engine's charset conversions and of
# glibc's iconv(3) on the same text, counted by callgrind (wall-clock
# figures on a shared machine swing too much to compare two converters).
# Counts only the rounds themselves: the measuring call and the conversion
# (engine), the measuring call alone, the conversion alone, and iconv.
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
printf '%-18s %9s %9s %9s %9s %7s\n' pair engine measure convert iconv ratio
for pair in eucjp_to_utf8 utf8_to_shiftjis gb18030_to_utf8 euckr_to_utf8 utf8_to_utf16le \
    big5_to_utf8 shiftjis_to_utf8; do
    bytes=$((mb << 20))
    set -- $(count "Engine/$pair" '*EngineRound*') $(count "Engine/${pair}_measure" '*MeasureRound*') \
        $(count "Engine/${pair}_convert" '*ConvertRound*') $(count "Iconv/$pair" '*IconvRound*')
    awk -v p="$pair" -v b="$bytes" -v e="$1" -v ei="$2" -v m="$3" -v mi="$4" -v c="$5" -v ci="$6" \
        -v i="$7" -v ii="$8" 'BEGIN {
        e /= ei * b; m /= mi * b; c /= ci * b; i /= ii * b
        printf "%-18s %9.2f %9.2f %9.2f %9.2f %7.2f\n", p, e, m, c, i, e / i }'
done
