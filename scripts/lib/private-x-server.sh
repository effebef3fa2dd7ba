# shellcheck shell=bash
# Sourced by scripts/screenshot.sh (and by tests/scripts): a virtual X
# server (Xvfb) that only the holders of its cookie can use, made as xvfb-run
# makes one. An X server started without -auth lets every local user
# connect, and so read its windows and type into them.
#
#   start_private_x_server OWNER [XVFB OPTIONS]
#       Makes a random MIT-MAGIC-COOKIE-1 in a new private folder (mktemp
#       -d), in a file that belongs to OWNER, mode 0600, and starts Xvfb on
#       a display it picks, with -auth that file. Sets x_server_pid and
#       x_server_dir and exports DISPLAY and XAUTHORITY. When OWNER is not
#       who runs this (root making a server for the user that sudo names),
#       others may pass through the folder (mode 0711) but not list it, and
#       only the cookie file is OWNER's: the server's own files stay in a
#       folder that no one else can change. On failure it says why on
#       standard error and returns 1.
#   stop_private_x_server
#       Ends the server and removes its folder; does nothing when there is
#       none.
#
# Needs Xvfb (package xvfb), xauth (xauth) and od (coreutils).

x_server_pid=
x_server_dir=

start_private_x_server() {
    local owner=$1 cookie display_number
    shift
    x_server_dir=$(mktemp -d) || return 1
    local auth_file=$x_server_dir/Xauthority
    cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    if [[ ! $cookie =~ ^[0-9a-f]{32}$ ]]; then
        echo "no random cookie could be made" >&2
        return 1
    fi
    # One entry for every address and display (family ffff, empty address
    # and display number): the server takes every cookie in its file, and a
    # client finds this one for whichever display the server picks. xauth
    # reads the entry on its standard input, so that the cookie never
    # stands in a command line, where any user's `ps` would show it.
    if ! (umask 077 && : >"$auth_file" && printf 'ffff 0000  0000  0012 %s 0010 %s\n' \
        4d49542d4d414749432d434f4f4b49452d31 "$cookie" | xauth -q -f "$auth_file" nmerge -); then
        echo "xauth could not write the cookie file $auth_file" >&2
        return 1
    fi
    if [[ $owner != "$(id -un)" ]]; then
        chown "$owner" "$auth_file" || return 1
        chmod 0711 "$x_server_dir"
    fi
    # The server picks a free display number and tells it on descriptor 3.
    Xvfb -displayfd 3 -auth "$auth_file" -nolisten tcp "$@" 3>"$x_server_dir/display" \
        2>"$x_server_dir/xvfb.log" &
    x_server_pid=$!
    local _
    for _ in $(seq 100); do
        [[ -s $x_server_dir/display ]] && break
        if ! kill -0 "$x_server_pid" 2>/dev/null; then
            echo "Xvfb did not start: $(cat "$x_server_dir/xvfb.log")" >&2
            return 1
        fi
        sleep 0.05
    done
    display_number=$(head -n1 "$x_server_dir/display")
    if [[ ! $display_number =~ ^[0-9]+$ ]]; then
        echo "Xvfb did not tell its display" >&2
        return 1
    fi
    export DISPLAY=":$display_number" XAUTHORITY=$auth_file
}

stop_private_x_server() {
    if [[ -n $x_server_pid ]]; then
        kill -TERM "$x_server_pid" 2>/dev/null || true
        wait "$x_server_pid" 2>/dev/null || true
        x_server_pid=
    fi
    if [[ -n $x_server_dir ]]; then
        rm -rf "$x_server_dir"
        x_server_dir=
    fi
}
