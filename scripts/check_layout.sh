#!/usr/bin/env bash
# Checks every quoted include line of the tree against the layer order of the
# face imaging library and the separation of the components:
#
#   platform < toolkit < detect, landmarks, classify < beautifier records
#     < beautify/kit < effects < beautifier core < engine < jni
#
# (the beautifier records are the public headers of beautify/include and the
# effects' template record, fx/template_record.h). A file may include:
#   - any header of its own folder;
#   - the public headers (include/ and testing/ folders) of a lower layer;
#     the effects folders may include each other's public headers;
#   - vorlader/ and kivengine/ stand alone: they include the platform's
#     public headers only, and only tools/ and bench/ include theirs;
#   - never a header of another folder's src/ or tests/, except from tools/
#     and bench/, which train and measure the run-time code itself, and the
#     pairs listed in kAllowed below.
# An include is matched to the tree's header whose path ends with the include
# text (or to the file beside the including one, or the relative path).
#
# usage: check_layout.sh [ROOT]       checks the tree at ROOT (default: the
#                                     checkout this script belongs to)
#        check_layout.sh --self-test  runs the checker on small made-up trees
set -euo pipefail

# Includes of another folder's internal headers that are known and accepted,
# as "including file -> included header": the engine's face-detection tests
# install the detector's synthetic test model through the detector's
# internal test seam.
kAllowed=(
  "engine/tests/detect_faces_test.cc -> detect/src/dq_internal.h"
  "engine/tests/detect_faces_test.cc -> detect/tests/synthetic_model.h"
)

