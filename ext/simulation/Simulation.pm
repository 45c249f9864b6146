package Fundcaster::Simulation;
# Monte Carlo core of the estimator (native).
use strict;
use warnings;

our $VERSION = '1.00';

require XSLoader;
XSLoader::load('Fundcaster::Simulation', $VERSION);

1;

__END__

=head1 NAME

Fundcaster::Simulation - simulated end volumes of an investment

=head1 SYNOPSIS

  my ($volumes, $percentages) = Fundcaster::Simulation::simulate(
      $seed, $mean, $sd, $retention, $initial, $yearly, $power, $cycles);

=head1 FUNCTIONS

=over 4

=item simulate(SEED, MEAN, SD, RETENTION, INITIAL, YEARLY, POWER, CYCLES [, THREADS])

Seeds the 15-bit generator with SEED and simulates CYCLES paths of yearly
returns with mean MEAN and standard deviation SD (fractions). Each year first
adds YEARLY, then grows by the year's return; end volumes are rounded to
multiples of 10**POWER. Returns two array references: the distinct end
volumes as number texts in ascending order, and their shares in percent.
THREADS (0: as many as the machine has) only changes the speed.

=item deviate(K, MEAN, SD)

The return that draw K (0 to 32767) of the generator gives.

=item step_count(RETENTION)

The number of yearly steps of each path.

=back

=cut
