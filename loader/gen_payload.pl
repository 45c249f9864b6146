#!/usr/bin/perl
# Writes the launcher's payload table: the carried files as chunks of
# 30000 bytes included straight from the files by the assembler, laid
# back to back so each file's bytes stay contiguous in the launcher: a
# writer that fills patch fields must find the host's field in one piece.
# Usage: gen_payload.pl OUTPUT.cpp NAME=FILE...   (NAME "-" is the host)
use strict;
use warnings;

use constant CHUNK => 30000;

my ($out, @entries) = @ARGV;
die "usage: $0 OUTPUT.cpp NAME=FILE...\n" unless defined $out && @entries;

sub c_string {
    my ($s) = @_;
    $s =~ s{([\\"])}{\\$1}g;
    $s =~ s{([^\x20-\x7e])}{sprintf '\\%03o', ord $1}ge;
    return qq{"$s"};
}

# One line of assembler as a C++ string literal.
sub asm_line { return '    ' . c_string("$_[0]\n") . "\n" }

my ($asm, $tables, @rows) = ('', '');
for my $i (0 .. $#entries) {
    my ($name, $file) = $entries[$i] =~ /\A([^=]+)=(.+)\z/s
        or die "$0: bad entry $entries[$i]\n";
    my $size = -s $file;
    die "$0: cannot read $file\n" unless defined $size && -f _;
    my $label = "vek_payload_data_$i";
    (my $asm_path = $file) =~ s{([\\"])}{\\$1}g;
    $asm .= asm_line("\t.globl $label") . asm_line("$label:");
    my @chunks;
    for (my $off = 0; $off < $size; $off += CHUNK) {
        my $len = $size - $off < CHUNK ? $size - $off : CHUNK;
        $asm .= asm_line(qq{\t.incbin "$asm_path", $off, $len});
        push @chunks, "    {$len, $label + $off},\n";
    }
    $tables .= qq{extern "C" const unsigned char ${label}[];\n}
        . "static const struct vek_chunk chunks_$i\[] = {\n"
        . join('', @chunks) . "    {0, 0},\n};\n";
    push @rows, sprintf "    {%s, %dLL, chunks_$i},\n",
        $name eq '-' ? '0' : c_string($name), $size;
}

my $tmp = "$out.tmp";
open my $fh, '>', $tmp or die "$0: cannot write $tmp: $!\n";
print {$fh} "// Generated at build time; do not edit.\n",
    "#include \"payload.h\"\n\n",
    "asm(\n", asm_line("\t.pushsection .rodata.vek_payload,\"a\",\@progbits"),
    $asm, asm_line("\t.popsection"), ");\n\n",
    $tables,
    "\nconst struct vek_payload_entry vek_payload[] = {\n", @rows, "};\n",
    "const int vek_payload_count = ", scalar(@rows), ";\n";
close $fh or die "$0: cannot write $tmp: $!\n";
rename $tmp, $out or die "$0: cannot rename $tmp: $!\n";
