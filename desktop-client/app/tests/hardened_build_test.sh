#!/usr/bin/env bash
# The build's hardening, read from what it made (readelf):
#   hardened_build_test.sh BUILD_DIR PROGRAM [EXECUTABLE...]
# The program and every other executable named: position-independent (ET_DYN with the PIE flag), bound at start
# (BIND_NOW), a GNU_RELRO segment, the stack protector (__stack_chk_fail imported). The program also: at least one
# fortified call (a __*_chk function imported). Every object file the build compiles: the x86 IBT and SHSTK
# property of -fcf-protection. The linker keeps that property in a program only where every object linked in has
# it, the C library's start files included: the program must carry it wherever those do.
set -uo pipefail
build=$1 program=$2
shift 2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cet='x86 feature: IBT, SHSTK'

for exe in "$program" "$@"; do
  name=$(basename "$exe")
  readelf -hW "$exe" | grep -Eq 'Type:[[:space:]]+DYN' || fail "$name is not position-independent (not ET_DYN)"
  dynamic=$(readelf -dW "$exe")
  grep -Eq 'FLAGS_1.*Flags:.* PIE' <<<"$dynamic" || fail "$name has no PIE flag"
  grep -Eq 'FLAGS_1.*Flags:.* NOW' <<<"$dynamic" && grep -Eq '\(FLAGS\).*BIND_NOW' <<<"$dynamic" ||
    fail "$name is not bound at start (BIND_NOW)"
  readelf -lW "$exe" | grep -q GNU_RELRO || fail "$name has no GNU_RELRO segment"
  imports=$(readelf --dyn-syms -W "$exe" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
  grep -qx '__stack_chk_fail' <<<"$imports" || fail "$name does not use the stack protector (__stack_chk_fail)"
  if [ "$exe" = "$program" ]; then
    fortified=$(grep -E '^__[a-z0-9_]+_chk$' <<<"$imports" | grep -vx '__stack_chk_fail' | tr '\n' ' ')
    [ -n "$fortified" ] || fail "$name makes no fortified call (no __*_chk imported)"
    echo "$name: fortified calls: $fortified"
    start_files=$(readelf -n "$(${CC:-cc} -print-file-name=Scrt1.o)" "$(${CC:-cc} -print-file-name=crti.o)" 2>/dev/null |
                  grep -c "$cet")
    if readelf -n "$exe" | grep -q "$cet"; then
      echo "$name: carries the IBT and SHSTK property"
    elif [ "$start_files" -eq 2 ]; then
      fail "$name lacks the IBT and SHSTK property, which the C library's start files carry"
    else
      echo "$name: no IBT and SHSTK property, as the C library's start files have none"
    fi
  fi
done

# The objects that the build's compile commands make (and no stale one of a source since removed). readelf
# names each file before its notes when it reads several.
mapfile -t objects < <(grep -o ' -o [^ ]*\.o ' "$build/compile_commands.json" | awk -v dir="$build" '{ print dir "/" $2 }')
[ ${#objects[@]} -gt 0 ] || fail "no object files in $build/compile_commands.json"
unmarked=$(readelf -nW "${objects[@]}" 2>/dev/null | awk -v cet="$cet" '
  /^File: / { if (file != "" && !marked) print file; file = $2; marked = 0 }
  index($0, cet) { marked = 1 }
  END { if (file != "" && !marked) print file }')
[ -z "$unmarked" ] || fail "objects without the IBT and SHSTK property:"$'\n'"$unmarked"
echo "${#objects[@]} object files, each with the IBT and SHSTK property unless listed above"

[ "$failures" -eq 0 ]
