#!/usr/bin/env bash
# scripts/run.sh run by root as sudo leaves it (SUDO_USER names the user who
# called sudo), in a copy of the checkout whose scripts/install-deps.sh and
# scripts/build.sh are stubs and whose built programs are stubs too: the
# front end prints who it runs as and the environment it was started with.
# Nothing is installed or built, and it takes a second or two.
#
#   run_as_user.sh SOURCE_DIR [SIMULATOR]       needs root
#
# Checks, for a throwaway user that has no /run/user/UID (as after su, or
# ssh without pam_systemd):
# - the program runs as that user, with the allowlisted environment only,
#   without XDG_RUNTIME_DIR, and with it once /run/user/UID is theirs;
# - the build runs as the user when the checkout is theirs, as root when not;
# - cap_net_raw+p goes to the capture helper only, and capabilities left on
#   the front ends (new and old paths) are removed;
# - a SUDO_USER that names no user is said so, before installing anything
#   (root with no SUDO_USER: run_as_root.sh);
# - with SIMULATOR, --demo: the simulator runs as that user too, and the
#   program gets the demo's key and interface; the segment is gone after.
set -euo pipefail

source_dir=$(realpath "$1")
simulator=${2:-}
# shellcheck source=tests/scripts/lib.sh
source "$(dirname "$0")/lib.sh"

require_root "starting programs as another user, as run.sh does under sudo,"
require_commands useradd userdel groupdel setpriv setcap getcap getent
make_throwaway_user
if [[ -e /run/user/$test_uid ]]; then
    skip "/run/user/$test_uid exists already; the test needs a user without a runtime folder"
fi

work=$(mktemp -d)
cleanups+=("rm -rf '$work'")
chmod 0755 "$work"
checkout=$work/checkout

# The checkout: the real run.sh and scripts/lib, stubs for the rest.
mkdir -p "$checkout/scripts/lib" "$checkout/build/bin" "$checkout/build/lib/quillscan" \
    "$checkout/build/frontend/gui" "$checkout/build/frontend/cli" "$checkout/build/tools/uzsim"
