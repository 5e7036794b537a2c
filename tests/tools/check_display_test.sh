#!/bin/sh
# tools/check-display, which ./run calls first: no display, a local display
# nobody serves, and a real Xvfb display.
set -u
tool="$1/tools/check-display"
fail=0
expect() {  # expect STATUS WHAT ENV...
    want=$1 what=$2
    shift 2
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" sh "$tool" 2>&1)
    got=$?
    if [ "$got" != "$want" ]; then
        echo "FAIL $what: status $got, wanted $want: $out"
        fail=1
    elif [ "$want" != 0 ] && ! printf '%s' "$out" | grep -q "xvfb-run"; then
        echo "FAIL $what: no advice: $out"
        fail=1
    fi
}
expect 1 "no display"
expect 1 "display nobody serves" DISPLAY=:4711
expect 0 "offscreen platform" QT_QPA_PLATFORM=offscreen
expect 0 "remote display" DISPLAY=remote.example:3
if command -v Xvfb >/dev/null; then
    dir=$(mktemp -d)
    mkfifo "$dir/number"
    Xvfb -displayfd 3 -nolisten tcp 3>"$dir/number" 2>/dev/null &
    server=$!
    # -displayfd writes the number once the server listens; a server that
    # fails closes the pipe unwritten.
    read -r number <"$dir/number"
    expect 0 "Xvfb display" DISPLAY=":$number"
    expect 0 "Xvfb display with screen" DISPLAY=":$number.0"
    kill $server
    wait $server 2>/dev/null
    rm -rf "$dir"
fi
exit $fail