# Folder (component) of a path, into COMP; the beautifier records are a
# folder of their own so that they can sit below the kit and the effects.
component_of() {
  case $1 in
    beautify/include/*) COMP="beautifier records" ;;
    effects/face/include/fx/template_record.h) COMP="effect records" ;;
    beautify/kit/*) COMP="beautify/kit" ;;
    effects/skin/*) COMP="effects/skin" ;;
    effects/face/*) COMP="effects/face" ;;
    effects/warp/*) COMP="effects/warp" ;;
    platform/* | toolkit/* | detect/* | landmarks/* | classify/* | beautify/* | effects/* | \
    engine/* | jni/* | vorlader/* | kivengine/* | tools/* | bench/* | examples/*)
      COMP=${1%%/*} ;;
    *) COMP="other" ;;
  esac
}

# Layer of a component, into LAYER: a number, "alone" for the stand-alone
# programs, "top" for tools, benchmarks and examples.
layer_of() {
  case $1 in
    platform) LAYER=10 ;;
    toolkit) LAYER=20 ;;
    detect | landmarks | classify) LAYER=30 ;;
    "beautifier records" | "effect records") LAYER=35 ;;
    beautify/kit) LAYER=40 ;;
    effects/skin | effects/face | effects/warp | effects) LAYER=50 ;;
    beautify) LAYER=60 ;;
    engine) LAYER=70 ;;
    jni) LAYER=80 ;;
    vorlader | kivengine) LAYER=alone ;;
    *) LAYER=top ;;
  esac
}

# Into WHY: why file (component fc) may not include header (component hc),
# or nothing when it may. A header is internal when it lies in a src/ or
# tests/ folder of its component.
refusal() {
  local file=$1 header=$2 fc=$3 hc=$4 fl hl pair
  WHY=""
  [ "$fc" = "$hc" ] && return 0
  for pair in "${kAllowed[@]}"; do
    [ "$pair" = "$file -> $header" ] && return 0
  done
  layer_of "$fc"; fl=$LAYER
  layer_of "$hc"; hl=$LAYER
  case /$header in
    */src/* | */tests/*)
      [ "$fl" = top ] && [ "$fc" != examples ] && return 0
      WHY="a header of another folder's src/ or tests/ ($hc)"
      return 0 ;;
  esac
  [ "$fl" = top ] && return 0
  if [ "$hl" = alone ]; then
    WHY="a header of the stand-alone $hc"
  elif [ "$fl" = alone ]; then
    [ "$hc" = platform ] || WHY="a header of $hc from the stand-alone $fc"
  elif [ "$hl" = top ] || [ "$hc" = other ]; then
    WHY="a header of $hc"
  elif [ "$hl" -lt "$fl" ] || { [ "$hl" -eq 50 ] && [ "$fl" -eq 50 ]; }; then
    :
  else
    WHY="a header of $hc, which is not below $fc"
  fi
}

check_tree() {
  local root=$1
  cd "$root"
  local -a files=()
  local -A bySuffix=()
  local file rest
  while IFS= read -r file; do
    file=${file#./}
    files+=("$file")
    case $file in
      *.h | *.hpp | *.inc | *.def)
        # Every tail of the path at a folder boundary names this header.
        rest=$file
        while :; do
          bySuffix[$rest]+="$file"$'\n'
          [ "$rest" = "${rest#*/}" ] && break
          rest=${rest#*/}
        done ;;
    esac
  done < <(find . \( -name '.git' -o -name 'build*' \) -prune -o -type f \
             \( -name '*.h' -o -name '*.hpp' -o -name '*.inc' -o -name '*.def' -o -name '*.c' \
                -o -name '*.cc' -o -name '*.cpp' -o -name '*.in' \) -print | sort)
  local failures=0 checked=0 line lineno text fc hc cand candidates reasons allowed any dir
  for file in "${files[@]}"; do
    component_of "$file"; fc=$COMP
    dir=${file%/*}
    [ "$dir" = "$file" ] && dir=.
    while IFS= read -r line; do
      [ -n "$line" ] || continue
      lineno=${line%%:*}
      text=${line#*:}
      text=${text#*\"}
      text=${text%%\"*}
      checked=$((checked + 1))
      # The file beside the including one (or the relative path), else every
      # header whose path ends with the include text.
      if [ -f "$dir/$text" ]; then
        candidates=$(realpath -m --relative-to=. "$dir/$text")
      else
        candidates=${bySuffix[$text]:-}
      fi
      reasons=""
      allowed=0
      any=0
      while IFS= read -r cand; do
        [ -n "$cand" ] || continue
        any=1
        component_of "$cand"; hc=$COMP
        refusal "$file" "$cand" "$fc" "$hc"
        if [ -z "$WHY" ]; then
          allowed=1
          break
        fi
        reasons+="    $cand: $WHY"$'\n'
      done <<< "$candidates"
      if [ "$any" = 1 ] && [ "$allowed" = 0 ]; then
        echo "$file:$lineno: includes \"$text\" ($fc), which is"
        printf '%s' "$reasons"
        failures=$((failures + 1))
      fi
    done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  done
  if [ "$failures" -gt 0 ]; then
    echo "layout: $failures include line(s) break the layer order (of $checked checked)"
    return 1
  fi
  echo "layout: $checked include lines follow the layer order"
}

# Small trees with one include each: the checker must refuse or accept them.
self_test() {
  local tmp status=0
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  make_tree() {  # make_tree NAME FILE INCLUDE: a tree with the usual headers
    local t="$tmp/$1"
    mkdir -p "$t"/{toolkit/include/gt,toolkit/src,beautify/include/zb,beautify/src,beautify/kit/include/zbkit,effects/face/include/fx,effects/skin/src,detect/src,detect/include/dq,engine/src,engine/tests,vorlader/src,platform/include/platform,tools/detect}
    touch "$t"/toolkit/include/gt/image.h "$t"/beautify/include/zb/beautifier.h \
          "$t"/beautify/src/beautifier_internal.h "$t"/beautify/kit/include/zbkit/crop.h \
          "$t"/effects/face/include/fx/template_record.h "$t"/effects/face/include/fx/lips.h \
          "$t"/detect/src/dq_internal.h "$t"/detect/include/dq/detector.h \
          "$t"/engine/src/engine_internal.h "$t"/platform/include/platform/log.h
    mkdir -p "$(dirname "$t/$2")"
    printf '#include <stdint.h>\n#include "%s"\n' "$3" > "$t/$2"
    echo "$t"
  }
  local cases=(
    # expected  file                          include
    "fail toolkit/src/a.cc zb/beautifier.h"
    "fail toolkit/src/a.cc zbkit/crop.h"
    "fail toolkit/src/a.cc fx/template_record.h"
    "fail platform/src/a.cc gt/image.h"
    "fail effects/skin/src/a.cc beautifier_internal.h"
    "fail effects/skin/src/a.cc ../../../beautify/src/beautifier_internal.h"
    "fail effects/skin/src/a.cc engine_internal.h"
    "fail beautify/kit/src/a.cc fx/lips.h"
    "fail detect/src/a.cc zb/beautifier.h"
    "fail engine/src/a.cc dq_internal.h"
    "fail vorlader/src/a.cc gt/image.h"
    "fail toolkit/src/a.cc dq/detector.h"
    "pass toolkit/src/a.cc gt/image.h"
    "pass beautify/kit/src/a.cc fx/template_record.h"
    "pass beautify/kit/src/a.cc zb/beautifier.h"
    "pass effects/skin/src/a.cc zbkit/crop.h"
    "pass effects/skin/src/a.cc fx/lips.h"
    "pass beautify/src/a.cc fx/lips.h"
    "pass beautify/src/a.cc beautifier_internal.h"
    "pass engine/src/a.cc dq/detector.h"
    "pass vorlader/src/a.cc platform/log.h"
    "pass tools/detect/a.cc dq_internal.h"
    "pass toolkit/src/a.cc not_in_the_tree.h"
  )
  local c i=0
  for c in "${cases[@]}"; do
    read -r want file inc <<< "$c"
    i=$((i + 1))
    local t got
    t=$(make_tree "case$i" "$file" "$inc")
    if (check_tree "$t" > "$tmp/out$i" 2>&1); then got=pass; else got=fail; fi
    if [ "$got" != "$want" ]; then
      echo "self-test: $file including \"$inc\": expected $want, got $got"
      cat "$tmp/out$i"
      status=1
    fi
  done
  [ "$status" = 0 ] && echo "layout self-test: ${#cases[@]} cases as expected"
  return $status
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
else
  check_tree "${1:-$(cd "$(dirname "$0")/.." && pwd)}"
fi
