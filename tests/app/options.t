# Command line of the estimator: the parser's outcomes and messages, and the
# help text byte for byte.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use FundcasterRun qw(run_fundcaster private_tmpdir slurp);

my $tmp = private_tmpdir();

my $HELP = <<'TEXT';
Usage:
    Fundcaster -i <InterestRate> -v <Volatility> -m <InitialMoneyVolume> -r
    <RetentionPeriod>

Options:
        -h --help Prints out a help message.

        -i <float> --interest <float> Required argument. Use the mean
        annualized interest rate in percent specified by the argument
        <float>.

        -v <float> --volatility <float> Required argument. Use the
        volatility in percent specified by the argument <float>.

        -r <float> --retention <float> Required argument. Specifies the
        retention of the investment in years.

        -m <float> --moneyvolume <float> Required argument. Specifies the
        initial money volume of the investment in arbitrary money units.

        -a <float> --additional <float> Optional argument. If present, an
        additional amount of money is invested in the stock each year (which
        yiels the same interest in the following years as the money already
        present in the stock). Default value is zero.

        -p <float> --rounttopower <float> Optional argument. The calculated
        money volumes are rounded to the power of 10 specified by <float>.
        So the argument 3 rounds the money volume by multiples of 1000, an
        argument of 4 by multiples of 10000, and 3.70 something inbetween (
        10^(3.7) ~ 5000 ). Increase this if the resulting graph is too
        spikey. Default value is 3.

        -s <integer> --simcycles <integer> Optional argument. The number of
        simulation cycles by which the propability is concluded. Default
        value is 1000.

        -gd <filename> --gnudata <filename> Optional argument. Write data
        file of the results in the format suitable for gnuplot and other
        ploting progams (it's really only a simple ascii format). If
        <filename> is ommitted, results are printed to stdout. This is the
        standard output when no other output format is specified.

        -gm <filename> --gnuimage <filename> Optional argument. Write plot
        of the results in the image file specified by <filename>. Needs the
        versions of gnuplot and perhaps convert in your $PATH.

        -c <filename> --csv <filename> Optional argument. Write calculation
        results to the file specified by <filename> in the csv-format, which
        can be read by spreadsheet calculations.

TEXT

subtest 'help text' => sub {
    for my $args ([], ['-h', '-i', 3, '-v', 4, '-m', 10000, '-r', 10, '-gd', "$tmp/none"],
                  ['-i', 3, '-v', 4, '-m', 10000]) {
        my $r = run_fundcaster(args => $args);
        is($r->{out}, $HELP, "help for (@$args)");
        is($r->{err}, '', 'nothing on stderr');
        is($r->{status}, 1, 'status 1');
    }
    ok(!-e "$tmp/none", 'no output file after -h');
};

subtest 'help text comes from VEK_0 when set' => sub {
    my $pod = "$tmp/other.pod";
    open(my $fh, '>', $pod) or die $!;
    print $fh "=head1 SYNOPSIS\n\nOther usage\n\n=head1 OPTIONS\n\n=over 4\n\n-x Something.\n\n=cut\n";
    close $fh;
    my $r = run_fundcaster(args => ['-h'], env => { VEK_0 => $pod });
    is($r->{out}, "Usage:\n    Other usage\n\nOptions:\n        -x Something.\n\n", 'the named file is read');
    is($r->{status}, 1, 'status 1');
};

# Interest rate as echoed in the data table (undef: the help text is printed).
sub interest_echo {
    my ($out) = @_;
    return undef if $out eq $HELP;
    return $out =~ /^# Annualized Interest Rate: (.*) %$/m ? $1 : "unexpected output:\n$out";
}

my @rest = ('-v', 0, '-m', 10000, '-r', 10);
# [arguments, echoed interest rate or undef for help, stderr, env]
my @cases = (
    [['-I', 3, '--VOLATILITY', 0, '-retention', 10, '+m', 10000], '3', ''],
    [['-m', 10000, '-i', 3, '-v', 0, '-r', 10, 'extra', 'words'], '3', ''],
    [['-g', 'out.png', '-i', 3, @rest], '3', "Option g is ambiguous (gd, gm, gnudata, gnuimage)\n"],
    [['-gnu', 'x', '-i', 3, @rest], '3', "Option gnu is ambiguous (gnudata, gnuimage)\n"],
    [['-s', '2.5', '-i', 3, @rest], '3', qq{Value "2.5" invalid for option s (number expected)\n}],
    [['-i', '3,5', @rest], undef, qq{Value "3,5" invalid for option i (real number expected)\n}],
    [['--inter', '3,5', @rest], undef, qq{Value "3,5" invalid for option interest (real number expected)\n}],
    [['-i', '1_000', @rest], '1000', ''],
    [['-i', '-2', @rest], '-2', ''],
    [['-i', '+3.50', @rest], '+3.50', ''],
    [['-i', '1e1', @rest], '1e1', ''],
    [['-i=3', @rest], '3', ''],
    [['--interest=3', @rest], '3', ''],
    [['-i', 3, '-i', 4, @rest], '4', ''],
    [['-i', 3, '-i', 'x', @rest], '3', qq{Value "x" invalid for option i (real number expected)\n}],
    [['--rounttopower', 4, '-i', 3, @rest], '3', "Unknown option: rounttopower\n"],
    [['-i3', @rest], undef, "Unknown option: i3\n"],
    [['-v', '-i', 3, '-m', 10000, '-r', 10], undef, qq{Value "-i" invalid for option v (real number expected)\n}],
    [['-i', 3, @rest, '-gd'], '3', "Option gd requires an argument\n"],
    [['--interest=', '-i', 3, @rest], '3', "Option interest requires an argument\n"],
    [['-h=3', '-i', 3, @rest], '3', "Option h does not take an argument\n"],
    [['+', '-i', 3, @rest], '3', "Missing option after +\n"],
    [['-x', 'y', '-h', '-i', 3, @rest], undef, "Unknown option: x\n"],
    [['-i', 3, '--', '-v', 0, '-m', 10000, '-r', 10], undef, ''],
    [['-i', '1..2', @rest], '1..2', qr/^Argument "1\.\.2" isn't numeric in .* line \d+\.\n\z/],
    [['-inter', 3, @rest], undef, "Unknown option: inter\n", { POSIXLY_CORRECT => 1 }],
    [['+i', 3, @rest], undef, '', { POSIXLY_CORRECT => 1 }],
    [['--interest', 3, @rest], '3', '', { POSIXLY_CORRECT => 1 }],
);

for my $c (@cases) {
    my ($args, $interest, $err, $env) = @$c;
    my $r = run_fundcaster(args => $args, env => $env || {});
    my $name = join(' ', @$args) . ($env ? ' with ' . join(',', keys %$env) : '');
    subtest $name => sub {
        is(interest_echo($r->{out}), $interest, 'outcome');
        ref $err ? like($r->{err}, $err, 'stderr') : is($r->{err}, $err, 'stderr');
        is($r->{status}, defined $interest ? 0 : 1, 'status');
    };
}

subtest 'cycles are held as a number, reals as typed' => sub {
    my $r = run_fundcaster(args => ['-i', '3.50', '-v', '0', '-m', '1_0000', '-r', '10.', '-a', '0.0',
                                    '-s', '0_100', '-re', '10', '-ro', '2']);
    like($r->{out}, qr/^# Annualized Interest Rate: 3\.50 %$/m, 'interest as typed');
    like($r->{out}, qr/^# Initial Money Volume: 10000$/m, 'underscores removed');
    like($r->{out}, qr/^# Retention Period: 10 Years$/m, 'last value, completed from -re');
    like($r->{out}, qr/^# Yearly additional increase of the money volume from outside: 0\.0$/m, 'additional');
    like($r->{out}, qr/^# The propability was calculated by simulating 100 cycles\.$/m, '0_100 is 100');
    like($r->{out}, qr/^100\.0 13600$/m, '-ro is the rounding power');
};

done_testing;
