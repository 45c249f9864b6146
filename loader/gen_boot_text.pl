#!/usr/bin/perl
# Writes a C++ source that holds a Perl script as one NUL-terminated text.
# Usage: gen_boot_text.pl SCRIPT OUTPUT.cpp
use strict;
use warnings;

my ($script, $out) = @ARGV;
die "usage: $0 SCRIPT OUTPUT.cpp\n" unless defined $out;
open my $in, '<:raw', $script or die "$0: cannot read $script: $!\n";
my $text = do { local $/; <$in> };
close $in;
die "$0: $script holds a NUL byte; the host carries it as one C string\n"
    if index($text, "\0") >= 0;

# Printable ASCII stays as it is (so patch fields keep their exact bytes);
# everything else becomes a three-digit octal escape, which cannot run on
# into the next character. '?' is escaped to rule out trigraphs.
sub literal_line {
    my ($line) = @_;
    $line =~ s{([\\"?]|[^\x20-\x7e])}{
        my $c = $1;
        $c eq '\\' ? '\\\\' : $c eq '"' ? '\\"' : sprintf('\\%03o', ord $c)
    }ge;
    return qq{    "$line"\n};
}

my @lines = $text =~ /([^\n]*\n|[^\n]+)/g;
my $body = join '', map { literal_line($_) } @lines;
$body = qq{    ""\n} if $body eq '';

my $tmp = "$out.tmp";
open my $fh, '>:raw', $tmp or die "$0: cannot write $tmp: $!\n";
print {$fh} "// Generated from $script at build time; do not edit.\n",
    "extern const char vek_boot_script[];\n",
    "const char vek_boot_script[] =\n", $body, "    ;\n";
close $fh or die "$0: cannot write $tmp: $!\n";
rename $tmp, $out or die "$0: cannot rename $tmp: $!\n";
