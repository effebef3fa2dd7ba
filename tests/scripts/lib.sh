# shellcheck shell=bash
# Sourced by the tests in tests/scripts: their verdicts, the clean-up that
# runs on every path, and a throwaway user.

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# expect_equal WHAT ACTUAL EXPECTED
expect_equal() {
    if [[ $2 != "$3" ]]; then
        fail "$1: got '$2', expected '$3'"
    fi
}
# expect_match WHAT TEXT PATTERN (an extended regular expression)
expect_match() {
    if [[ ! $2 =~ $3 ]]; then
        fail "$1: /$3/ not found in: $2"
    fi
}
expect_no_match() {
    if [[ $2 =~ $3 ]]; then
        fail "$1: /$3/ found in: $2"
    fi
}
skip() {
    echo "SKIP: $*"
    exit 77
}
finish() {
    if ((failures)); then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "PASS"
}

# Commands that run when the test ends on any path, the last added first.
cleanups=()
run_cleanups() {
    local i
    for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do
        eval "${cleanups[i]}" || true
    done
    cleanups=()
}
trap run_cleanups EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

require_root() {
    if ((EUID != 0)); then
        skip "$* needs root"
    fi
}
# Under CI (CI=true) scripts/install-deps.sh has installed every program the
# tests use: one that is missing fails the test instead of skipping it.
require_commands() {
    local command
    for command in "$@"; do
        if ! command -v "$command" >/dev/null; then
            if [[ ${CI:-} == true ]]; then
                echo "FAIL: needs $command, which is not installed (scripts/install-deps.sh installs it)" >&2
                exit 1
            fi
            skip "needs $command, which is not installed"
        fi
    done
}

# make_throwaway_user: a system user with a group of its own and no home
# folder, removed when the test ends. Sets test_user, test_uid, test_gid and
# test_home.
make_throwaway_user() {
    test_user=qs-test-$$
    test_home=/nonexistent/$test_user
    cleanups+=("remove_throwaway_user $test_user")
    useradd --system --user-group --no-create-home --home-dir "$test_home" \
        --shell /usr/sbin/nologin "$test_user"
    test_uid=$(id -u "$test_user")
    test_gid=$(id -g "$test_user")
}
remove_throwaway_user() {
    if getent passwd "$1" >/dev/null; then
        userdel "$1" || echo "could not remove the test's user $1" >&2
    fi
    if getent group "$1" >/dev/null; then
        groupdel "$1" || echo "could not remove the test's group $1" >&2
    fi
}

# as_test_user COMMAND...: runs it as the throwaway user, with no
# supplementary groups.
as_test_user() {
    setpriv --reuid="$test_uid" --regid="$test_gid" --clear-groups -- "$@"
}

# What a stub program printed (in $out) of the environment it was started
# with: the variables' names, sorted, or one variable's value.
program_variables() {
    sed -n 's/^env: \([^=]*\)=.*/\1/p' <<<"$out" | sort | tr '\n' ' '
}
program_variable() {
    sed -n "s/^env: $1=//p" <<<"$out"
}
