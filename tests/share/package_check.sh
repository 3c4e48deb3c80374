#!/usr/bin/env bash
# Checks the Debian package given as $1 (made by scripts/package.sh): unpacked
# with dpkg-deb into a temporary folder, its control fields, its files, the
# unpacked tools run on a generated recording (the analyzer drawing with the
# unpacked plot module), its manual pages, and lintian with no error and no
# warning that docs/install.md does not explain.
set -euo pipefail
deb="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d /tmp/quillon-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$deb" ] || fail "no package at $deb"

field() { dpkg-deb -f "$deb" "$1"; }
tree="$work/tree"
dpkg-deb -x "$deb" "$tree"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# Control fields.
[ "$(field Package)" = quillon-decoder ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = hamradio ] || fail "Section is '$(field Section)'"
version=$("$tree/usr/bin/quillon-gen" --version | sed -n 's/^quillon-gen //p')
[ -n "$version" ] || fail "quillon-gen --version printed no version"
[ "$(field Version)" = "$version-1" ] ||
  fail "Version is '$(field Version)', the programs say '$version'"
[ "$(field Description | sed -n 2p)" != "" ] || fail "no long description"
field Maintainer | grep -Eq '<[^@>]+@[^>]+>' || fail "Maintainer has no address"

# Depends: worked out from the libraries, so each library the programs load is
# there, and nothing only the build needs.
depends=$(field Depends)
echo "Depends: $depends"
packages=$(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*//; s/^ *//; s/ *$//' | sed '/^$/d')
for needed in libqt6core6 libqt6gui6 libqt6widgets6 libpulse0 libsndfile1 libsoxr0 libc6; do
  echo "$packages" | grep -qx "$needed" || fail "Depends lacks $needed"
done
while read -r p; do
  case "$p" in
    *-dev|*-dev:*|cmake|build-essential|g++*|clang*|pkg-config|libgtest*|libgmock*|\
    libbenchmark*|libfftw3*|lintian|appstream|dpkg-dev|xvfb|sox|python3*)
      fail "Depends names the build-only package $p" ;;
  esac
  dpkg-query -W "$p" >/dev/null 2>&1 || fail "Depends names $p, which is not installed here"
done <<<"$packages"

# The files.
for f in usr/bin/quillon-decoder usr/bin/quillon-analyze usr/bin/quillon-gen \
         usr/bin/quillon-monitor usr/lib/systemd/user/quillon-monitor.service \
         "usr/lib/$multiarch/quillon/quillon-analyze-plot.so" \
         usr/share/applications/quillon-decoder.desktop \
         usr/share/icons/hicolor/scalable/apps/quillon-decoder.svg \
         usr/share/metainfo/invalid.quillon_decoder.QuillonDecoder.metainfo.xml \
         usr/share/doc/quillon-decoder/copyright \
         usr/share/doc/quillon-decoder/changelog.Debian.gz; do
  [ -f "$tree/$f" ] || fail "the package lacks /$f"
done
for program in "$tree"/usr/bin/*; do
  name=$(basename "$program")
  page="$tree/usr/share/man/man1/$name.1.gz"
  [ -f "$page" ] || fail "no manual page for $name"
  gzip -t "$page" || fail "$name.1.gz is no gzip file"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns on $name.1.gz: $warnings"
  "$program" --version | grep -qx "$name $version" || fail "$name --version"
done
grep -qx "ExecStart=/usr/bin/quillon-monitor.*" "$tree/usr/lib/systemd/user/quillon-monitor.service" ||
  fail "the monitor's user unit does not start /usr/bin/quillon-monitor"
head -1 "$tree/usr/share/doc/quillon-decoder/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
zcat "$tree/usr/share/doc/quillon-decoder/changelog.Debian.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$(field Version)" ] ||
  fail "the changelog's latest entry is not the package's version"

# The unpacked tools on a generated recording; the picture is drawn by the
# unpacked module, which the analyzer finds from its own folder.
"$tree/usr/bin/quillon-gen" --seconds 2 --seed 5 --format if-left "$work/signal.wav"
rows=$("$tree/usr/bin/quillon-analyze" --format if-left "$work/signal.wav" 2>/dev/null | wc -l)
[ "$rows" -gt 5 ] || fail "the unpacked quillon-analyze printed $rows rows"
"$tree/usr/bin/quillon-analyze" --format if-left --plot "$work/plot.png" "$work/signal.wav" \
  >/dev/null 2>"$work/plot.err" || { cat "$work/plot.err" >&2; fail "--plot failed unpacked"; }
[ "$(head -c 8 "$work/plot.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
  fail "the unpacked quillon-analyze --plot wrote no PNG"
mv "$tree/usr/lib/$multiarch/quillon" "$work/module-away"
if "$tree/usr/bin/quillon-analyze" --plot "$work/plot2.png" "$work/signal.wav" >/dev/null 2>&1; then
  fail "--plot worked without the unpacked module: it found another one"
fi
mv "$work/module-away" "$tree/usr/lib/$multiarch/quillon"

# lintian: no error; each warning left is explained in docs/install.md.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.out" 2>&1 || {
  cat "$work/lintian.out" >&2
  fail "lintian reports an error"
}
cat "$work/lintian.out"; echo
for tag in $(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$work/lintian.out" | sort -u); do
  grep -q "\`$tag\`" "$root/docs/install.md" || fail "lintian warning $tag is not explained in docs/install.md"
done
echo "package $deb checked"
