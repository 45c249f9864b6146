# Executables with a damaged bundle: each ends with a clear message or the
# plain-loader fallback and an exit status; none crashes or hangs.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use BootTest;

need_build('vekl', 'vek');
my $vekl = build_file('vekl');
my $src  = source_dir();
my $dir  = fresh_dir();

make_vek("$dir/app.vek", script => "print qq{app ran\\n};\n");
my $r = run([$vekl, '-B', '-q', "-O$dir/good", 'app.vek'], dir => $dir);
is $r->{status}, 0, 'packed' or diag $r->{err};
spew("$dir/script.pl", "print qq{script ran\\n};\n");

my $good = read_bundle("$dir/good");
my $data = $good->{data};
my $size = length $data;
my $first = $good->{records}[0];

sub with_u32 {
    my ($at, $value) = @_;
    my $d = $data;
    substr($d, $at, 4) = pack 'N', $value;
    return $d;
}

my $eocd = rindex($data, "PK\005\006");
my @cases = (
    # name, bytes, extra arguments, expected status, stdout, stderr pattern
    ['no magic', substr($data, 0, -1) . 'X', ["-I$src/lib", 'script.pl'],
     0, "script ran\n", qr/\A\z/],
    ['bytes after the magic', "$data\0\0", ["-I$src/lib", 'script.pl'],
     0, "script ran\n", qr/\A\z/],
    ['offset past the start', with_u32($size - 12, $size + 100), [],
     255, '', qr{^Can't locate VEK/Heavy\.pm in \@INC}],
    ['offset at neither FILE nor zip', with_u32($size - 12, $good->{offset} + 7), [],
     255, '', qr{^Can't locate VEK/Heavy\.pm in \@INC}],
    ['record name past the end', with_u32($first->{at} + 4, 0xFFFFFFF0), [],
     255, '', qr{: corrupt bundle: record name at offset $first->{at} runs past the end of the file\n\z}],
    ['record content past the end',
     with_u32($first->{at} + 8 + length($first->{name}), $good->{offset}), [],
     255, '', qr{: corrupt bundle: record "\Q$first->{name}\E" at offset $first->{at} runs past the end of the file\n\z}],
    ['corrupt zip', do { my $d = $data; substr($d, $eocd, 4) = 'XXXX'; $d }, [],
     255, '', qr{^Cannot read the zip of \S*/bad: format error: can't find EOCD signature at }],
);

for my $c (@cases) {
    my ($name, $bytes, $args, $status, $out, $err) = @$c;
    my $exe = "$dir/bad";
    unlink $exe;
    spew($exe, $bytes);
    chmod 0755, $exe;
    my $r = run([$exe, @$args], dir => $dir, timeout => 60);
    ok !$r->{timeout} && !$r->{signal}, "$name: ends by itself";
    is $r->{status}, $status, "$name: status";
    is $r->{out}, $out, "$name: output";
    like $r->{err}, $err, "$name: message";
}

done_testing;
