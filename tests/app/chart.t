# The chart: gnuplot's command file line by line (through a stand-in gnuplot
# that keeps a copy), the conversion rules, the failure table, and real
# charts drawn by gnuplot and ImageMagick.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use FundcasterRun qw(run_fundcaster private_tmpdir slurp);

my $tmp = private_tmpdir();
my @settings = ('-i', 3, '-v', 4, '-m', 10000, '-r', 10);

# Stand-ins: gnuplot copies its command file and data file and writes a
# small PostScript file at the "set output" path; convert logs its arguments
# and copies its input. FAKE_*_SAYS makes either print something.
my $fake = "$tmp/fake";
mkdir $fake or die $!;
write_tool("$fake/gnuplot", <<'PERL');
my ($script) = @ARGV;
open(my $in, '<', $script) or die "gnuplot stand-in: $script: $!";
my @lines = <$in>;
if (my $copy = $ENV{FAKE_GNUPLOT_COPY}) {
    open(my $out, '>', $copy) or die $!; print $out @lines; close $out;
    my ($data) = join('', @lines) =~ /^plot '([^']*)'/m;
    open(my $d, '<', $data) or die $!; open(my $dc, '>', "$copy.data") or die $!;
    print {$dc} <$d>; close $dc;
}
for (@lines) {
    next unless /^set output "((?:[^"\\]|\\.)*)"$/;
    (my $path = $1) =~ s/\\(.)/$1/g;
    open(my $ps, '>', $path) or die $!; print $ps "%!PS-Adobe-3.0 stand-in\n"; close $ps;
}
print $ENV{FAKE_GNUPLOT_SAYS} if defined $ENV{FAKE_GNUPLOT_SAYS};
PERL
write_tool("$fake/convert", <<'PERL');
if (my $log = $ENV{FAKE_CONVERT_LOG}) {
    open(my $l, '>>', $log) or die $!; print $l join('|', @ARGV), "\n"; close $l;
}
if (defined $ENV{FAKE_CONVERT_SAYS}) { print STDERR $ENV{FAKE_CONVERT_SAYS}; exit 1 }
exit 0 if $ENV{FAKE_CONVERT_SILENT};
open(my $in, '<', $ARGV[2]) or die $!; open(my $out, '>', $ARGV[3]) or die $!;
print $out "converted\n", <$in>;
PERL

sub write_tool {
    my ($path, $body) = @_;
    open(my $fh, '>', $path) or die $!;
    print $fh "#!$^X\nuse strict; use warnings;\n$body";
    close $fh;
    chmod 0755, $path or die $!;
}

my $n = 0;
# Runs in a fresh directory with the stand-ins first on PATH.
sub run_fake {
    my (%o) = @_;
    my $dir = "$tmp/run" . ++$n;
    mkdir $dir or die $!;
    my $r = run_fundcaster(
        args => $o{args}, cwd => $dir,
        env => { PATH => "$fake:$ENV{PATH}", FAKE_GNUPLOT_COPY => "$dir/plot.copy",
                 FAKE_CONVERT_LOG => "$dir/convert.log", %{ $o{env} || {} } });
    $r->{dir} = $dir;
    $r->{plot} = slurp("$dir/plot.copy");
    $r->{data} = slurp("$dir/plot.copy.data");
    $r->{convert} = slurp("$dir/convert.log");
    return $r;
}

sub leftovers { opendir(my $d, $ENV{TMPDIR}) or die $!; grep { !/^\.\.?$/ } readdir $d }

subtest 'command file, line by line' => sub {
    my $r = run_fake(args => [@settings, '-gm', 'chart.png']);
    is($r->{status}, 0, 'status 0');
    is($r->{out}, '', 'no data table on the standard output');
    my @lines = split /\n/, $r->{plot}, -1;
    is(pop @lines, '', 'last line ended');
    is(scalar @lines, 9, 'nine lines');
    my $label = join '\n', 'Annualized Interest Rate: 3 % ', 'Volatility: 4 % ',
        'Retention Period: 10 Years ', 'Initial Money Volume: 10000 ',
        'Yearly additional increase of the money volume from outside: 0 ', '',
        'The propability was calculated by simulation 1000 cycles';
    my @expected = (
        qq{set label "$label" at graph 0.03, graph 0.97},
        'set object rect from screen 0, screen 0 to screen 1, screen 1 fillcolor rgb "white" behind',
        'set output "chart.png"',
        'set xlabel "Money volume" noenhanced',
        'set terminal postscript enhanced color',
        'set ylabel "Propablity in %" noenhanced',
        'set title "Propablity of money volumes after investment period" noenhanced',
        '',
    );
    is($lines[$_], $expected[$_], 'line ' . ($_ + 1)) for 0 .. 7;
    like($lines[8], qr{^plot '\Q$ENV{TMPDIR}\E/[A-Za-z0-9_]{10}/data' title "" with linespoints\z}, 'line 9');
    like($r->{convert}, qr{^-rotate\|90\|\Q$ENV{TMPDIR}\E/([A-Za-z0-9_]{10})/plot\.tmp\|\Q$ENV{TMPDIR}\E/\1/plot\.tmp\.png\n\z},
         'convert turns the moved PostScript by 90 degrees, beside the command file');
    is(slurp("$r->{dir}/chart.png"), "converted\n%!PS-Adobe-3.0 stand-in\n", 'result moved to the path');
    is_deeply([leftovers()], [], 'temporary directories removed');
};

