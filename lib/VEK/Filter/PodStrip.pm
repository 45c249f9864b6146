package VEK::Filter::PodStrip;
# Removes POD from a Perl text while keeping every code line on its original
# line number, so messages and __LINE__ still point at the source file.
use strict;
use warnings;
require VEK::Filter;
our @ISA = (q{VEK::Filter});

our $VERSION = '1.000';

my $POD_START = qr/^=(?:head\d|pod|begin|item|over|for|back|end)/;

sub filter {
    my ($self, $ref, $filename) = @_;
    my $text = $$ref;

    # Data after __DATA__ is read by the program: keep it byte for byte.
    my $data = '';
    if ($text =~ /^__DATA__\r?$/m) {
        $data = substr($text, $-[0]);
        substr($text, $-[0]) = '';
    }

    my @out;
    my $in_pod = 0;
    my $line = 0;
    for my $l (split /^/, $text) {
        $line++;
        if ($in_pod) {
            if ($l =~ /^=cut\b/) {
                $in_pod = 0;
                push @out, '#line ' . ($line + 1) . "\n";
            }
            next;
        }
        if ($l =~ $POD_START) {
            $in_pod = 1;
            next;
        }
        if ($l =~ /^=encoding\b/) {
            push @out, ($l =~ /(\r?\n)\z/ ? $1 : '');
            next;
        }
        push @out, $l;
    }
    # A block that runs to the end of the text still leaves its directive.
    push @out, '#line ' . ($line + 1) . "\n" if $in_pod;

    if (defined $filename && length $filename) {
        my $directive = qq{#line %d "$filename"\n};
        if (@out && $out[0] =~ /^#!/) {
            my $shebang = shift @out;
            $shebang .= "\n" unless $shebang =~ /\n\z/;
            unshift @out, $shebang, sprintf($directive, 2);
        }
        else {
            unshift @out, sprintf($directive, 1);
        }
    }
    $$ref = join('', @out) . $data;
    return 1;
}

1;
