#!/usr/bin/env bash
# Checks what Debian checks, on an existing build tree: the desktop entries,
# the AppStream metainfo, the firewall recipes, the man pages and the shell
# completions; builds the package and runs lintian on it; then installs it
# with apt, runs the installed programs (a serve and a send between two
# network namespaces, the desktop app offscreen and on a headless sway),
# removes and purges it, and checks that nothing of it remains. The package
# is removed again on any failure.
#   scripts/check-package.sh [BUILD_DIR]   (default build/)
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
# quiet COMMAND...: runs COMMAND, shows its output only when it fails.
quiet() {
  local output
  output=$("$@" 2>&1) && return 0
  printf '%s\n' "$output" | head -n 40
  return 1
}

echo "== sources"
# SingleMainWindow is a key of version 1.5 of the desktop entry format, newer
# than Debian 12's validator; every other message fails the check.
desktop_entries_valid() {
  local messages
  messages=$(desktop-file-validate "$root"/resources/desktop/*.desktop 2>&1 |
    grep -v 'file contains key "SingleMainWindow" in group "Desktop Entry", but keys extending the format should start with "X-"')
  [ -z "$messages" ] || { echo "$messages"; return 1; }
}
check "desktop entries validate" desktop_entries_valid
# Every screenshot the metainfo links is in the tree, at the path the link names.
metainfo="$build/io.github.quillora.Quillora.metainfo.xml"
screenshots_in_tree() {
  local url
  for url in $(xmllint --xpath '//screenshot/image/text()' "$metainfo"); do
    [ -f "$root/resources/screenshots/${url##*/}" ] || { echo "missing: resources/screenshots/${url##*/}"; return 1; }
  done
}
check "metainfo validates" quiet appstreamcli validate --no-net --pedantic "$metainfo"
check "metainfo screenshots are in the tree" screenshots_in_tree
check "firewalld service validates" quiet xmllint --noout --relaxng "$root/packaging/firewalld/service.rng" \
  "$root/packaging/firewalld/quillora.xml"
ufw_profile_ok() {
  grep -qx '\[Quillora\]' "$1" && grep -qE '^ports=[0-9/a-z|]+$' "$1" && grep -q '^title=' "$1" && grep -q '^description=' "$1"
}
check "ufw profile has title, description and ports" ufw_profile_ok "$root/packaging/ufw/quillora"
# groff's warnings (bad macros, lines it cannot set) fail the check.
renders() { [ -z "$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$1" 2>&1 >/dev/null)" ]; }
for page in "$build"/man/*.1.gz; do
  check "man page $(basename "$page" .gz) renders without warnings" renders "$page"
done
check "--help and the man page name the same options" quiet "$root/scripts/check-man-options.sh" \
  "$build/bin/quillora" "$root/docs/man/quillora.1.scd"
# Every long option of --help is completed by every shell.
completions_complete() {
  local option missing=0
  for option in $("$build/bin/quillora" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qw -- "$option" "$root/completions/quillora.bash" || { echo "bash lacks $option"; missing=1; }
    grep -q -- "$option[=['}]" "$root/completions/_quillora" || { echo "zsh lacks $option"; missing=1; }
    grep -q -- "-l ${option#--} " "$root/completions/quillora.fish" || { echo "fish lacks $option"; missing=1; }
  done
  return "$missing"
}
check "completions know every option of --help" completions_complete
check "bash completion parses" bash -n "$root/completions/quillora.bash"
if command -v zsh >/dev/null; then check "zsh completion parses" zsh -n "$root/completions/_quillora"; fi
if command -v fish >/dev/null; then check "fish completion parses" fish -n "$root/completions/quillora.fish"; fi

echo "== package"
package=$(bash "$root/scripts/package.sh" "$build" | tail -n 1)
if [ ! -f "$package" ]; then
  echo "FAIL: no package built"
  exit 1
fi
echo "built $package"
# No warning is accepted. Below that level lintian notes (with -I) that the
# programs are not linked with -z now (hardening-no-bindnow).
check "lintian: no errors or warnings" quiet lintian --fail-on error,warning --tag-display-limit 0 "$package"

echo "== install test"
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "SKIP: the install test needs root and apt"
  exit $((failures > 0))
fi
source "$root/scripts/netns-lib.sh"
source "$root/scripts/sway-lib.sh"
QUILLORA=/usr/bin/quillora
E2E_DNSSD=embedded
source "$root/tests/e2e/e2e-lib.sh"

# apt-get that waits for another apt to finish instead of failing at once.
apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@"
}
guard=""
installed=0
cleanup() {
  netns_cleanup
  sway_session_cleanup
  if [ "$installed" -eq 1 ]; then
    apt_get purge quillora >/dev/null 2>&1 || dpkg --purge quillora >/dev/null 2>&1
  fi
  [ -n "$guard" ] && rm -f "$guard"
  rm -rf "$E2E_DIR"
}
trap cleanup EXIT
trap "exit 130" INT TERM HUP
# No service may start on this machine while the package and its
# dependencies are installed.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  guard=/usr/sbin/policy-rc.d
  printf '#!/bin/sh\nexit 101\n' >"$guard"
  chmod +x "$guard"
fi
# An installed copy would make apt skip the install and hide what this one lacks.
if dpkg-query -W -f='${Status}' quillora 2>/dev/null | grep -q 'installed\|config-files'; then
  echo "purging the quillora package installed before"
  apt_get purge quillora >/dev/null
fi

# What the package holds, and which of its folders exist before.
mapfile -t contents < <(dpkg-deb --fsys-tarfile "$package" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^/\?$')
existing_before=()
for path in "${contents[@]}"; do
  [ -e "$path" ] && existing_before+=("$path")
done
clashing=$(for path in "${existing_before[@]}"; do [ -d "$path" ] || echo "$path"; done)
check "no file of the package exists before" test -z "$clashing"
[ -z "$clashing" ] || echo "$clashing"

installed=1
if ! quiet apt_get install --no-install-recommends "$package"; then
  echo "FAIL: apt installs the package"
  exit 1
fi
echo "ok: apt installs the package"
version=$(dpkg-deb -f "$package" Version)
check "installed quillora --version says $version" test "$(/usr/bin/quillora --version)" = "quillora $version"
check "installed quillora-desktop --version says $version" test "$(/usr/bin/quillora-desktop --version)" = "quillora $version"
check "installed headless program --version says $version" \
  test "$(/usr/libexec/quillora/quillora --version)" = "quillora $version"
check "man finds the installed quillora(1)" test "$(man -w quillora 2>/dev/null)" = /usr/share/man/man1/quillora.1.gz
check "installed desktop entries carry their translations" \
  grep -q '^Comment\[de\]=' /usr/share/applications/quillora.desktop
check "installed metainfo carries its translated summary" \
  grep -q '<summary xml:lang="ja">' /usr/share/metainfo/io.github.quillora.Quillora.metainfo.xml
check "dpkg lists what the package holds" test "$(dpkg -L quillora | grep -c .)" -ge "${#contents[@]}"
# systemd-analyze reports unknown keys and bad values without failing: any
# output fails the check. It needs a runtime directory of its own here.
unit_verifies() {
  local messages
  mkdir -m 700 "$E2E_DIR/systemd-runtime"
  messages=$(XDG_RUNTIME_DIR="$E2E_DIR/systemd-runtime" systemd-analyze --user verify \
    /usr/lib/systemd/user/quillora-serve.service 2>&1)
  [ -z "$messages" ] || { echo "$messages"; return 1; }
}
if command -v systemd-analyze >/dev/null; then
  check "systemd user unit verifies" unit_verifies
fi

if netns_available; then
  prefix="qp$$"
  if netns_create "$prefix" 2; then
    echo "installed package" >"$E2E_DIR/hello.txt"
    e2e_serve_own "$prefix-2" Receiver --auto-accept=any
    e2e_quillora "$prefix-1" Sender send --to Receiver --wait 20 "$E2E_DIR/hello.txt"
    status=$?
    check "installed send delivers to an installed serve (exit $status: $(head -c 200 "$E2E_DIR/err"))" test "$status" -eq 0
    received="$(e2e_home "$prefix-2" Receiver)/Downloads/Quillora/hello.txt"
    check "the file arrived intact" e2e_wait 10 cmp -s "$E2E_DIR/hello.txt" "$received"
    [ "$failures" -eq 0 ] || tail -n 5 "$E2E_DIR/Receiver.log"
    # The installed desktop app finds its QML modules and keeps running.
    desktop_log="$E2E_DIR/desktop.log"
    # shellcheck disable=SC2046
    ip netns exec "$prefix-1" env $(e2e_instance_env "$prefix-1" Desktop) QT_QPA_PLATFORM=offscreen \
      timeout 4 /usr/bin/quillora-desktop --dnssd embedded --interface eth0 >"$desktop_log" 2>&1
    status=$?
    check "installed desktop app runs until stopped (exit $status)" test "$status" -eq 124
    check "installed desktop app loads its QML" bash -c "! grep -Ei 'qml|module' '$desktop_log'"
    [ "$failures" -eq 0 ] || head -n 10 "$desktop_log"
    # The installed desktop app on a Wayland compositor (sway headless, as
    # its user): a Wayland window of its own, and a clean end when the
    # session asks.
    if reason=$(sway_session_check); then
      if sway_session_prepare; then
        output=$(sway_session_run "$prefix-1" /usr/bin/quillora-desktop --start-only 2>&1)
        status=$?
        if [ "$status" -eq 77 ]; then
          echo "SKIP: the installed desktop app on Wayland (sway cannot run here)"
        else
          check "installed desktop app starts on Wayland and ends cleanly" test "$status" -eq 0
          [ "$status" -eq 0 ] || printf '%s\n' "$output" | tail -n 30
        fi
        sway_session_cleanup
      else
        check "a folder for the Wayland session" false
      fi
    else
      echo "SKIP: the installed desktop app on Wayland ($reason)"
    fi
    netns_cleanup
  else
    echo "FAIL: could not create network namespaces"
    failures=$((failures + 1))
  fi
else
  echo "SKIP: serve/send between namespaces (needs ip netns)"
fi

# remove keeps the configuration Debian keeps (conffiles in /etc); purge
# takes that too. Nothing else may remain, nor any folder the package made.
leftovers() {
  local path keep=$1
  for path in "${contents[@]}"; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    [[ " ${existing_before[*]} " == *" $path "* ]] && continue
    [ -n "$keep" ] && grep -qx "$path" <<<"$keep" && continue
    [ -d "$path" ] && [ -n "$keep" ] && grep -q "^$path/" <<<"$keep" && continue
    echo "$path"
  done
}
conffiles=$(dpkg-deb --ctrl-tarfile "$package" | tar -xO ./conffiles 2>/dev/null)
check "apt removes the package" quiet apt_get remove quillora
left=$(leftovers "$conffiles")
check "after remove only the configuration files remain" test -z "$left"
[ -z "$left" ] || echo "$left"
check "apt purges the package" quiet apt_get purge quillora
installed=0
left=$(leftovers "")
check "after purge nothing of the package remains" test -z "$left"
[ -z "$left" ] || echo "$left"
check "dpkg no longer knows the package" bash -c '! dpkg-query -W quillora >/dev/null 2>&1'

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all package checks passed"
