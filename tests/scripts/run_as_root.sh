#!/usr/bin/env bash
# scripts/run.sh run by root itself (no SUDO_USER, or SUDO_USER=root), as in
# a container where root is the only user, in a copy of the checkout that
# only root can enter (as one under /root), with stubs for the install, the
# build and the programs: the front end prints whom it runs as, from where,
# and what it was given. Nothing is installed or built.
#
#   run_as_root.sh SOURCE_DIR       needs root
#
# Checks that the program runs as nobody, never root, from a copy that only
# root can change and only nobody's group can enter, with the capture right
# on the copy of the helper; with a HOME and XDG_RUNTIME_DIR of nobody's
# alone; with the allowlisted environment (QUILLSCAN_DISCOVERY_KEY passed on,
# WAYLAND_DISPLAY and root's XAUTHORITY not); that the window gets a copy of
# its display's cookie alone, mode 0600, nobody's; that the copy is gone
# afterwards; that standard output holds only what the program wrote.
set -euo pipefail

source_dir=$(realpath "$1")
# shellcheck source=tests/scripts/lib.sh
source "$(dirname "$0")/lib.sh"

require_root "starting programs as nobody, as run.sh does for root,"
require_commands setpriv setcap getcap getent xauth
if ! nobody_entry=$(getent passwd nobody); then
    skip "this system has no user nobody"
fi
IFS=: read -r _ _ nobody_uid nobody_gid _ <<<"$nobody_entry"
nobody_group=$(getent group "$nobody_gid" | cut -d: -f1)

# Closed to everyone but root, as /root is.
work=$(mktemp -d)
cleanups+=("rm -rf '$work'")
checkout=$work/checkout

