#!/usr/bin/env bash
# Installs the build into a fresh folder and checks the tree a Debian user gets.
# usage: check_install.sh CMAKE BUILD_DIR SOURCE_DIR window|no-window VERSION
set -euo pipefail
cmake="$1" build="$2" source="$3" window="$4" version="$5"

dir="$(mktemp -d "${TMPDIR:-/tmp}/kestrel-install.XXXXXX")"
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# A sanitizer build's leak report at exit is not the install's fault.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export LC_ALL=C.UTF-8

log="$("$cmake" --install "$build" --prefix "$dir" 2>&1)" || { echo "$log"; echo "FAIL: cmake --install"; exit 1; }

programs=(kestrel-decode kestrel-gen)
pages=(kestrel-decode kestrel-gen)
if [ "$window" = window ]; then
  programs+=(kestrel-decoder)
  pages+=(kestrel-decoder)
fi

# ---- files in their places ----
for p in "${programs[@]}"; do
  [ -x "$dir/bin/$p" ] || fail "bin/$p missing or not executable"
done
[ ! -e "$dir/bin/kestrel-afsk" ] || fail "bin/kestrel-afsk is a trial tool and must not be installed"
doc="$dir/share/doc/kestrel-decode"
for f in README.md LICENSE; do
  [ -f "$doc/$f" ] || fail "share/doc/kestrel-decode/$f missing"
done
for f in "$source"/samples/* "$source"/packaging/limits.example.ini; do
  cmp -s "$f" "$doc/examples/$(basename "$f")" || fail "share/doc/kestrel-decode/examples/$(basename "$f") missing or not the source's"
done
declare -A page_files
for p in "${pages[@]}"; do
  for f in "$dir/share/man/man1/$p.1.gz" "$dir/share/man/man1/$p.1"; do
    if [ -f "$f" ]; then page_files[$p]="$f"; fi
  done
  [ -n "${page_files[$p]:-}" ] || fail "share/man/man1/$p.1(.gz) missing"
done

desktop="$dir/share/applications/kestrel-decoder.desktop"
if [ "$window" = window ]; then
  mime="$dir/share/mime/packages/kestrel-decoder.xml"
  for f in "$desktop" "$mime" \
           "$dir/share/icons/hicolor/scalable/apps/kestrel-decoder.svg" \
           "$dir/share/icons/hicolor/128x128/apps/kestrel-decoder.png"; do
    [ -f "$f" ] || fail "${f#"$dir"/} missing"
  done
  # The entry starts the installed program, names the installed icon and a type the XML defines.
  if [ -f "$desktop" ] && [ -f "$mime" ]; then
    grep -qx 'Exec=kestrel-decoder %F' "$desktop" || fail "desktop entry: Exec is not 'kestrel-decoder %F'"
    grep -qx 'Icon=kestrel-decoder' "$desktop" || fail "desktop entry: Icon is not kestrel-decoder"
    grep -qx 'MimeType=application/x-kestrel-kiss;' "$desktop" || fail "desktop entry: no MimeType application/x-kestrel-kiss"
    grep -q '<mime-type type="application/x-kestrel-kiss">' "$mime" || fail "MIME XML: no application/x-kestrel-kiss"
    grep -q '<glob pattern="\*.kss"/>' "$mime" || fail "MIME XML: no *.kss glob"
  fi
  # The system's conf.ini names every key and sets none.
  conf="$dir/etc/kestrel/conf.ini"
  if [ -f "$conf" ]; then
    ! grep -qvE '^(#.*)?$' "$conf" || fail "etc/kestrel/conf.ini sets a key: $(grep -vE '^(#.*)?$' "$conf" | head -1)"
    for key in IMAGE_PATH SCREENSHOT SERIAL_PORT KISS_TCP AUDIO_DEVICE MODEM LINK RECORD RECORD_PATH ARCHIVE ARCHIVE_PATH SIDS_URL NORAD_ID CALLSIGN LATITUDE LONGITUDE; do
      grep -q "^#$key=" "$conf" || fail "etc/kestrel/conf.ini does not show $key"
    done
  else
    fail "etc/kestrel/conf.ini missing"
  fi
  # Software centres list the window from its AppStream file.
  metainfo="$dir/share/metainfo/org.example.kestrel.decoder.metainfo.xml"
  if [ ! -f "$metainfo" ]; then
    fail "share/metainfo/org.example.kestrel.decoder.metainfo.xml missing"
  elif command -v appstreamcli >/dev/null; then
    out="$(appstreamcli validate --no-net "$metainfo" 2>&1)" || fail "appstreamcli validate: $out"
    grep -q "<release version=\"$version\"" "$metainfo" || fail "AppStream file: no release $version"
  else
    echo "SKIP: appstreamcli not found (Debian package appstream)"
  fi
  if [ -f "$dir/share/icons/hicolor/128x128/apps/kestrel-decoder.png" ]; then
    # PNG header: width and height are the big-endian words at bytes 16 and 20.
    size="$(od -An -tx1 -j16 -N8 "$dir/share/icons/hicolor/128x128/apps/kestrel-decoder.png" | tr -d ' \n')"
    [ "$size" = 0000008000000080 ] || fail "128x128 icon is not 128 by 128 pixels (header $size)"
  fi
fi

# ---- the installed programs run without the build tree ----
out="$("$dir/bin/kestrel-decode" --help 2>&1)" || fail "kestrel-decode --help exited $?"
grep -q '^Usage: kestrel-decode' <<<"$out" || fail "kestrel-decode --help printed no usage"
"$dir/bin/kestrel-gen" --help >/dev/null 2>&1 || fail "kestrel-gen --help exited $?"
"$dir/bin/kestrel-decode" "$doc/examples/pass1.kss" >/dev/null 2>&1 \
  || fail "kestrel-decode of the installed sample exited $?"

# ---- one version: every program says the project's, and debian/changelog is it plus a revision ----
for p in "${programs[@]}"; do
  out="$("$dir/bin/$p" --version 2>&1)" || fail "$p --version exited $?"
  [ "$out" = "$p $version" ] || fail "$p --version says '$out', not '$p $version'"
done
if [ -f "$source/debian/changelog" ]; then
  top="$(head -1 "$source/debian/changelog")"
  [[ "$top" =~ ^kestrel\ \($version-[0-9]+\)\  ]] || fail "debian/changelog starts '$top', not version $version-N"
fi
# The window says where conf.ini is looked for without opening a window.
if [ "$window" = window ]; then
  out="$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$dir/home" XDG_CONFIG_HOME= "$dir/bin/kestrel-decoder" --help 2>/dev/null)" \
    || fail "kestrel-decoder --help exited $?"
  grep -q "1\. $dir/bin/conf.ini (beside the program)" <<<"$out" || fail "kestrel-decoder --help: the program's folder is not first: $out"
  grep -q "2\. $dir/home/.config/kestrel/conf.ini" <<<"$out" || fail "kestrel-decoder --help: the user's conf.ini is not second: $out"
  grep -q "3\. .*/kestrel/conf.ini" <<<"$out" || fail "kestrel-decoder --help: the system's conf.ini is not third: $out"
