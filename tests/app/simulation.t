# The native simulation core against the plain Perl reference, and the
# results that do not depend on the seed.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use FundcasterRun qw(build_dir);
use lib build_dir() . '/lib';
use FundcasterReference;
use Fundcaster::Simulation;

sub exact { join ' ', map { sprintf '%.17g', $_ } @{ $_[0] } }

sub core {
    my ($seed, $i, $v, $r, $m, $a, $p, $s, $threads) = @_;
    return Fundcaster::Simulation::simulate($seed, $i / 100, abs($v / 100), $r, $m, $a, $p, $s,
                                            $threads || 0);
}

subtest 'every deviate equals the generator module' => sub {
    for my $setting ([0.03, 0.04], [-0.02, 0.25]) {
        my @bad = grep {
            Fundcaster::Simulation::deviate($_, @$setting)
              != FundcasterReference::deviate($_, @$setting)
        } 0 .. 32767;
        is("@bad", '', "mean $setting->[0], sd $setting->[1]");
    }
    # A draw of 0 is half a step: about -4.17 sd, not the -34 sd of 1e-254.
    my $z0 = Fundcaster::Simulation::deviate(0, 0, 1);
    cmp_ok($z0, '<', Fundcaster::Simulation::deviate(1, 0, 1), 'draw 0 lies below draw 1');
    cmp_ok($z0, '>', -4.2, 'draw 0 stays near the other tail values');
};

subtest 'same distribution as the reference' => sub {
    # seed, interest, volatility, retention, money, additional, power, cycles
    my @cases = (
        [1,          3,   4,    10,   10000, 0,    3,   3000],
        [1700000000, 3,   4,    10,   10000, 0,    3,   3000],
        [42,         7,   25,   5.5,  2500,  100,  2,   2000],
        [99,         -2,  15,   20,   1000,  50,   3.7, 1500],
        [5,          3,   -4,   10,   10000, 0,    0,   1000],
        [123456,     1,   30,   3,    -5000, 0,    -2,  1000],
        [7,          3,   4,    1,    10000, 0,    3,   100],
        [8,          3,   4,    0,    12345, 0,    1,   100],
        [2**32 - 1,  10,  50,   8,    100,   1000, 1,   2000],
        [11,         0,   80,   3,    300,   0,    3,   1000],    # ends on both sides of 0
    );
    for my $c (@cases) {
        my ($rv, $rp) = FundcasterReference::simulate(@$c);
        for my $threads (1, 3) {
            my ($cv, $cp) = core(@$c, $threads);
            is_deeply($cv, $rv, "volumes of (@$c), $threads thread(s)");
            is(exact($cp), exact($rp), "percentages of (@$c), $threads thread(s)");
        }
    }
};

subtest 'a zero draw no longer wrecks a path' => sub {
    # Choose the seed whose first draw is k = 0: state*214013 + 2531011 = 0.
    my $seed = do {
        use integer;        # wrapping 64-bit arithmetic
        my $inverse = 1;    # of 214013 modulo 2^32, by Newton's iteration
        $inverse = ($inverse * (2 - 214013 * $inverse)) & 0xFFFFFFFF for 1 .. 5;
        ((0 - 2531011) * $inverse) & 0xFFFFFFFF;
    };
    is(((($seed * 214013 + 2531011) & 0xFFFFFFFF) >> 16) & 0x7FFF, 0, 'seed gives k = 0 first');
    my ($v, $p) = core($seed, 3, 4, 2, 10000, 0, 3, 1);
    is_deeply([$v, $p], [['9000'], [100]], 'one step of -4.17 sd: 10000 -> 9000');
    my ($rv) = FundcasterReference::simulate($seed, 3, 4, 2, 10000, 0, 3, 1);
    is_deeply($v, $rv, 'and the reference agrees');
};

subtest 'zero volatility does not depend on the seed' => sub {
    # interest, retention, money, additional, power, cycles => volumes
    my @cases = (
        [[3, 10,   10000, 0,    3,   1000], ['13000']],
        [[3, 10.5, 10000, 0,    3,   1000], ['13000']],
        [[3, 10,   10000, 1000, 3,   1000], ['24000']],
        [[3, 1,    10000, 0,    3,   1000], ['10000']],
        [[3, 10,   10000, 0,    3.7, 1000], ['15035.6170088182']],
        [[0, 1,    2500,  0,    3,   1000], ['3000']],
        [[0, 1,    -2500, 0,    3,   1000], ['-3000']],
        [[0, 1,    2500,  0,    -2,  1000], ['2500']],
        [[0, 1,    -100,  0,    3,   1000], ['0']],     # rounds to -0: still "0"
        [[3, 10,   10000, 0,    3,   0],    []],
        [[3, 10,   10000, 0,    3,   -5],   []],
    );
    for my $c (@cases) {
        my ($i, $r, $m, $a, $p, $s) = @{ $c->[0] };
        for my $seed (1, 31337) {
            my ($v, $pct) = core($seed, $i, 0, $r, $m, $a, $p, $s);
            is_deeply($v, $c->[1], "volumes of (@{$c->[0]}), seed $seed");
            is_deeply($pct, [map { 100 } @{ $c->[1] }], 'all at 100 %');
        }
    }
};

subtest 'yearly steps follow the retention period' => sub {
    my %steps = (10 => 9, 10.5 => 10, 1 => 0, 1.0001 => 1, 0 => 0, -3 => 0, 2 => 1);
    is(Fundcaster::Simulation::step_count($_), $steps{$_}, "retention $_") for sort keys %steps;
};

subtest 'shares are count / cycles * 100' => sub {
    my ($v, $p) = core(3, 3, 4, 10, 10000, 0, 3, 1000);
    my ($rv, $rp) = FundcasterReference::simulate(3, 3, 4, 10, 10000, 0, 3, 1000);
    is(exact($p), exact($rp), 'percentages as the reference computes them');
    ok((grep { $_ == 0.7000000000000001 } @$p), '7 of 1000 paths give 0.7000000000000001')
      or diag exact($p);
};

subtest 'the volatility sign and the thread count change nothing' => sub {
    my @a = core(77, 3, 4, 10, 10000, 0, 3, 50000);
    my @b = Fundcaster::Simulation::simulate(77, 0.03, -0.04, 10, 10000, 0, 3, 50000);
    is_deeply(\@b, \@a, '-v -4 equals -v 4');
    my @one = core(77, 3, 4, 10, 10000, 0, 2, 400000, 1);
    for my $threads (0, 2, 7) {
        is_deeply([core(77, 3, 4, 10, 10000, 0, 2, 400000, $threads)], \@one, "$threads threads");
    }
};

done_testing;