cp "$source_dir/scripts/run.sh" "$checkout/scripts/"
cp "$source_dir"/scripts/lib/*.sh "$checkout/scripts/lib/"
for stub in install-deps build; do
    # On standard output, as a build's messages are: run.sh moves them.
    printf '#!/usr/bin/env bash\necho "stub: %s.sh ran as $(id -un)"\n' "$stub" \
        >"$checkout/scripts/$stub.sh"
done
# The front end: who it runs as, its arguments and the environment it was
# started with (/proc/$$/environ, before bash adds anything of its own); in
# the demo, the simulator that the segment's script started.
cat >"$checkout/build/bin/quillscan-cli" <<'EOF'
#!/usr/bin/env bash
echo "program: uid=$(id -u) gid=$(id -g) args=$*"
tr '\0' '\n' </proc/$$/environ | sed 's/^/env: /'
if [[ -n ${QUILLSCAN_INTERFACE:-} ]]; then
    first_end=${QUILLSCAN_INTERFACE%% *}
    segment_pid=${first_end#qsdemo}
    for process in /proc/[0-9]*; do
        read -r stat <"$process/stat" 2>/dev/null || continue
        [[ $stat == *" (quillscan-uzsim) "* ]] || continue
        read -r _ parent _ <<<"${stat##*) }"
        if [[ $parent == "$segment_pid" ]]; then
            echo "simulator: $(grep '^Uid:' "$process/status" | tr -s '[:space:]' ' ')"
            break
        fi
    done
fi
EOF
cp "$checkout/build/bin/quillscan-cli" "$checkout/build/bin/quillscan"
cp /bin/true "$checkout/build/lib/quillscan/quillscan-capture"
cp /bin/true "$checkout/build/frontend/gui/quillscan"
cp /bin/true "$checkout/build/frontend/cli/quillscan-cli"
if [[ -n $simulator ]]; then
    cp "$simulator" "$checkout/build/tools/uzsim/quillscan-uzsim"
fi
chmod -R a+rX,u+w "$checkout"
chmod 0755 "$checkout"/scripts/*.sh "$checkout"/build/bin/*
chown -R "$test_user:" "$checkout"
# A chown clears file capabilities: the stale ones go on after it.
for binary in build/bin/quillscan build/bin/quillscan-cli build/frontend/gui/quillscan \
    build/frontend/cli/quillscan-cli; do
    setcap cap_net_raw+p "$checkout/$binary"
done

# run_script [VARIABLE=VALUE...] -- [run.sh options]: run.sh in a bare
# environment like the one sudo leaves, plus variables that the program must
# not get and some that it must. Sets out, err and status.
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
        HOME=/root USER=root LOGNAME=root SHELL=/bin/bash MAIL=/var/mail/root \
        TERM=xterm-test LANG=C.UTF-8 LANGUAGE=en LC_TIME=C.UTF-8 \
        DISPLAY=:77 XAUTHORITY=/tmp/qs-test-xauthority QT_QPA_PLATFORM=offscreen \
        QUILLSCAN_TEST_MARKER='kept as it is' \
        XDG_RUNTIME_DIR=/run/user/0 LD_LIBRARY_PATH=/tmp/qs-test-not-passed \
        NOT_ALLOWED='not for the program' 'BASH_FUNC_probe%%=() { :; }' \
        SUDO_COMMAND=/usr/bin/bash SUDO_UID="$test_uid" SUDO_GID="$test_gid" \
        "${assignments[@]}" \
        timeout 60 bash "$checkout/scripts/run.sh" "$@" >"$log.out" 2>"$log.err" </dev/null ||
        status=$?
    out=$(cat "$log.out")
    err=$(cat "$log.err")
}

capabilities() {
    local line
    line=$(getcap "$checkout/$1")
    echo "${line#"$checkout/$1"}" | tr -d ' '
}

allowed="DISPLAY HOME LANG LANGUAGE LC_TIME LOGNAME PATH QT_QPA_PLATFORM QUILLSCAN_TEST_MARKER TERM USER XAUTHORITY "

echo "--- sudo, no /run/user/$test_uid, the checkout the user's own"
run_script SUDO_USER="$test_user" -- --cli --seconds 1
expect_equal "exit status" "$status" 0
expect_match "stderr" "$err" "stub: build.sh ran as $test_user"
expect_no_match "stdout" "$out" "stub:"
expect_match "program" "$out" "program: uid=$test_uid gid=$test_gid args=--seconds 1"
expect_equal "the program's variables" "$(program_variables)" "$allowed"
expect_equal "HOME" "$(program_variable HOME)" "$test_home"
expect_equal "USER" "$(program_variable USER)" "$test_user"
expect_equal "LOGNAME" "$(program_variable LOGNAME)" "$test_user"
expect_equal "DISPLAY" "$(program_variable DISPLAY)" ":77"
expect_equal "QUILLSCAN_TEST_MARKER" "$(program_variable QUILLSCAN_TEST_MARKER)" "kept as it is"
expect_equal "the helper's capabilities" "$(capabilities build/lib/quillscan/quillscan-capture)" \
    "cap_net_raw=p"
for binary in build/bin/quillscan build/bin/quillscan-cli build/frontend/gui/quillscan \
    build/frontend/cli/quillscan-cli; do
    expect_equal "the capabilities of $binary" "$(capabilities "$binary")" ""
done

echo "--- sudo, /run/user/$test_uid the user's own"
made_run_user=0 # read by the clean-up
# shellcheck disable=SC2034
if [[ ! -d /run/user ]]; then
    mkdir -m 0755 /run/user
    made_run_user=1
fi
cleanups+=("rm -rf '/run/user/$test_uid'; ((!made_run_user)) || rmdir /run/user")
install -d -m 0700 -o "$test_user" -g "$test_gid" "/run/user/$test_uid"
run_script SUDO_USER="$test_user" -- --cli
expect_equal "exit status" "$status" 0
expect_equal "XDG_RUNTIME_DIR" "$(program_variable XDG_RUNTIME_DIR)" "/run/user/$test_uid"
expect_equal "the program's variables" "$(program_variables)" \
    "DISPLAY HOME LANG LANGUAGE LC_TIME LOGNAME PATH QT_QPA_PLATFORM QUILLSCAN_TEST_MARKER TERM USER XAUTHORITY XDG_RUNTIME_DIR "
# Someone else's folder there is not the user's runtime folder.
chown root "/run/user/$test_uid"
run_script SUDO_USER="$test_user" -- --cli
expect_equal "XDG_RUNTIME_DIR of a folder that is not the user's" "$(program_variable XDG_RUNTIME_DIR)" ""
rm -rf "/run/user/$test_uid"

echo "--- sudo, a checkout that the user cannot write"
chown -R root: "$checkout"
run_script SUDO_USER="$test_user" -- --cli
expect_equal "exit status" "$status" 0
expect_match "stderr" "$err" "stub: build.sh ran as root"
expect_match "program" "$out" "program: uid=$test_uid "
# The chown cleared the helper's right; it is granted again.
expect_equal "the helper's capabilities" "$(capabilities build/lib/quillscan/quillscan-capture)" \
    "cap_net_raw=p"

echo "--- a SUDO_USER that names no user"
run_script SUDO_USER=qs-no-such-user-$$ -- --cli
expect_equal "exit status (no such user)" "$status" 1
expect_match "message (no such user)" "$err" "SUDO_USER is 'qs-no-such-user-$$', but this system has no such user"
expect_no_match "stderr (no such user)" "$err" "stub: install-deps"

if [[ -n $simulator ]] && command -v ip >/dev/null; then
    echo "--- sudo, --demo"
    run_script SUDO_USER="$test_user" -- --demo --devices 2 --cli --seconds 1
    expect_equal "exit status" "$status" 0
    expect_match "program" "$out" "program: uid=$test_uid "
    expect_match "simulator" "$out" "simulator: Uid: $test_uid $test_uid $test_uid $test_uid"
    expect_match "QUILLSCAN_INTERFACE" "$(program_variable QUILLSCAN_INTERFACE)" \
        '^qsdemo([0-9]+) qsdemb\1$'
    expect_match "QUILLSCAN_DISCOVERY_KEY" "$(program_variable QUILLSCAN_DISCOVERY_KEY)" '^.{8,}$'
    expect_equal "the program's variables" "$(program_variables)" \
        "DISPLAY HOME LANG LANGUAGE LC_TIME LOGNAME PATH QT_QPA_PLATFORM QUILLSCAN_DISCOVERY_KEY QUILLSCAN_INTERFACE QUILLSCAN_TEST_MARKER TERM USER XAUTHORITY "
    interfaces=$(program_variable QUILLSCAN_INTERFACE)
    interface=${interfaces%% *}
    if [[ -n $interface ]]; then
        if ip netns list | grep -q "^qs-demo-${interface#qsdemo}\b"; then
            fail "a namespace of the demo, qs-demo-${interface#qsdemo}..., is still there"
        fi
        for end in $interfaces; do
            if ip link show "$end" >/dev/null 2>&1; then
                fail "the demo's interface $end is still there"
            fi
        done
    fi
else
    echo "--- (no simulator given, or no ip: --demo not checked)"
fi

finish
