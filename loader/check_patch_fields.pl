#!/usr/bin/perl
# Fails (and removes the file, so the next build redoes it) unless FILE
# holds exactly COUNT unfilled clean patch fields and no other text that
# a writer would take for one.
# Usage: check_patch_fields.pl FILE COUNT
use strict;
use warnings;

my ($file, $want) = @ARGV;
die "usage: $0 FILE COUNT\n" unless defined $want;
open my $fh, '<:raw', $file or die "$0: cannot read $file: $!\n";
my $data = do { local $/; <$fh> };
close $fh;

my $prefix = '__ENV_VEK_' . 'CLEAN__';
my ($fields, $other) = (0, 0);
while ($data =~ /\Q$prefix\E( *)/g) {
    next unless length $1;    # a bare prefix is no field
    if (length $1 == 15) { $fields++ } else { $other++ }
}
exit 0 if $fields == $want && !$other;
unlink $file;
die "$0: $file holds $fields clean patch fields (want $want)"
    . ($other ? " and $other of another width" : '') . "; removed\n";
