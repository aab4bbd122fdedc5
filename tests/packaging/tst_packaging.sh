#!/usr/bin/env bash
# Installs the suite's own build into staging folders as the packages lay it out (prefix /usr) and under
# another prefix, and checks the file lists and every place the unit and the desktop entry name; verifies
# the service unit with systemd-analyze (and that its hardening stays at its level); makes the service's
# Debian package from the same build and runs lintian on it, which must find no error.
# Usage: tst_packaging.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tst_packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
files_under() { (cd "$1" && find . -type f -o -type l) | sed 's|^\.||' | LC_ALL=C sort; }

# --- the install rules, prefix /usr ---------------------------------------------------------------
stage=$work/usr-stage
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
client_files="/usr/bin/kwprint
/usr/share/applications/kwprint.desktop
/usr/share/icons/hicolor/256x256/apps/kwprint.png
/usr/share/icons/hicolor/scalable/apps/kwprint.svg
/usr/share/kwprint/reports/gjzs.fr3
/usr/share/kwprint/reports/jsmm.fr3
/usr/share/kwprint/reports/xsmc.fr3
/usr/share/kwprint/reports/xsmc26.fr3
/usr/share/kwprint/reports/zkz.fr3
/usr/share/kwprint/reports/zkz26.fr3
/usr/share/doc/kwprint/changelog.gz
/usr/share/doc/kwprint/copyright"
service_files="/etc/kwprint/kwservice.conf
/lib/systemd/system/kwservice.service
/usr/bin/kwservice
/usr/share/kwprint/kwprint.policy
/usr/share/doc/kwprint-service/changelog.gz
/usr/share/doc/kwprint-service/copyright
/usr/share/doc/kwprint-service/protocol.md
/usr/share/doc/kwprint-service/security.md
/usr/share/doc/kwprint-service/service.md"
tools_files="/usr/bin/kwbatch
/usr/bin/kwreport
/usr/share/doc/kwprint-tools/changelog.gz
/usr/share/doc/kwprint-tools/copyright
/usr/share/doc/kwprint-tools/report-format.md"
diff -u <(printf '%s\n%s\n%s\n' "$client_files" "$service_files" "$tools_files" | LC_ALL=C sort) <(files_under "$stage") \
  || fail "the installed files differ from the list (-: expected, +: installed)"

for program in kwprint kwservice kwreport kwbatch; do
  [ "$(stat -c %a "$stage/usr/bin/$program")" = 755 ] || fail "/usr/bin/$program is not mode 755"
done
[ "$(stat -c %a "$stage/etc/kwprint/kwservice.conf")" = 644 ] || fail "the settings file is not mode 644"
cmp -s "$stage/usr/share/kwprint/kwprint.policy" "$(dirname "$0")/../../service/policy/kwprint.policy" \
  || fail "the installed policy is not the built-in one"

# Every file the unit and the desktop entry name is installed where they name it.
unit=$stage/lib/systemd/system/kwservice.service
grep -qx 'ExecStart=/usr/bin/kwservice --listen ${KWSERVICE_LISTEN} --db ${KWSERVICE_DB} --session-key-file %S/kwservice/session.key $KWSERVICE_OPTIONS' "$unit" \
  || fail "the unit does not start /usr/bin/kwservice as expected: $(grep ^ExecStart= "$unit")"
grep -qx 'EnvironmentFile=-/etc/kwprint/kwservice.conf' "$unit" || fail "the unit does not read /etc/kwprint/kwservice.conf"
for doc in $(sed -n 's/^Documentation=//p' "$unit"); do
  [ -f "$stage${doc#file://}" ] || fail "the unit's documentation $doc is not installed"
done
desktop=$stage/usr/share/applications/kwprint.desktop
grep -qx 'Exec=kwprint' "$desktop" && grep -qx 'Icon=kwprint' "$desktop" || fail "the desktop entry does not start kwprint with its icon"
# Every setting of the settings file is one the unit passes on.
for name in $(sed -n 's/^\([A-Z_]*\)=.*/\1/p' "$stage/etc/kwprint/kwservice.conf"); do
  grep -q "^Environment=$name=\|\${$name}\|\$$name" "$unit" || fail "the unit ignores $name of the settings file"
done

# --- the install rules, another prefix: the unit and settings follow it ---------------------------
other=$work/opt-stage
DESTDIR=$other cmake --install "$build" --prefix /opt/kwprint >/dev/null
[ -f "$other/opt/kwprint/etc/kwprint/kwservice.conf" ] || fail "the settings file does not follow the prefix /opt/kwprint"
grep -q '^ExecStart=/opt/kwprint/bin/kwservice ' "$other/opt/kwprint/lib/systemd/system/kwservice.service" \
  || fail "the unit under /opt/kwprint does not start /opt/kwprint/bin/kwservice"
grep -qx 'EnvironmentFile=-/opt/kwprint/etc/kwprint/kwservice.conf' "$other/opt/kwprint/lib/systemd/system/kwservice.service" \
  || fail "the unit under /opt/kwprint does not read its settings there"

# --- the unit, verified: systemd-analyze checks the program it starts exists, so the staged one stands in
mkdir "$work/verify"
sed "s|^ExecStart=/usr/bin/kwservice |ExecStart=$stage/usr/bin/kwservice |" "$unit" >"$work/verify/kwservice.service"
out=$(systemd-analyze verify "$work/verify/kwservice.service" 2>&1) || fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"
# Its exposure (0 to 10) stays at 2.0 or less; the figure is the one docs/service.md gives.
out=$(systemd-analyze security --offline=true --threshold=20 "$work/verify/kwservice.service" 2>&1) \
  || fail "the unit's exposure rose above 2.0: $(echo "$out" | tail -n 1)"
echo "$out" | tail -n 1

# --- the service's Debian package, from the same build ------------------------------------------
# gzip and one package keep this quick; scripts/package makes all three from a Release build.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" \
  -D CPACK_COMPONENTS_ALL=service -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack did not make the service package"; }
deb=$(ls "$work"/deb/kwprint-service_*.deb)
diff -u <(echo "$service_files" | LC_ALL=C sort) <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' | grep -v '/$' | LC_ALL=C sort) \
  || fail "the service package holds other files than the service's"
depends=$(dpkg-deb --field "$deb" Depends)
for dep in adduser libsqlite3-0 libpq5 libqt6core6; do
  [[ ", $depends" == *", $dep"* ]] || fail "the service package does not depend on $dep: $depends"
done
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" = /etc/kwprint/kwservice.conf ] || fail "the settings file is not a conffile"
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error "$deb" || fail "lintian found errors in the service package"
else
  echo "SKIP: lintian is not installed (scripts/setup installs it)"
fi
echo "PASS: install rules, unit and service package"
