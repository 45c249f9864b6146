#!/usr/bin/perl
# Speed and memory of the estimator's simulation.
#   perl bench/simulation.pl [builddir]
# 1. The program end to end, simulation only (data table to /dev/null):
#    -s 10^6 and 10^7 cycles of -r 10 (9 yearly steps): wall time, peak memory.
# 2. The native core against the plain Perl reference on the same work:
#    cycles per second of each and their ratio.
use strict;
use warnings;
use FindBin;
use Time::HiRes qw(time);

my $src   = "$FindBin::Bin/..";
my $build = shift // $ENV{VEK_BUILD_DIR} // "$src/build";
unshift @INC, "$build/lib", "$src/tests/app/lib";
require Fundcaster::Simulation;
require FundcasterReference;

my @settings = qw(-i 3 -v 4 -m 10000 -r 10);
my $gnu_time = -x '/usr/bin/time' ? '/usr/bin/time' : undef;

printf "%-34s %10s %12s\n", 'program run', 'wall s', 'peak KiB';
for my $cycles (1_000_000, 10_000_000) {
    my @cmd = ($^X, "-I$build/lib", "-I$src/lib", "$src/script/Fundcaster.pl", @settings,
               '-s', $cycles, '-gd', '/dev/null');
    my ($wall, $peak);
    if ($gnu_time) {
        my $out = qx{$gnu_time -f '%e %M' @{[ map { quotemeta } @cmd ]} 2>&1 >/dev/null};
        ($wall, $peak) = $out =~ /([\d.]+) (\d+)\s*\z/ or die "time: $out";
    }
    else {
        my $t0 = time;
        system(@cmd) == 0 or die "run failed";
        ($wall, $peak) = (time - $t0, 'n/a');
    }
    printf "%-34s %10.3f %12s\n", "-s $cycles -r 10", $wall, $peak;
}

my @work = (0.03, 0.04, 10, 10000, 0, 3);
my $ref_cycles = 20_000;
my $t0 = time;
FundcasterReference::simulate(1, 3, 4, 10, 10000, 0, 3, $ref_cycles);
my $ref_rate = $ref_cycles / (time - $t0);

print "\n";
printf "%-34s %14s %10s\n", 'cycles of 9 years per second', 'cycles/s', 'x ref';
printf "%-34s %14.0f %10s\n", 'Perl reference', $ref_rate, '1';
for my $threads (1, 0) {
    my $cycles = 10_000_000;
    my $t = time;
    Fundcaster::Simulation::simulate(1, @work, $cycles, $threads);
    my $rate = $cycles / (time - $t);
    printf "%-34s %14.0f %10.0f\n", $threads ? 'native core, 1 thread' : 'native core, all cores',
        $rate, $rate / $ref_rate;
}
