#!/bin/sh
# compile_pch.sh COMPILER ARGUMENTS...: the compiler launcher of a
# precompiled header made from an installed header
# (tools/precompiled_header.cmake). CMake hands it the header's compile
# command; it compiles the header as a precompiled header from / and
# writes it through standard output, and leaves out the -I folders (the
# headers it holds come from the system's folders, which -isystem names),
# so the file holds no path of this checkout or its build folder: clang
# records the folder it ran in and the include folders it was given. The
# same header and options then give the same bytes in every clone, and
# ccache, which hashes those bytes into the key of every object that uses
# them, finds the objects another clone of the same sources compiled.
set -e
build=$(pwd)
out=""
count=$#
while [ "$count" -gt 0 ]; do
    arg=$1
    shift
    count=$((count - 1))
    case $arg in
    -o)
        out=$1
        shift
        count=$((count - 1))
        ;;
    -MF)
        case $1 in /*) set -- "$@" -MF "$1" ;; *) set -- "$@" -MF "$build/$1" ;; esac
        shift
        count=$((count - 1))
        ;;
    -I)
        shift
        count=$((count - 1))
        ;;
    -I*)
        ;;
    -c)
        set -- "$@" -Xclang -fno-pch-timestamp -x c++-header -c
        ;;
    *)
        set -- "$@" "$arg"
        ;;
    esac
done
case $out in /*) ;; *) out=$build/$out ;; esac
cd /
"$@" -o - > "$out.part"
mv "$out.part" "$out"
