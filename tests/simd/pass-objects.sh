#!/usr/bin/env bash
# The objects of the instruction-set passes (sources ending in Avx2.cpp)
# hold nothing that runs their instructions on a processor without them:
#   weak          no weak symbol. A weak definition (an inline function or template the compiler
#                 kept out of line) is one copy that the linker hands to every caller, baseline
#                 code included.
#   initialisers  no instruction above the baseline's (sse2, ssse3, avx2 or avx512) in the code
#                 that runs when the library loads or unloads: the functions that .init_array and
#                 .fini_array name and every function of the object they call or jump to. The
#                 framework's header globals are built there, with the pass's flags.
#   pass-objects.sh weak SOURCE_DIR OBJECT_DIR...
#   pass-objects.sh initialisers BASELINE SOURCE_DIR OBJECT_DIR...
# Each OBJECT_DIR holds the objects at the sources' paths, .o appended (a target's CMake folder).
set -euo pipefail
check="$1"
shift
if [ "$check" = initialisers ]; then
    baseline="$1"
    shift
fi
source_dir="$1"
shift

pattern='.*Avx2\.cpp'
sources=$(cd "$source_dir" && find engine editor -regex "$pattern" | sort)
[ -n "$sources" ] || { echo "no pass sources under $source_dir"; exit 1; }

level_of() {
    case "$1" in
        sse2) echo 0 ;; ssse3 | *Ssse3.cpp) echo 1 ;; avx2 | *Avx2.cpp) echo 2 ;; avx512 | *Avx512.cpp) echo 3 ;;
        *) echo "unknown instruction set: $1" >&2; exit 2 ;;
    esac
}

weak_symbols() {
    # Weak code (W, w), weak objects (V, v) and unique globals (u). Type information and the
    # exception-handling personality reference are data, the same in every object.
    nm -C --defined-only "$1" | awk '$2 ~ /^[WwVvu]$/' \
        | grep -v -e 'DW.ref.__gxx_personality_v0' -e ' typeinfo for ' -e ' typeinfo name for ' || true
}

# Prints each instruction above level $2 in the load-time code of object $1, as "function: instruction".
load_time_instructions() {
    local object="$1" allowed="$2" section
    {
        echo "@symbols"
        objdump -t "$object"
        echo "@roots"
        for section in .preinit_array .init_array .ctors .fini_array .dtors; do
            objdump -r -j "$section" "$object" 2>/dev/null || true
        done
        echo "@code"
        objdump -d -r -w "$object"
    } | awk -v allowed="$allowed" -f "$(dirname "$0")/load-time-code.awk" | c++filt
}

failed=0
for object_dir in "$@"; do
    for source in $sources; do
        object="$object_dir/$source.o"
        if [ ! -f "$object" ]; then
            echo "missing object for $source: $object"
            failed=1
            continue
        fi
        case "$check" in
            weak)
                found=$(weak_symbols "$object")
                what="defines weak symbols" ;;
            initialisers)
                [ "$(level_of "$source")" -gt "$(level_of "$baseline")" ] || continue
                found=$(load_time_instructions "$object" "$(level_of "$baseline")")
                what="runs instructions above $baseline when it loads" ;;
            *)
                echo "unknown check: $check" >&2
                exit 2 ;;
        esac
        if [ -n "$found" ]; then
            echo "$object $what:"
            echo "$found"
            failed=1
        fi
    done
done
[ "$failed" = 0 ] && echo "$(echo "$sources" | wc -l) pass objects in $# folders: no $check faults"
exit "$failed"
