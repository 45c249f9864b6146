package FundcasterReference;
# The estimator's simulation written plainly in Perl with the normal
# generator and rounding modules, the 15-bit generator standing in for rand.
# The native core must give exactly what this gives.
use strict;
use warnings;

my $State = 0;

BEGIN {
    # Installed before the generator module is compiled, so its rand and
    # srand calls land here. A draw of 0 yields half a step.
    no warnings 'once';
    *CORE::GLOBAL::srand = sub { $State = $_[0] & 0xFFFFFFFF; return $State };
    *CORE::GLOBAL::rand = sub {
        $State = ($State * 214013 + 2531011) & 0xFFFFFFFF;
        my $k = ($State >> 16) & 0x7FFF;
        return $k ? $k / 32768 : 1 / 65536;
    };
}

use Math::Random::OO::Normal;
use Math::Round qw(round);

# simulate(seed, interest, volatility, retention, initial, yearly, power, cycles)
# with settings in the units of the command line; returns (\@volumes, \@percentages).
sub simulate {
    my ($Seed, $InterestRate, $AssetVolatility, $RetentionPeriod, $InitialMoneyVolume,
        $YearlyIncreaseMoneyVolume, $RoundToMagnitudePower, $SimulationCycles) = @_;
    my $NormalDistribution = Math::Random::OO::Normal->new($InterestRate / 100, $AssetVolatility / 100);
    $NormalDistribution->seed($Seed);
    my %MoneyVolumeOccurance;
    for (my $Cycle = 0; $Cycle < $SimulationCycles; $Cycle++) {
        my $InvestedMoneyVolume = $InitialMoneyVolume;
        for (my $i = 1; $i < $RetentionPeriod; $i++) {
            my $InterestRateThisYear = $NormalDistribution->next();
            $InvestedMoneyVolume = $InvestedMoneyVolume + $YearlyIncreaseMoneyVolume;
            $InvestedMoneyVolume = $InvestedMoneyVolume * (1 + $InterestRateThisYear);
        }
        my $End = round($InvestedMoneyVolume / 10**$RoundToMagnitudePower) * 10**$RoundToMagnitudePower;
        $MoneyVolumeOccurance{$End}++;
    }
    my @Volumes = sort { $a <=> $b || $a cmp $b } keys %MoneyVolumeOccurance;
    my @Percentages = map { $MoneyVolumeOccurance{$_} / $SimulationCycles * 100 } @Volumes;
    return (\@Volumes, \@Percentages);
}

# The deviate the generator module gives for draw k.
sub deviate {
    my ($k, $mean, $sd) = @_;
    my $u = $k ? $k / 32768 : 1 / 65536;
    return Math::Random::OO::Normal::_ltqnorm($u) * abs($sd) + $mean;
}

1;
