#!/bin/sh
# Times ./test as a newcomer or a CI run meets it: a fresh clone of a commit
# of this repository, held to a few cores, with an empty compiler cache
# (or the machine's own with WARM=1). Prints /usr/bin/time's account of
# the whole run and the phase times ./test reports.
#
#     bench/fresh_test.sh [COMMIT]        # default HEAD; CORES=0,1; WARM=0
#
# BUILD_ONLY=1 times only ./test's configure and build (its cmake lines).
#
# The clone and the empty cache are made under TMPDIR (default /tmp) and
# removed afterwards unless KEEP=1; the full log is kept as
# fresh_test-COMMIT.log in the current folder. Say what else ran on the
# machine when you quote a figure: the build is most of the time and shares
# the processor's caches with whatever runs beside it.
set -e
repository=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$repository" rev-parse --short "${1:-HEAD}")
cores=${CORES:-0,1}
jobs=$(echo "$cores" | tr ',' '\n' | wc -l)
work=$(mktemp -d "${TMPDIR:-/tmp}/fresh_test.XXXXXX")
log=$(pwd)/fresh_test-$commit.log
git clone -q "$repository" "$work/clone"
git -C "$work/clone" checkout -q "$commit"
if [ "${WARM:-0}" = 1 ]; then
    cache="the machine's own"
else
    mkdir "$work/ccache"
    export CCACHE_DIR="$work/ccache"
    cache="empty ($CCACHE_DIR)"
fi
echo "fresh_test: commit $commit, cores $cores ($jobs jobs), compiler cache $cache"
status=0
if [ "${BUILD_ONLY:-0}" = 1 ]; then
    sed -n '/^cmake -S/,/^cmake --build/p' "$work/clone/test" > "$work/build.sh"
    ( cd "$work/clone" && jobs=$jobs taskset -c "$cores" /usr/bin/time -v sh -e "$work/build.sh" ) > "$log" 2>&1 || status=$?
else
    ( cd "$work/clone" && JOBS=$jobs taskset -c "$cores" /usr/bin/time -v ./test ) > "$log" 2>&1 || status=$?
fi
grep -E '^test: ' "$log" || true
grep -E 'Elapsed \(wall clock\)|User time|System time|Percent of CPU' "$log"
grep -E 'tests passed|tests failed' "$log" | tail -1
echo "fresh_test: exit status $status, log in $log"
[ "${KEEP:-0}" = 1 ] || rm -rf "$work"
exit $status