subtest 'plot data file' => sub {
    my $r = run_fake(args => ['-i', 3, '-v', 0, '-m', 10000, '-r', 10, '-p', 3.7, '-gm', 'c.ps']);
    is($r->{data}, "15035.6170088182 100\n", 'number texts, one line per result');
    $r = run_fake(args => [@settings, '-gm', 'c.ps', '-s', 0]);
    is($r->{data}, '', 'empty without cycles');
};

subtest 'terminal and conversion follow the extension' => sub {
    # path => terminal, extension passed to convert (undef: no conversion)
    my @cases = (
        ['chart.ps',     'postscript enhanced color',     undef],
        ['chart.eps',    'postscript enhanced color eps', undef],
        ['x.eps.',       'postscript enhanced color eps', undef],
        ['chart.EPS',    'postscript enhanced color',     'EPS'],
        ['chart',        'postscript enhanced color',     'chart'],
        ['a.b.png..',    'postscript enhanced color',     'png'],
        ['1',            'postscript enhanced color',     '1'],
    );
    for my $c (@cases) {
        my ($path, $terminal, $ext) = @$c;
        my $r = run_fake(args => [@settings, '-gm', $path]);
        is($r->{status}, 0, "$path: status 0");
        is((split /\n/, $r->{plot})[4], "set terminal $terminal", "$path: terminal");
        if (defined $ext) {
            like($r->{convert}, qr{\|[^|]*/plot\.tmp\.\Q$ext\E\n\z}, "$path: converted to $ext");
            like(slurp("$r->{dir}/$path"), qr/^converted\n/, "$path: converted file in place");
        }
        else {
            is($r->{convert}, undef, "$path: no conversion");
            is(slurp("$r->{dir}/$path"), "%!PS-Adobe-3.0 stand-in\n", "$path: PostScript in place");
        }
    }
};

subtest 'output path is escaped, a line end is refused' => sub {
    my $r = run_fake(args => [@settings, '-gm', 'q"uo\\te.ps']);
    is((split /\n/, $r->{plot})[2], 'set output "q\\"uo\\\\te.ps"', 'quote and backslash escaped');
    ok(-e "$r->{dir}/q\"uo\\te.ps", 'gnuplot reads the path unchanged');

    for my $path ("a\nb.png", "a.png\nset output 'x'", "a\rb.ps") {
        $r = run_fake(args => [@settings, '-gm', $path, '-c', 'out.csv']);
        isnt($r->{status}, 0, 'failure status');
        like($r->{err}, qr/^Chart file name must not contain a line end\n\z/, 'clear message');
        is($r->{plot}, undef, 'gnuplot never ran');
        ok(!-e "$r->{dir}/out.csv", 'the run ended before the CSV report');
    }
};

