#!/usr/bin/env bash
# PARPBOX as a desktop program: the Debian package's contents, lintian's verdict
# and its Installed-Size, the program extracted from it starting under Xvfb and
# finding its track, the installed desktop entry and metainfo validating, and the
# plain words without a display.
#
#   Installed.sh BUILD_DIR
set -euo pipefail

build=$1
source "$(dirname "$0")/../e2e/Harness.sh"

step "the package is made"
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/package/parpbox_*.deb)

step "it holds the program's folder, launchers, desktop entry, icons, metainfo and manuals"
# Each line: mode, owner, size, date, time, then the path (with " -> target" for links).
dpkg-deb -c "$deb" | sed -E 's/^([^ ]+ +){5}//; s|^\./|/|; s|/$||' >"$work/contents"
expect=(
  "/usr/lib/parpbox/parpbox"
  "/usr/lib/parpbox/parpbox-tool"
  "/usr/bin/parpbox -> ../lib/parpbox/parpbox"
  "/usr/bin/parpbox-tool -> ../lib/parpbox/parpbox-tool"
  "/usr/share/applications/org.parpbox.Parpbox.desktop"
  "/usr/share/metainfo/org.parpbox.Parpbox.metainfo.xml"
  "/usr/share/icons/hicolor/scalable/apps/org.parpbox.Parpbox.svg"
  "/usr/share/man/man6/parpbox.6.gz"
  "/usr/share/man/man1/parpbox-tool.1.gz"
  "/usr/share/doc/parpbox/copyright"
  "/usr/share/doc/parpbox/changelog.gz"
)
for size in 16 22 24 32 48 64 128 256; do
  expect+=("/usr/share/icons/hicolor/${size}x${size}/apps/org.parpbox.Parpbox.png")
done
for path in "${expect[@]}"; do
  grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done
grep -qxF "/usr/lib/parpbox/Orvin Quillet - Gridrunner.mp3" "$work/contents" ||
  fail "the package lacks the backing track"
# Nothing outside /usr, and no multiarch library folder for the program.
grep -v '^/usr' "$work/contents" | grep -vx '\.\?' && fail "files outside /usr"
grep -q 'x86_64-linux-gnu\|/lib64/' "$work/contents" && fail "the program lies in a library folder"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libsdl2 libmpg123 libsamplerate0 qt6-qpa-plugins; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
[[ $(dpkg-deb -f "$deb" Recommends) == *libpipewire-0.3-0* ]] || fail "Recommends lacks libpipewire"

step "lintian finds no error and no warning"
# Informational tags may stay; those seen are about the build's hardening flags
# (bindnow, fortify), the compiler's .comment section and a word in the built-in
# resource data that looks misspelt.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup installs it)"
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian: errors or warnings above"; }
grep -v 'running with root privileges' "$work/lintian.log" || true

step "Installed-Size is what the files take"
dpkg-deb -x "$deb" "$work/pkg"
declared=$(dpkg-deb -f "$deb" Installed-Size)
taken=$(du -sk --apparent-size "$work/pkg" | cut -f1)
# du counts each file to the byte and a directory by its own size: within 5%.
[ $((declared * 100)) -ge $((taken * 95)) ] && [ $((declared * 100)) -le $((taken * 105)) ] ||
  fail "Installed-Size $declared KiB, the files take $taken KiB"
grep -q "^parpbox ($(dpkg-deb -f "$deb" Version))" <(zcat "$work/pkg/usr/share/doc/parpbox/changelog.gz") ||
  fail "the changelog names another version"

step "each icon is the size its folder names"
for size in 16 22 24 32 48 64 128 256; do
  got=$(identify -format '%wx%h' "$work/pkg/usr/share/icons/hicolor/${size}x${size}/apps/org.parpbox.Parpbox.png")
  [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done
grep -q '<svg' "$work/pkg/usr/share/icons/hicolor/scalable/apps/org.parpbox.Parpbox.svg" ||
  fail "the scalable icon is no SVG"

step "the desktop entry and the metainfo validate"
desktop-file-validate "$work/pkg/usr/share/applications/org.parpbox.Parpbox.desktop" ||
  fail "desktop entry"
appstreamcli validate --no-net "$work/pkg/usr/share/metainfo/org.parpbox.Parpbox.metainfo.xml" \
  >"$work/as.log" 2>&1 || { cat "$work/as.log" >&2; fail "metainfo"; }
grep -q '^\.TH PARPBOX 6 .*"PARPBOX [0-9.]*"' <(zcat "$work/pkg/usr/share/man/man6/parpbox.6.gz") ||
  fail "the manual page has no version"
grep -q '^\.TH PARPBOX-TOOL 1 ' <(zcat "$work/pkg/usr/share/man/man1/parpbox-tool.1.gz") ||
  fail "parpbox-tool's manual page"
grep -q 'version="[0-9.]*"' "$work/pkg/usr/share/metainfo/org.parpbox.Parpbox.metainfo.xml" ||
  fail "the metainfo has no release version"

step "without a display the program says so and ends with status 1"
app="$work/pkg/usr/lib/parpbox/parpbox"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$app" >"$work/out" 2>"$work/err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "status $status without a display"
grep -q '^PARPBOX needs a graphical display: ' "$work/err" || fail "stderr: $(cat "$work/err")"
set +e
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:65000 "$app" >"$work/out" 2>"$work/err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "status $status with an unreachable display"
grep -q '^PARPBOX needs a graphical display: ' "$work/err" || fail "stderr: $(cat "$work/err")"
grep -q 'Reinstalling' "$work/err" && fail "Qt's own words are shown: $(cat "$work/err")"

step "the extracted program starts under Xvfb and finds its track"
start_xvfb
# The launcher in bin/ is a relative link into the program's folder.
QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy "$work/pkg/usr/bin/parpbox" >"$work/log" 2>&1 &
pids+=($!)
app_pid=$!
await_window PARPBOX
win=$found
# A missing track would show the error box (captioned "Error") and no main window;
# any other box would be no 320 x 240 window.
xdotool search --onlyvisible --name '^Error$' >/dev/null 2>&1 && fail "the track was not found"
geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/^ *Geometry: //p')
[ "$geometry" = 320x240 ] || fail "the PARPBOX window is $geometry, not the main window"
# The desktop ties the window to its entry on X11 by WM_CLASS.
wm_class=$(grep '^StartupWMClass=' "$work/pkg/usr/share/applications/org.parpbox.Parpbox.desktop")
xprop -id "$win" WM_CLASS | grep -qF "\"${wm_class#*=}\"" ||
  fail "WM_CLASS $(xprop -id "$win" WM_CLASS) is not the entry's ${wm_class#*=}"
kill "$app_pid"

step "the extracted companion renders over the installed track"
printf '\xdc\x05\x00\x00\x0b\x00\x00\x00\xca\x08\x00\x00\x01\x00\x00\x00\xa0\x0f\x00\x00\xff\x00\x00\x00\xa0\x0f\x00\x00\xff\x00\x00\x00' \
  >"$work/example.ASS"
"$work/pkg/usr/bin/parpbox-tool" render "$work/example.ASS" "$work/out.wav" 2>"$work/err" ||
  fail "render: $(cat "$work/err")"
[ "$(head -c 4 "$work/out.wav")" = RIFF ] || fail "no WAV written"
echo "PASS"
