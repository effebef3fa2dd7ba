#!/usr/bin/env bash
# cache_contents.sh against caches that the real tools build: the icon cache
# (gtk-update-icon-cache) and the desktop database (update-desktop-database)
# over a tree made here, once with its files written in one order and once
# in the other. Both listings must equal what the tree holds (worked out
# from the files, not from a cache), whatever the bytes; one icon less
# must show; a cut cache and a file of another kind must be refused.
#
#   test_cache_contents.sh
set -euo pipefail
lister=$(dirname "$0")/cache_contents.sh

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
missing=()
for tool in gtk-update-icon-cache update-desktop-database; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]} > 0)); then
    if [[ ${CI:-} == true ]]; then
        echo "FAIL: ${missing[*]} missing (Debian packages gtk-update-icon-cache, desktop-file-utils; scripts/install-deps.sh installs them)" >&2
        exit 1
    fi
    echo "SKIP: ${missing[*]} missing (Debian packages gtk-update-icon-cache, desktop-file-utils)"
    exit 77
fi

# On a tmpfs a directory lists its files in the order they were written
# (ext4 lists them in its hash order), so there the two caches' bytes
# differ.
temporary=/tmp
[[ -d /dev/shm && -w /dev/shm ]] && temporary=/dev/shm
work=$(mktemp -d "$temporary/quillscan-cache-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Icons: name, the directories it is in, as FILE paths under the theme.
icons=(
    48x48/apps/alpha.png 48x48/apps/beta.png 48x48/apps/gamma.xpm
    scalable/apps/alpha.svg scalable/apps/delta.svg
    16x16/apps/alpha.png 16x16/apps/beta.png 16x16/apps/beta.svg
    16x16/mimetypes/text-x-alpha.png
)
for n in $(seq 1 60); do
    icons+=("48x48/apps/program-$n.png" "scalable/apps/program-$n.svg")
done
write_tree() { # DIR ORDER(forward|backward)
    local theme=$1/share/icons/hicolor file
    rm -rf "$1"
    mkdir -p "$theme" "$1/share/applications"
    printf '%s\n' '[Icon Theme]' 'Name=Hicolor' \
        'Directories=16x16/apps,16x16/mimetypes,48x48/apps,scalable/apps' \
        '[16x16/apps]' 'Size=16' '[16x16/mimetypes]' 'Size=16' '[48x48/apps]' 'Size=48' \
        '[scalable/apps]' 'Size=48' 'Type=Scalable' >"$theme/index.theme"
    local list=("${icons[@]}")
    [[ $2 == backward ]] && mapfile -t list < <(printf '%s\n' "${icons[@]}" | tac)
    for file in "${list[@]}"; do
        mkdir -p "$theme/${file%/*}"
        echo "$file" >"$theme/$file"
    done
    local entries=(editor viewer player)
    [[ $2 == backward ]] && entries=(player viewer editor)
    for entry in "${entries[@]}"; do
        printf '%s\n' '[Desktop Entry]' 'Type=Application' "Name=$entry" "Exec=$entry %f" \
            "MimeType=text/plain;application/x-$entry;" >"$1/share/applications/$entry.desktop"
    done
    gtk-update-icon-cache --force --quiet "$theme"
    update-desktop-database -q "$1/share/applications"
}

# What the tree holds: each icon once per directory, with the sum of its
# file types (1 .xpm, 2 .svg, 4 .png), and each directory that holds icons.
expected_icons=$(printf '%s\n' "${icons[@]}" | awk '
    { split($0, part, "/"); name = $0; sub(/\.[a-z]+$/, "", name)
      flag = ($0 ~ /\.xpm$/) ? 1 : ($0 ~ /\.svg$/) ? 2 : 4
      flags[name] += flag; directories["directory " part[1] "/" part[2]] = 1 }
    END { for (n in flags) print n, flags[n]; for (d in directories) print d }' | LC_ALL=C sort)
expected_mime=$(printf '%s\n' application/x-editor=editor.desktop application/x-player=player.desktop \
    application/x-viewer=viewer.desktop 'text/plain=editor.desktop;player.desktop;viewer.desktop' |
    LC_ALL=C sort)

write_tree "$work/a" forward
write_tree "$work/b" backward
cmp -s "$work/a/share/icons/hicolor/icon-theme.cache" "$work/b/share/icons/hicolor/icon-theme.cache" &&
    echo "(the two icon caches happen to be equal byte for byte)"
for tree in a b; do
    listing=$(bash "$lister" "$work/$tree/share/icons/hicolor/icon-theme.cache")
    [[ $listing == "$expected_icons" ]] || {
        fail "the icon cache of tree $tree lists other icons (< expected, > listed):"
        diff <(echo "$expected_icons") <(echo "$listing") >&2 || true
    }
    listing=$(bash "$lister" "$work/$tree/share/applications/mimeinfo.cache")
    [[ $listing == "$expected_mime" ]] || {
        fail "the desktop database of tree $tree lists other entries (< expected, > listed):"
        diff <(echo "$expected_mime") <(echo "$listing") >&2 || true
    }
done

# One icon less shows as exactly that line.
rm "$work/b/share/icons/hicolor/48x48/apps/program-7.png"
gtk-update-icon-cache --force --quiet "$work/b/share/icons/hicolor"
difference=$(diff <(bash "$lister" "$work/a/share/icons/hicolor/icon-theme.cache") \
    <(bash "$lister" "$work/b/share/icons/hicolor/icon-theme.cache") | grep '^[<>]' || true)
[[ $difference == "< 48x48/apps/program-7 4" ]] || fail "one icon less shows as: $difference"

# A cut cache is refused, not listed in part; another file is not a cache.
mkdir -p "$work/cut/share/icons/hicolor"
head -c 200 "$work/a/share/icons/hicolor/icon-theme.cache" >"$work/cut/share/icons/hicolor/icon-theme.cache"
status=0
bash "$lister" "$work/cut/share/icons/hicolor/icon-theme.cache" >/dev/null 2>&1 || status=$?
((status == 1)) || fail "a cut icon cache gave exit status $status, not 1"
status=0
bash "$lister" "$work/a/share/icons/hicolor/index.theme" >/dev/null 2>&1 || status=$?
((status == 3)) || fail "index.theme gave exit status $status, not 3 (not a cache)"

((failures == 0)) || exit 1
echo "the caches' listings hold what their trees hold, in either order"
