#!/usr/bin/env bash
# Builds the Debian package quillora_<version>_<arch>.deb from a build tree.
#   scripts/package.sh [BUILD_DIR] [OUTPUT_DIR]
# BUILD_DIR defaults to build/ (made with scripts/build.sh when missing; an
# existing tree is only brought up to date). OUTPUT_DIR defaults to the
# build tree. Prints the package's path as its last line.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
out="$(realpath -m "${2:-$build}")"

if [ ! -f "$build/CMakeCache.txt" ]; then
  [ "$build" = "$root/build" ] || { echo "package.sh: $build is not a build tree" >&2; exit 2; }
  bash "$root/scripts/build.sh"
fi
# Built for where the package installs it: the front falls back to the
# installed paths it was built with when it cannot tell its own folder.
if ! grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$build/CMakeCache.txt"; then
  cmake "$build" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
fi
cmake --build "$build" --target quillora quillora-headless quillora-desktop quillora_man_pages >/dev/null

work=$(mktemp -d /tmp/quillora-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr --strip >/dev/null
# As Debian's own packages are stripped: the compiler's notes go too.
programs=("$stage/usr/bin/quillora" "$stage/usr/libexec/quillora/quillora" "$stage/usr/bin/quillora-desktop")
strip --remove-section=.comment --remove-section=.note "${programs[@]}"

# The version is the one the program was built with; metainfo and the
# package must agree with it.
version=$("$stage/usr/bin/quillora" --version | awk '{print $2}')
metainfo="$stage/usr/share/metainfo/io.github.quillora.Quillora.metainfo.xml"
release=$(xmllint --xpath 'string(//releases/release[1]/@version)' "$metainfo")
release_date=$(xmllint --xpath 'string(//releases/release[1]/@date)' "$metainfo")
homepage=$(xmllint --xpath 'string(//url[@type="homepage"])' "$metainfo")
if [ "$release" != "$version" ]; then
  echo "package.sh: quillora is $version but the metainfo's newest release is $release" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
maintainer="Quillora developers <quillora@users.noreply.github.com>"

doc="$stage/usr/share/doc/quillora"
install -d "$doc"
install -m 644 "$root/packaging/debian/copyright" "$doc/copyright"
{
  echo "quillora ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- $maintainer  $(date -R -u -d "$release_date")"
} | gzip -9n >"$doc/changelog.gz"

# Libraries the programs link: derived from the binaries.
mkdir -p "$work/shlibs/debian"
touch "$work/shlibs/debian/control"
shlibs=$(cd "$work/shlibs" && dpkg-shlibdeps -O "${programs[@]/#/-e}" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
if [ -z "$shlibs" ] || grep -q -- '-dev\b' <<<"$shlibs"; then
  echo "package.sh: unexpected library dependencies: '$shlibs'" >&2
  exit 1
fi
# What the desktop app loads at run time, so that no linker dependency names
# it: the QML modules the panel imports (QtQuick, QtQuick.Controls and its
# templates, QtQuick.Layouts, QtQuick.Window, and QtQml.WorkerScript, which
# QtQuick needs), and libqt6svg6, whose image and icon plugins draw the SVG
# icons of the panel and the tray.
runtime_plugins="qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml-workerscript, libqt6svg6"

# Owner root, no group or world write bits, whatever the umask was.
chmod -R u+rwX,go+rX,go-w "$stage"
install -d -m 755 "$stage/DEBIAN"
(cd "$stage" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
(cd "$stage" && find etc -type f -printf '/%p\n' 2>/dev/null | sort) >"$stage/DEBIAN/conffiles"
[ -s "$stage/DEBIAN/conffiles" ] || rm "$stage/DEBIAN/conffiles"
{
  echo "Package: quillora"
  echo "Version: $version"
  echo "Architecture: $arch"
  echo "Maintainer: $maintainer"
  echo "Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)"
  # qt6-wayland: the platform plugin a Wayland session starts Qt apps on.
  echo "Depends: $shlibs, $runtime_plugins, qt6-wayland"
  echo "Suggests: avahi-daemon, firewalld | ufw"
  echo "Section: net"
  echo "Priority: optional"
  echo "Homepage: $homepage"
  echo "Description: $(cat "$root/packaging/debian/description")"
} >"$stage/DEBIAN/control"
chmod 644 "$stage/DEBIAN/"*

mkdir -p "$out"
package="$out/quillora_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$package" >/dev/null
echo "$package"