fi

# ---- the desktop entry is valid ----
if [ "$window" = window ] && [ -f "$desktop" ]; then
  if command -v desktop-file-validate >/dev/null; then
    # Hints are suggestions; errors and warnings are faults.
    if ! out="$(desktop-file-validate "$desktop" 2>&1)" || grep -qE '(error|warning):' <<<"$out"; then
      fail "desktop-file-validate: $out"
    fi
  else
    echo "SKIP: desktop-file-validate not found (Debian package desktop-file-utils)"
  fi
fi

# ---- the manual pages format without warnings, all placeholders filled ----
if command -v man >/dev/null; then
  for p in "${!page_files[@]}"; do
    f="${page_files[$p]}"
    # groff's warnings come on standard error; the page itself may say "warning".
    warnings="$(MANWIDTH=80 man --warnings -l "$f" 2>&1 >/dev/null)" || fail "man -l $p exited $?"
    [ -z "$warnings" ] || fail "man -l $p warns: $warnings"
    text="$(MANWIDTH=80 man -l "$f" 2>/dev/null)" || true
    grep -q '^NAME' <<<"$text" || fail "man -l $p: no NAME section"
    roff="$(gzip -dcf "$f")"
    ! grep -q '@[A-Z_]*@' <<<"$roff" || fail "$p page: a placeholder was not filled in"
  done
else
  echo "SKIP: man not found (Debian packages man-db and groff-base)"
fi

# ---- every long option a program's --help prints is described in its page ----
# The --name words of a text, one a line, sorted.
long_options() { grep -oE -- '--[A-Za-z0-9][A-Za-z0-9_-]*' | sort -u || true; }
# The OPTIONS section of a page as plain words: roff's \- becomes -, font changes
# (\fB, \f(BI, \f[CR]) and the zero-width escapes \& \% \: go.
page_options() {
  gzip -dcf "$1" \
    | awk '/^\.SH/ { on = ($0 ~ /^\.SH +"?OPTIONS"?[[:space:]]*$/) } on' \
    | sed -E -e 's/\\-/-/g' -e 's/\\f(\[[^]]*\]|\([A-Za-z0-9]{2}|[A-Za-z0-9])//g' -e 's/\\[&%:]//g' \
    | long_options
}
for p in "${pages[@]}"; do
  [ -n "${page_files[$p]:-}" ] || continue
  help="$("$dir/bin/$p" --help 2>&1)" || true
  [ -n "$(long_options <<<"$help")" ] || { fail "$p --help printed no long option"; continue; }
  documented="$(page_options "${page_files[$p]}")"
  [ -n "$documented" ] || { fail "$p page: no long option under OPTIONS"; continue; }
  missing="$(comm -23 <(long_options <<<"$help") <(printf '%s\n' "$documented") | tr '\n' ' ')"
  [ -z "$missing" ] || fail "$p page: OPTIONS does not describe $missing(printed by $p --help)"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures install check(s) failed"
  exit 1
fi
echo "install tree: all checks passed (${#programs[@]} programs, ${#pages[@]} manual pages)"