subtest 'gnuplot and convert diagnostics' => sub {
    # what the stand-in says => message, whether the run goes on
    my @gnuplot = (
        [qq{\n"/tmp/x/plot", line 9: warning: Skipping data file with no valid points\n},
         "warning: Skipping data file with no valid points\n", 0],
        [qq{"/tmp/x/plot" line 3: unknown or ambiguous terminal type\n},
         "unknown or ambiguous terminal type\n", 0],
        ["some chatter\n", "some chatter\n\n", 1],
    );
    for my $c (@gnuplot) {
        my $r = run_fake(args => [@settings, '-gm', 'c.png', '-c', 'out.csv'],
                         env => { FAKE_GNUPLOT_SAYS => $c->[0] });
        is($r->{err}, $c->[1], "gnuplot message for: $c->[0]");
        is(!!-e "$r->{dir}/out.csv", !!$c->[2], $c->[2] ? 'the run goes on' : 'the run ends');
        $c->[2] ? is($r->{status}, 0, 'status 0') : isnt($r->{status}, 0, 'failure status');
    }
    my @convert = (
        ["convert: unable to open module file `/usr/lib/x/png.la': No such file\n",
         "Unsupported image format (png)\n"],
        ["convert: improper image header `plot.tmp' @ error/png.c/1.\nconvert: no images defined\n",
         "improper image header `plot.tmp' \@ error/png.c/1. Perhaps the image format is not supported\n"],
        ["Segmentation fault\n", "Segmentation fault\n\n"],
    );
    for my $c (@convert) {
        my $r = run_fake(args => [@settings, '-gm', 'c.png', '-c', 'out.csv'],
                         env => { FAKE_CONVERT_SAYS => $c->[0] });
        is($r->{err}, $c->[1], "convert message for: $c->[0]");
        isnt($r->{status}, 0, 'failure status');
        ok(!-e "$r->{dir}/c.png" && !-e "$r->{dir}/out.csv", 'no image, no CSV report');
    }
    my $r = run_fake(args => [@settings, '-gm', 'c.png', '-c', 'out.csv'], env => { FAKE_CONVERT_SILENT => 1 });
    is($r->{err}, "Could not write c.png: No such file or directory\n", 'a silent convert without a result fails');
    isnt($r->{status}, 0, 'failure status');
    ok(!-e "$r->{dir}/out.csv", 'no CSV report');
};

subtest 'gnuplot missing from PATH' => sub {
    my $empty = "$tmp/empty";
    mkdir $empty or die $!;
    my $dir = "$tmp/nognuplot";
    mkdir $dir or die $!;
    my $r = run_fundcaster(args => [@settings, '-gm', 'c.png', '-c', 'out.csv'], cwd => $dir,
                           env => { PATH => $empty });
    is($r->{status}, 0, 'status 0');
    like($r->{err}, qr/gnuplot/, 'a warning names gnuplot');
    ok(!-e "$dir/c.png", 'no image');
    like(slurp("$dir/out.csv"), qr/\A"Propablity of money volumes after investment period",\r\n/,
         'the CSV report is still written');
};

subtest 'real charts' => sub {
    for my $tool (qw(gnuplot convert)) {
        plan skip_all => "$tool not installed" unless grep { -x "$_/$tool" } split /:/, $ENV{PATH};
    }
    my $dir = "$tmp/real";
    mkdir $dir or die $!;
    my %first;
    for my $path ('chart.ps', 'chart.eps', 'chart.png', 'chart.EPS', 'q"uo\\te.ps') {
        my $r = run_fundcaster(args => [@settings, '-gm', $path], cwd => $dir);
        is($r->{status}, 0, "$path: status 0") or diag $r->{err};
        is($r->{err}, '', "$path: quiet");
        $first{$path} = substr(slurp("$dir/$path") // '', 0, 64);
    }
    like($first{'chart.ps'}, qr/\A%!PS-Adobe-\S+\n/, 'chart.ps is PostScript');
    unlike($first{'chart.ps'}, qr/\A[^\n]*EPSF/, '... not encapsulated');
    like($first{'chart.eps'}, qr/\A%!PS-Adobe-\S+ EPSF/, 'chart.eps is encapsulated PostScript');
    like($first{'chart.EPS'}, qr/\A%!PS-Adobe-\S+ EPSF/, 'chart.EPS converted to EPS');
    like($first{'q"uo\\te.ps'}, qr/\A%!PS-Adobe/, 'escaped path written by gnuplot');
    my $png = slurp("$dir/chart.png");
    is(substr($png, 0, 8), "\x89PNG\r\n\x1a\n", 'chart.png is a PNG');
    my ($width, $height) = unpack('NN', substr($png, 16, 8));
    cmp_ok($width, '>', $height, "landscape after the turn ($width x $height)");

    my $r = run_fundcaster(args => [@settings, '-s', 0, '-gm', 'empty.png', '-c', 'e.csv'], cwd => $dir);
    is($r->{err}, "warning: Skipping data file with no valid points\n", 'no cycles: gnuplot warning ends the run');
    ok(!-e "$dir/e.csv", 'no CSV report after it');
    is_deeply([leftovers()], [], 'temporary directories removed, also after a failure');
};

done_testing;
