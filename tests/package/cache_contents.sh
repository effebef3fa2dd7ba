#!/usr/bin/env bash
# Prints what a cache that dpkg's triggers rebuild holds, as sorted text, so
# that two builds of it can be compared by their contents: the bytes of
# such a cache depend on the order in which its tree was read, which
# differs between two builds over the same files.
#
#   cache_contents.sh FILE
#
# FILE is read under the name it has on a system (the test passes a copy's
# path whose end is that name):
#   .../share/icons/<theme>/icon-theme.cache (gtk-update-icon-cache): one line
#       per directory of the theme ("directory NAME"), and one per icon in a
#       directory ("DIRECTORY/NAME FLAGS", FLAGS the file types found: 1 .xpm,
#       2 .svg, 4 .png, 8 an .icon file; "data" when the cache holds the
#       image itself);
#   .../share/applications/mimeinfo.cache (update-desktop-database): each
#       MIME type with its desktop entries, sorted;
#   the text files of the shared MIME database (update-mime-database:
#       globs, globs2, aliases, subclasses, types, icons, generic-icons,
#       XMLnamespaces): their lines, sorted.
# Exit status 3 for a file of another kind; 1 for a cache it cannot read.
set -euo pipefail
file=$1

case $file in
    */share/icons/*/icon-theme.cache)
        # The format of gtk-update-icon-cache: big-endian, a header (major
        # and minor version, 16 bits each; the offsets of the hash table and
        # of the directory list), the directory list (count, offsets of the
        # names), and the hash table (bucket count, each bucket the offset
        # of its first icon or 0xffffffff); an icon is the offsets of the
        # next icon in its chain, of its name and of its image list; an
        # image list is a count of images, each a directory index, flags and
        # the offset of its image data (0 for none).
        perl -e '
            use strict;
            use warnings;
            local $/;
            my $cache = <STDIN>;
            my $size = length $cache;
            sub at {
                my ($offset, $length) = @_;
                die "offset $offset + $length is past the end ($size bytes)\n"
                    if $offset + $length > $size;
                return substr($cache, $offset, $length);
            }
            sub u32 { return unpack("N", at($_[0], 4)) }
            sub text {
                my $end = index($cache, "\0", $_[0]);
                die "a name at $_[0] has no end\n" if $_[0] >= $size || $end < 0;
                return substr($cache, $_[0], $end - $_[0]);
            }
            my ($major, $minor, $hash, $list) = unpack("n n N N", at(0, 12));
            die "version $major.$minor, not 1.x\n" unless $major == 1;
            my @directories = map { text(u32($list + 4 + 4 * $_)) } 0 .. u32($list) - 1;
            my @lines = map { "directory $_" } @directories;
            my $buckets = u32($hash);
            for my $bucket (0 .. $buckets - 1) {
                my $icon = u32($hash + 4 + 4 * $bucket);
                my %visited;
                while ($icon != 0xffffffff) {
                    die "a loop in bucket $bucket\n" if $visited{$icon}++;
                    my ($next, $name, $images) = unpack("N N N", at($icon, 12));
                    for my $image (0 .. u32($images) - 1) {
                        my ($directory, $flags, $data) = unpack("n n N", at($images + 4 + 8 * $image, 8));
                        die "directory index $directory of $#directories\n" if $directory > $#directories;
                        push @lines, "$directories[$directory]/" . text($name) . " $flags" . ($data ? " data" : "");
                    }
                    $icon = $next;
                }
            }
            print map { "$_\n" } sort @lines;
        ' <"$file" || exit 1
        ;;
    */share/applications/mimeinfo.cache)
        # "[MIME Cache]", then lines "type=a.desktop;b.desktop;".
        perl -ne '
            chomp;
            next if $_ eq "" || /^\[/;
            my ($type, $entries) = split /=/, $_, 2;
            print "$type=", join(";", sort grep { $_ ne "" } split /;/, $entries // ""), "\n";
        ' "$file" | LC_ALL=C sort
        ;;
    */share/mime/globs | */share/mime/globs2 | */share/mime/aliases | */share/mime/subclasses | \
        */share/mime/types | */share/mime/icons | */share/mime/generic-icons | */share/mime/XMLnamespaces)
        LC_ALL=C sort "$file"
        ;;
    *)
        exit 3
        ;;
esac
