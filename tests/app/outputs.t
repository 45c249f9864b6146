# Data table and CSV report: content byte for byte, where they go, and how
# failures to open or write them end the run.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use FundcasterRun qw(run_fundcaster private_tmpdir slurp);

my $tmp = private_tmpdir();
my @settings = ('-i', 3, '-v', 0, '-m', 10000, '-r', 10);

sub table {
    my ($cycles, @rows) = @_;
    return join '', map { "$_\n" }
        '# Propability of a resultig money volume with the following input data:',
        '# Annualized Interest Rate: 3 %',
        '# Volatility: 0 %',
        '# Retention Period: 10 Years',
        '# Initial Money Volume: 10000',
        '# Yearly additional increase of the money volume from outside: 0',
        '#',
        "# The propability was calculated by simulating $cycles cycles.",
        '#',
        '# Columns:',
        '# Propability MoneyVolume',
        @rows;
}

sub csv {
    my ($cycles, @rows) = @_;
    return join '', map { "$_\r\n" }
        '"Propablity of money volumes after investment period",',
        ',',
        '"Annualized Interest Rate in [%]:",3',
        '"Volatility in [%]:",0',
        '"Retention Period in [Years]:",10',
        '"Initial Money Volume [MoneyUnits]:",10000',
        '"Yearly additional increase of the money volume from outside [MoneyUnits]:",0',
        qq{"Number of simulation cycles for resulting graph:",$cycles},
        ',',
        'Propability,MoneyVolume',
        @rows;
}

subtest 'contents on the standard output' => sub {
    my @cases = (
        [[], table(1000, '100.0 13000')],
        [['-c', 1], csv(1000, '100.0,13000')],
        [['-gd', 1, '-c', 1], table(1000, '100.0 13000') . csv(1000, '100.0,13000')],
        [['-s', 0, '-gd', 1, '-c', 1], table(0) . csv(0)],
        [['-gd'], table(1000, '100.0 13000'), "Option gd requires an argument\n"],
    );
    for my $c (@cases) {
        my $r = run_fundcaster(args => [@settings, @{ $c->[0] }]);
        is($r->{out}, $c->[1], "output of (@{$c->[0]})");
        is($r->{err}, $c->[2] // '', 'stderr');
        is($r->{status}, 0, 'status 0');
    }
};

subtest 'destinations that mean the standard output' => sub {
    my $dir = "$tmp/dest";
    mkdir $dir or die $!;
    for my $d ('1', '01', '1.', '1.0', '+1', '1e0', ' 1', '1 ', '.1e1') {
        my $r = run_fundcaster(args => [@settings, '-gd', $d], cwd => $dir);
        is($r->{out}, table(1000, '100.0 13000'), "'$d' is the standard output");
    }
    for my $d ('1x', 'one', '2', '-1') {
        my $r = run_fundcaster(args => [@settings, '-gd', $d], cwd => $dir);
        is($r->{out}, '', "'$d' is a file name");
        is(slurp("$dir/$d"), table(1000, '100.0 13000'), "file '$d' holds the table");
    }
};

subtest 'files are created or emptied' => sub {
    my $csv = "$tmp/report.csv";
    open(my $fh, '>', $csv) or die $!;
    print $fh 'x' x 5000;
    close $fh;
    my $r = run_fundcaster(args => [@settings, '-c', $csv, '-gd', "$tmp/table"]);
    is($r->{status}, 0, 'status 0');
    is($r->{out}, '', 'nothing on the standard output');
    is(slurp($csv), csv(1000, '100.0,13000'), 'old content replaced by the report');
    is(slurp("$tmp/table"), table(1000, '100.0 13000'), 'table written');

    my $dir = "$tmp/swap";
    mkdir $dir or die $!;
    $r = run_fundcaster(args => [@settings, '-gd', '-c', 'out.csv'], cwd => $dir);
    is(slurp("$dir/-c"), table(1000, '100.0 13000'), '-gd takes "-c" as its file');
    ok(!-e "$dir/out.csv", 'out.csv is a left-over argument');
};

subtest 'a file that cannot be opened ends the run' => sub {
    my $missing = "$tmp/no/such/dir";
    my @cases = (
        [['-gd', "$missing/t", '-c', "$tmp/never.csv"],
         "Could not open $missing/t: No such file or directory at script/Fundcaster.pl line 85.\n", ''],
        [['-gd', 1, '-c', "$missing/c"],
         "Could not open $missing/c: No such file or directory at script/Fundcaster.pl line 148.\n",
         table(1000, '100.0 13000')],
        [['-gd', ''], "Could not open : No such file or directory at script/Fundcaster.pl line 85.\n", ''],
    );
    for my $c (@cases) {
        my $r = run_fundcaster(args => [@settings, @{ $c->[0] }]);
        is($r->{err}, $c->[1], 'message');
        is($r->{out}, $c->[2], 'outputs before it remain');
        isnt($r->{status}, 0, 'failure status');
    }
    ok(!-e "$tmp/never.csv", 'later outputs are not produced');
};

subtest 'a report that cannot be written in full fails' => sub {
    plan skip_all => '/dev/full is missing' unless -c '/dev/full';
    for my $option ('-gd', '-c') {
        my $r = run_fundcaster(args => [@settings, $option, '/dev/full']);
        is($r->{err}, "Could not write /dev/full: No space left on device\n", "$option /dev/full");
        isnt($r->{status}, 0, 'failure status');
    }
    my $r = run_fundcaster(args => [@settings, '-c', 1], stdout => '/dev/full');
    is($r->{err}, "Could not write standard output: No space left on device\n", 'full standard output');
    isnt($r->{status}, 0, 'failure status');
};

done_testing;
