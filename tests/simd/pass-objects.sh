#!/usr/bin/env bash
# The objects of the instruction-set passes (sources ending in Avx2.cpp)
# must define no weak symbol. A weak definition (an inline function or template the compiler
# kept out of line) is one copy that the linker hands to every caller, baseline code included,
# which would then run instructions the processor may lack.
#   pass-objects.sh SOURCE_DIR OBJECT_DIR
set -euo pipefail
source_dir="$1"
object_dir="$2"

pattern='.*Avx2\.cpp'
sources=$(cd "$source_dir" && find engine editor -regex "$pattern" | sort)
[ -n "$sources" ] || { echo "no pass sources under $source_dir"; exit 1; }

failed=0
for source in $sources; do
    object="$object_dir/$source.o"
    if [ ! -f "$object" ]; then
        echo "missing object for $source: $object"
        failed=1
        continue
    fi
    # Weak code (W, w), weak objects (V, v) and unique globals (u). Type information and the
    # exception-handling personality reference are data, the same in every object.
    weak=$(nm -C --defined-only "$object" | awk '$2 ~ /^[WwVvu]$/' \
           | grep -v -e 'DW.ref.__gxx_personality_v0' -e ' typeinfo for ' -e ' typeinfo name for ' || true)
    if [ -n "$weak" ]; then
        echo "$source defines weak symbols:"
        echo "$weak"
        failed=1
    fi
done
[ "$failed" = 0 ] && echo "$(echo "$sources" | wc -l) pass objects, no weak definitions"
exit "$failed"
