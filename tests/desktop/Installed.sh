#!/usr/bin/env bash
# PARPBOX as a desktop program: the Debian package's contents, lintian's verdict
# (hardening included) and its Installed-Size, the clips in it once and no picture
# in the companion, stripped programs, the program extracted from it starting under
# Xvfb and finding its track, a missing or damaged clip library said in words, the
# installed desktop entry and metainfo validating, the plain words without a
# display, and `cmake --install --strip` under another prefix.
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
  "/usr/lib/parpbox/libparpbox-clips.so"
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

step "lintian finds no error, no warning and no hardening flag missing"
# Informational tags may stay, but none about hardening (fortify, relro, bindnow,
# PIE, stack protector); those seen are the compiler's .comment section and a word
# in the pictures' data that looks misspelt.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup installs it)"
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" \
  >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian: errors or warnings above"; }
grep -v 'running with root privileges' "$work/lintian.log" || true
grep -q 'hardening-' "$work/lintian.log" && fail "lintian: hardening flags missing (above)"

step "Installed-Size is what the files take"
dpkg-deb -x "$deb" "$work/pkg"
declared=$(dpkg-deb -f "$deb" Installed-Size)
taken=$(du -sk --apparent-size "$work/pkg" | cut -f1)
# du counts each file to the byte and a directory by its own size: within 5%.
[ $((declared * 100)) -ge $((taken * 95)) ] && [ $((declared * 100)) -le $((taken * 105)) ] ||
  fail "Installed-Size $declared KiB, the files take $taken KiB"
grep -q "^parpbox ($(dpkg-deb -f "$deb" Version))" <(zcat "$work/pkg/usr/share/doc/parpbox/changelog.gz") ||
  fail "the changelog names another version"
# The two programs, their one copy of the clips, the pictures, the track: 16,200 KiB
# when measured; both programs carried every clip at 30,048 KiB.
[ "$declared" -le 20000 ] || fail "Installed-Size $declared KiB, more than 20,000"

# For each NEEDLE file, how often its bytes appear as a whole in the FILEs, and
# where: one line "COUNT NEEDLE FILE..." for each needle.
occurrences() {  # needle... -- file...
  perl -e '
    my @needles; push @needles, shift while @ARGV && $ARGV[0] ne "--"; shift;
    local $/; my %hay;
    for my $f (@ARGV) { open(my $h, "<:raw", $f) or die "$f: $!"; $hay{$f} = <$h> }
    for my $n (@needles) {
      open(my $h, "<:raw", $n) or die "$n: $!"; my $needle = <$h>; my ($c, @in) = (0);
      for my $f (@ARGV) {
        for (my $at = 0; ($at = index($hay{$f}, $needle, $at)) >= 0; $at++) {
          $c++;
          push @in, $f unless @in && $in[-1] eq $f;
        }
      }
      print join(" ", $c, $n, @in), "\n";
    }' "$@"
}

step "the clips are in the package once, in the clip library"
mapfile -t files < <(find "$work/pkg" -type f)
clips=("$build"/resources/generated/F[0-9][0-9].wav "$build/resources/generated/default.wav")
[ "${#clips[@]}" -eq 55 ] || fail "the build has ${#clips[@]} clips, not 55"
occurrences "${clips[@]}" -- "${files[@]}" >"$work/clip-counts"
while read -r count clip where; do
  [ "$count" -eq 1 ] && [ "$where" = "$work/pkg/usr/lib/parpbox/libparpbox-clips.so" ] ||
    fail "$(basename "$clip") is in the package $count times: ${where:-nowhere}"
done <"$work/clip-counts"

step "no picture in the companion or the clip library; the pictures in the program"
printf 'PBR8' >"$work/raw-magic"
printf '\x89PNG\r\n\x1a\n' >"$work/png-magic"
for file in parpbox-tool libparpbox-clips.so; do
  occurrences "$work/raw-magic" "$work/png-magic" -- "$work/pkg/usr/lib/parpbox/$file" \
    >"$work/picture-counts"
  while read -r count magic _; do
    [ "$count" -eq 0 ] || fail "$file holds $count pictures (${magic##*/})"
  done <"$work/picture-counts"
done
occurrences "$work/raw-magic" "$work/png-magic" -- "$work/pkg/usr/lib/parpbox/parpbox" |
  awk '$1 == 0 {exit 1}' || fail "the program lacks its pictures"

step "the programs and the library are stripped; the programs look beside themselves"
for file in parpbox parpbox-tool libparpbox-clips.so; do
  readelf -SW "$work/pkg/usr/lib/parpbox/$file" | grep -qE ' \.(symtab|debug_info) ' &&
    fail "$file is not stripped"
done
for program in parpbox parpbox-tool; do
  runpath=$(readelf -d "$work/pkg/usr/lib/parpbox/$program" | sed -n 's/.*Library runpath: \[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN' ] || fail "$program's run path is '$runpath', not \$ORIGIN"
done
readelf -d "$work/pkg/usr/lib/parpbox/libparpbox-clips.so" | grep -q 'R.*PATH' &&
  fail "the clip library has a run path"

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

step "a missing or damaged clip library is said, and the programs end with status 1"
library="$work/pkg/usr/lib/parpbox/libparpbox-clips.so"
mv "$library" "$work/library"
expect_refusal() {  # what the words say
  set +e
  "$work/pkg/usr/bin/parpbox-tool" render "$work/example.ASS" "$work/refused.wav" 2>"$work/err"
  status=$?
  set -e
  [ "$status" -eq 1 ] || fail "render's status is $status: $(cat "$work/err")"
  grep -qF "$1" "$work/err" && grep -qF 'Reinstall PARPBOX.' "$work/err" ||
    fail "render's words: $(cat "$work/err")"
  [ ! -e "$work/refused.wav" ] || fail "render wrote a WAV without its clips"
}
expect_refusal "The clips are missing: libparpbox-clips.so is neither in the program's folder $work/pkg/usr/lib/parpbox"
head -c 3000000 "$work/library" >"$library"
expect_refusal "The clips cannot be read from $library: it is cut short at 3000000 bytes"
# The window's program says so in a box, then ends.
QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy "$work/pkg/usr/bin/parpbox" >"$work/log" 2>&1 &
pids+=($!)
app_pid=$!
await_window PARPBOX
box=$found
[ "$(xdotool getwindowgeometry "$box" | sed -n 's/^ *Geometry: //p')" != 320x240 ] ||
  fail "the main window opened without its clips"
grep -qF "PARPBOX: The clips cannot be read from $library: it is cut short" "$work/log" ||
  fail "stderr: $(cat "$work/log")"
# Return answers the box once it has the focus; until the program ends, again.
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  xdotool windowfocus "$box" 2>/dev/null || true
  xdotool key Return
  sleep 0.1
done
set +e
wait "$app_pid"
status=$?
set -e
[ "$status" -eq 1 ] || fail "status $status after the box about the clips"
mv "$work/library" "$library"

step "cmake --install --strip puts stripped programs under any prefix, and they find their clips"
prefix="$work/elsewhere/opt/parpbox"
cmake --install "$build" --strip --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install"; }
for file in parpbox parpbox-tool libparpbox-clips.so; do
  readelf -SW "$prefix/lib/parpbox/$file" | grep -qE ' \.(symtab|debug_info) ' &&
    fail "the installed $file is not stripped"
done
"$prefix/bin/parpbox-tool" render "$work/example.ASS" "$work/prefix.wav" 2>"$work/err" ||
  fail "render under $prefix: $(cat "$work/err")"
cmp -s "$work/out.wav" "$work/prefix.wav" || fail "the render under $prefix differs"
echo "PASS"
