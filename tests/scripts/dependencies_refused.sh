#!/usr/bin/env bash
# scripts/check-dependencies refuses an include out of place: a copy of src/ gets
# wrong #include lines and the check must name each with its file and line.
#   dependencies_refused.sh CHECK SRC
set -euo pipefail
check="$1" src="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# file of src/ | the include put in | what the complaint says
cases=(
  "ui/mainwindow.cpp|#include \"batch.h\"|ui/ may not include app/batch.h"
  "live/intake.cpp|#include \"mainwindow.h\"|live/ may not include ui/mainwindow.h"
  "archive/writer.cpp|#include \"intake.h\"|archive/ may not include live/intake.h"
  "decode/history.cpp|#include <QString>|decode/ is Qt-free, yet includes <QString>"
  "live/livesession.cpp|#include <QWidget>|live/ uses no Widgets, yet includes <QWidget>"
)
cp -r "$src" "$work/src"
for row in "${cases[@]}"; do
  IFS='|' read -r file include said <<<"$row"
  printf '%s\n' "$include" >>"$work/src/$file"
done
# One run of the check over all of them: it names every include out of place.
failed=0
if out="$("$check" "$work/src" 2>&1)"; then
  echo "FAILED: the check passed a tree with includes out of place"; exit 1
fi
for row in "${cases[@]}"; do
  IFS='|' read -r file include said <<<"$row"
  if [[ "$out" != *"src/$file:"*": $said"* ]]; then
    echo "FAILED: $file with $include is not named"; failed=1
  fi
done
[ "$failed" = 0 ] && echo "dependencies_refused: every include out of place is named" || echo "the check said: $out"
exit "$failed"
