#!/usr/bin/env bash
# The screenshot's X server (scripts/lib/private-x-server.sh) runs with
# -auth and a cookie that only its owner can read: a client with the cookie
# connects, one without it is refused. As root, the owner is a throwaway
# user (as under sudo, where the window runs as the user who called sudo),
# who connects too, while another user (nobody) is refused.
#
#   private_x_server.sh SOURCE_DIR
set -euo pipefail

source_dir=$(realpath "$1")
# shellcheck source=tests/scripts/lib.sh
source "$(dirname "$0")/lib.sh"

require_commands Xvfb xauth xdpyinfo
# shellcheck source=scripts/lib/private-x-server.sh
source "$source_dir/scripts/lib/private-x-server.sh"

owner=$(id -un)
if ((EUID == 0)); then
    require_commands setpriv useradd userdel groupdel
    make_throwaway_user
    owner=$test_user
fi

cleanups+=(stop_private_x_server)
if ! start_private_x_server "$owner" -screen 0 320x240x24; then
    fail "the server did not start"
    finish
fi
echo "--- Xvfb on $DISPLAY, cookie in $XAUTHORITY, owner $owner"

# -auth, naming the cookie file, stands in the server's command line.
mapfile -d '' arguments <"/proc/$x_server_pid/cmdline"
auth_argument=
for ((i = 0; i + 1 < ${#arguments[@]}; i++)); do
    [[ ${arguments[i]} == -auth ]] && auth_argument=${arguments[i + 1]}
done
expect_equal "the server's -auth" "$auth_argument" "$XAUTHORITY"
expect_equal "the cookie file's owner and mode" "$(stat -c '%U %a' "$XAUTHORITY")" "$owner 600"
if [[ $owner == "$(id -un)" ]]; then
    expect_equal "the folder's mode" "$(stat -c '%U %a' "$x_server_dir")" "$owner 700"
else
    expect_equal "the folder's mode" "$(stat -c '%U %a' "$x_server_dir")" "root 711"
fi
cookie_entries=$(xauth -f "$XAUTHORITY" list | wc -l)
expect_equal "cookies in the file" "$cookie_entries" 1

# connects [PREFIX...]: whether xdpyinfo, run after PREFIX, gets in.
connects() {
    "$@" timeout 10 xdpyinfo -display "$DISPLAY" >/dev/null 2>&1
}
if ! connects env XAUTHORITY="$XAUTHORITY"; then
    fail "a client with the cookie was refused"
fi
if connects env XAUTHORITY=/dev/null; then
    fail "a client without a cookie was let in"
fi
# A cookie of the right kind, but another one.
other_cookie=$x_server_dir/other
: >"$other_cookie"
printf 'ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 %032x\n' 7 |
    xauth -q -f "$other_cookie" nmerge -
if connects env XAUTHORITY="$other_cookie"; then
    fail "a client with a wrong cookie was let in"
fi
rm -f "$other_cookie"
if ((EUID == 0)); then
    if ! connects as_test_user env XAUTHORITY="$XAUTHORITY"; then
        fail "the owner ($owner) was refused"
    fi
    if connects setpriv --reuid=nobody --regid=nogroup --clear-groups -- env XAUTHORITY="$XAUTHORITY"; then
        fail "another user (nobody) was let in"
    fi
fi

# The screenshot script starts its server through this and in no other way.
screenshot=$source_dir/scripts/screenshot.sh
if ! grep -q '^source scripts/lib/private-x-server.sh' "$screenshot" ||
    ! grep -q 'start_private_x_server' "$screenshot" || grep -qE '^[^#]*\bXvfb ' "$screenshot"; then
    fail "scripts/screenshot.sh does not start its X server through start_private_x_server alone"
fi

stop_private_x_server
finish
