#!/usr/bin/env bash
# Reads the built package without installing it: its name, its control
# fields, the exact list of files it holds, their owners and modes, and its
# maintainer script.
#
#   check_contents.sh DEB_DIR VERSION WITH_WINDOW(0|1)
set -euo pipefail

deb_dir=$1 version=$2 with_window=$3
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

arch=$(dpkg --print-architecture)
deb=$deb_dir/quillscan_${version}_${arch}.deb
if [[ ! -f $deb ]]; then
    echo "FAIL: no $deb; cpack left: $(ls "$deb_dir" 2>&1)" >&2
    exit 1
fi
echo "package: $deb ($(stat -c %s "$deb") bytes)"

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == quillscan ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', the project's is $version"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture is '$(field Architecture)'"
[[ $(field Section) == net ]] || fail "Section is '$(field Section)'"
[[ $(field Maintainer) =~ ^.+\ \<.+@.+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
[[ -n $(field Homepage) ]] || fail "no Homepage"
[[ -n $(field Description) ]] || fail "no Description"

depends=$(field Depends)
echo "Depends: $depends"
# Each program's libraries, found by shlibdeps from the binaries, and setcap,
# setfacl and debconf for the maintainer scripts.
needed=(libcap2-bin acl debconf libc6 libcap2 libpcap0.8 libssl3 libqt6core6)
((with_window)) && needed+=(libqt6widgets6 libqt6gui6)
for package in "${needed[@]}"; do
    [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
        fail "Depends lacks $package"
done

suggests=$(field Suggests)
[[ $suggests == *"tshark | wireshark"* && $suggests == *lua-luaossl* ]] ||
    fail "Suggests '$suggests' lacks tshark | wireshark and lua-luaossl"

# The exact set of files: anything missing or extra (a development tool, a
# stray build file) is a fault.
expected=(
    ./usr/bin/quillscan-cli
    ./usr/lib/quillscan/quillscan-capture
    ./usr/lib/quillscan/quillscan-monitor
    ./usr/share/applications/quillscan.desktop
    ./usr/share/icons/hicolor/128x128/apps/quillscan.png
    ./usr/share/icons/hicolor/256x256/apps/quillscan.png
    ./usr/share/icons/hicolor/48x48/apps/quillscan.png
    ./usr/share/icons/hicolor/64x64/apps/quillscan.png
    ./usr/share/icons/hicolor/scalable/apps/quillscan.svg
    ./usr/share/man/man1/quillscan-cli.1.gz
    ./usr/share/man/man1/quillscan.1.gz
    ./usr/share/man/man8/quillscan-capture.8.gz
    ./usr/share/man/man8/quillscan-monitor.8.gz
    # The site agent: its unit, its group and textfile directory access,
    # the alert rules.
    ./usr/lib/systemd/system/quillscan-watch@.service
    ./usr/lib/sysusers.d/quillscan.conf
    ./usr/share/quillscan/quillscan.rules.yml
    # The Wireshark dissector, where Debian's Wireshark finds global Lua plugins.
    "./usr/lib/$(gcc -print-multiarch)/wireshark/plugins/uzdisc.lua"
)
((with_window)) && expected+=(./usr/bin/quillscan)
listing=$(dpkg-deb --contents "$deb")
actual=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [[ $actual != "$wanted" ]]; then
    fail "the package's files differ from the expected ones (< expected, > packaged):"
    diff <(echo "$wanted") <(echo "$actual") >&2 || true
fi

# Owners and modes: root everywhere, programs 0755, data 0644.
while read -r mode owner _ _ _ path; do
    [[ $owner == root/root ]] || fail "$path is owned by $owner"
    case $mode:$path in
        d*) [[ $mode == drwxr-xr-x ]] || fail "directory $path has mode $mode" ;;
        *:./usr/bin/* | *:./usr/lib/quillscan/*) [[ $mode == -rwxr-xr-x ]] || fail "$path has mode $mode" ;;
        *) [[ $mode == -rw-r--r-- ]] || fail "$path has mode $mode" ;;
    esac
done <<<"$listing"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb --raw-extract "$deb" "$work/x"

# Programs are stripped: their debugging data stays in the build tree.
for program in "$work"/x/usr/bin/* "$work"/x/usr/lib/quillscan/*; do
    file -b "$program" | grep -q ', stripped' || fail "${program#"$work"/x} is not stripped"
done

# The maintainer script that grants the capture right.
postinst=$work/x/DEBIAN/postinst
if [[ ! -f $postinst ]]; then
    fail "no postinst"
else
    [[ $(stat -c %a "$postinst") == 755 ]] || fail "postinst has mode $(stat -c %a "$postinst")"
    sh -n "$postinst" || fail "postinst is not valid sh"
    # The helper alone is granted the right.
    # shellcheck disable=SC2016 # the script's text, not this shell's
    if ! grep -qx "helper=/usr/lib/quillscan/quillscan-capture" "$postinst" ||
        ! grep -q 'grant_capture_right "$helper"$' "$postinst"; then
        fail "postinst does not grant the capture helper"
    fi
    grep -q "grant_capture_right /usr/bin/" "$postinst" && fail "postinst grants a right to a front end"
fi

# The debconf question whether users outside the group quillscan may scan:
# a template, a config script that asks it at priority high, and the
# postinst that reads the answer.
config=$work/x/DEBIAN/config templates=$work/x/DEBIAN/templates
if [[ ! -f $config || ! -f $templates ]]; then
    fail "no debconf config script or templates"
else
    [[ $(stat -c %a "$config") == 755 ]] || fail "config has mode $(stat -c %a "$config")"
    [[ $(stat -c %a "$templates") == 644 ]] || fail "templates has mode $(stat -c %a "$templates")"
    sh -n "$config" || fail "config is not valid sh"
    question=$(awk -v RS= '/^Template: quillscan\/all-users-may-scan\n/' "$templates")
    [[ $question == *$'\nType: boolean\n'* && $question == *$'\nDefault: true\n'* ]] ||
        fail "the template quillscan/all-users-may-scan is not a boolean that defaults to true: $question"
    grep -q "^db_input high quillscan/all-users-may-scan" "$config" ||
        fail "config does not ask quillscan/all-users-may-scan at priority high"
    grep -q "^ *db_get quillscan/all-users-may-scan" "$postinst" || fail "postinst does not read the answer"
fi

# The unit runs the packaged programs, not the paths cpack staged them at.
grep -qx 'ExecStart=/usr/lib/quillscan/quillscan-monitor /usr/bin/quillscan-cli --watch --interface %i .*' \
    "$work/x/usr/lib/systemd/system/quillscan-watch@.service" ||
    fail "the unit's ExecStart is not /usr/lib/quillscan/quillscan-monitor /usr/bin/quillscan-cli: $(grep ExecStart= "$work/x/usr/lib/systemd/system/quillscan-watch@.service")"
# It also sets up the site agent's accounts and directory access, and the
# postrm takes them away on purge.
grep -q "systemd-sysusers quillscan.conf" "$postinst" || fail "postinst does not create the accounts"
grep -Eq "setfacl -m user:quillscan-watch:rwx \.( |$)" "$postinst" ||
    fail "postinst does not grant the textfile directory (pinned, as .)"
postrm=$work/x/DEBIAN/postrm
if [[ ! -f $postrm ]]; then
    fail "no postrm"
else
    sh -n "$postrm" || fail "postrm is not valid sh"
    grep -q "userdel quillscan-watch" "$postrm" || fail "postrm does not remove the user quillscan-watch"
    grep -q "db_purge" "$postrm" || fail "postrm does not purge the debconf answer"
fi

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$work/x/usr/share/applications/quillscan.desktop" ||
        fail "the desktop entry is not valid"
fi
for page in "$work"/x/usr/share/man/man[18]/*.gz; do
    gzip -t "$page" || fail "${page#"$work"/x} is not a valid gzip file"
done

((failures == 0)) || exit 1
echo "the package holds what it should"