mkdir -p "$checkout/scripts/lib" "$checkout/build/bin" "$checkout/build/lib/quillscan"
cp "$source_dir/scripts/run.sh" "$checkout/scripts/"
cp "$source_dir"/scripts/lib/*.sh "$checkout/scripts/lib/"
# A build's messages on standard output, as ninja and apt-get write them.
for stub in install-deps build; do
    printf '#!/usr/bin/env bash\necho "stub: %s.sh $* ran as $(id -un)"\necho "ninja: no work to do."\n' \
        "$stub" >"$checkout/scripts/$stub.sh"
done
cat >"$checkout/build/bin/quillscan-cli" <<'STUB'
#!/usr/bin/env bash
echo "program: uid=$(id -u) gid=$(id -g) args=$*"
echo "path: $0"
tr '\0' '\n' </proc/$$/environ | sed 's/^/env: /'
echo "home: $(stat -c '%u %a' "$HOME")"
echo "runtime: $(stat -c '%u %a' "${XDG_RUNTIME_DIR:-/nonexistent}" 2>&1)"
here=$(dirname "$0")
echo "copy: $(stat -c '%U %G %a' "$here/..")"
helper=$here/../lib/quillscan/quillscan-capture
capabilities=$(getcap "$helper")
echo "helper: ${capabilities#"$helper"} $(stat -c '%U %a' "$helper")"
if [[ -n ${XAUTHORITY:-} ]]; then
    echo "xauthority: $(stat -c '%u %a' "$XAUTHORITY")"
    xauth -f "$XAUTHORITY" list | sed 's/^/cookie: /'
fi
STUB
cp "$checkout/build/bin/quillscan-cli" "$checkout/build/bin/quillscan"
cp /bin/true "$checkout/build/lib/quillscan/quillscan-capture"
chmod 0755 "$checkout"/scripts/*.sh "$checkout"/build/bin/*

# Root's cookies, for the display of the test and another.
root_cookies=$work/root-xauthority
cookie=0123456789abcdef0123456789abcdef
other_cookie=fedcba9876543210fedcba9876543210
# (xauth says that the file does not exist yet.)
xauth -q -f "$root_cookies" add :77 MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null
xauth -q -f "$root_cookies" add :78 MIT-MAGIC-COOKIE-1 "$other_cookie"

# run_script [VARIABLE=VALUE...] -- [run.sh options]: run.sh as root with a
# login's environment and no SUDO_USER. Sets out, err and status.
run_script() {
    local assignments=()
    while [[ $1 != -- ]]; do
        assignments+=("$1")
        shift
    done
    shift
    local log=$work/log
    status=0
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
        TERM=xterm-test LANG=C.UTF-8 LANGUAGE=en LC_TIME=C.UTF-8 \
        XAUTHORITY="$root_cookies" QT_QPA_PLATFORM=offscreen \
        QUILLSCAN_TEST_MARKER='kept as it is' \
        XDG_RUNTIME_DIR=/run/user/0 LD_LIBRARY_PATH=/tmp/qs-test-not-passed \
        NOT_ALLOWED='not for the program' \
        "${assignments[@]}" \
        timeout 60 bash "$checkout/scripts/run.sh" "$@" >"$log.out" 2>"$log.err" </dev/null ||
        status=$?
    out=$(cat "$log.out")
    err=$(cat "$log.err")
}
line() {
    sed -n "s/^$1: //p" <<<"$out"
}
# The private copy that the program ran from, and that must be gone now.
check_copy() {
    local what=$1 path copy
    path=$(line path)
    copy=${path%/bin/*}
    expect_match "$what: the program's path" "$path" '^/var/tmp/quillscan-run\.[^/]+/bin/quillscan(-cli)?$'
    expect_equal "$what: the copy's folder" "$(line copy)" "root $nobody_group 710"
    expect_equal "$what: the helper's copy" "$(line helper)" " cap_net_raw=p root 755"
    expect_equal "$what: HOME" "$(program_variable HOME)" "$copy/home"
    expect_equal "$what: HOME's owner and mode" "$(line home)" "$nobody_uid 700"
    expect_equal "$what: XDG_RUNTIME_DIR" "$(program_variable XDG_RUNTIME_DIR)" "$copy/runtime"
    expect_equal "$what: XDG_RUNTIME_DIR's owner and mode" "$(line runtime)" "$nobody_uid 700"
    if [[ -n $copy && -e $copy ]]; then
        fail "$what: the copy $copy is left behind"
    fi
    # Standard output is the program's alone.
    expect_equal "$what: the first line of standard output" "$(head -n 1 <<<"$out")" \
        "program: uid=$nobody_uid gid=$nobody_gid args=${2:-}"
    expect_no_match "$what: standard output" "$out" "stub:|ninja"
    expect_match "$what: standard error" "$err" "stub: install-deps.sh --run ran as root"
    expect_match "$what: standard error" "$err" "ninja: no work to do"
}

allowed="DISPLAY HOME LANG LANGUAGE LC_TIME LOGNAME PATH QT_QPA_PLATFORM QUILLSCAN_TEST_MARKER TERM USER XDG_RUNTIME_DIR "

for sudo_user in "" root; do
    echo "--- root, SUDO_USER='$sudo_user': --cli"
    run_script SUDO_USER="$sudo_user" DISPLAY=:77 WAYLAND_DISPLAY=wayland-test -- --cli --seconds 1
    expect_equal "exit status" "$status" 0
    check_copy "--cli (SUDO_USER='$sudo_user')" "--seconds 1"
    expect_equal "the program's variables" "$(program_variables)" "$allowed"
    expect_equal "USER" "$(program_variable USER)" nobody
    expect_equal "QUILLSCAN_TEST_MARKER" "$(program_variable QUILLSCAN_TEST_MARKER)" "kept as it is"
    expect_match "the note on the key" "$err" "runs as nobody.*QUILLSCAN_DISCOVERY_KEY"
done

echo "--- root: --cli with a key in the environment"
run_script QUILLSCAN_DISCOVERY_KEY='key of the test' -- --cli
expect_equal "exit status" "$status" 0
expect_equal "QUILLSCAN_DISCOVERY_KEY" "$(program_variable QUILLSCAN_DISCOVERY_KEY)" 'key of the test'
expect_no_match "stderr" "$err" "runs as nobody"
check_copy "--cli with a key"

echo "--- root: the window, with the display's cookie"
run_script DISPLAY=:77 -- 
expect_equal "exit status" "$status" 0
check_copy "the window"
xauthority=$(program_variable XAUTHORITY)
expect_equal "XAUTHORITY" "$xauthority" "$(program_variable HOME)/.Xauthority"
expect_equal "the cookie file's owner and mode" "$(line xauthority)" "$nobody_uid 600"
expect_match "the display's cookie" "$(line cookie)" "^[^ ]*:77 +MIT-MAGIC-COOKIE-1 +$cookie\$"
expect_equal "the program's variables" "$(program_variables)" \
    "DISPLAY HOME LANG LANGUAGE LC_TIME LOGNAME PATH QT_QPA_PLATFORM QUILLSCAN_TEST_MARKER TERM USER XAUTHORITY XDG_RUNTIME_DIR "

echo "--- root: the window on a display without a cookie"
run_script DISPLAY=:79 -- 
expect_equal "exit status" "$status" 0
check_copy "the window without a cookie"
expect_equal "XAUTHORITY" "$(program_variable XAUTHORITY)" ""

echo "--- root: the window with only a Wayland display"
run_script WAYLAND_DISPLAY=wayland-test -- 
expect_equal "exit status" "$status" 1
expect_match "message" "$err" "needs an X display"
expect_no_match "stderr" "$err" "stub: install-deps"
expect_equal "program output" "$out" ""

finish
