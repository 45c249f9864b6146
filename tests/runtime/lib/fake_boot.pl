# Stands in for the boot script: what it has done by the time it hands the
# running program's zip to the archive runtime. Run as
#   perl -I<source>/lib fake_boot.pl [arguments]
# with VEK_PROGNAME, VEK_TEMP (and maybe VEK_CLEAN) set.
use strict;
use warnings;
use Archive::Zip qw(:ERROR_CODES);
require VEK::Heavy;
VEK::Heavy::_init_dynaloader();
require VEK;

my $progname = $ENV{VEK_PROGNAME};
open my $fh, '<:raw', $progname or die "$!: cannot open $progname\n";
my $zip = Archive::Zip->new;
$zip->readFromFileHandle($fh, $progname) == AZ_OK or die "$!: $@";
push @VEK::LibCache, $zip;
$VEK::LibCache{$progname} = $zip;
unshift @INC, \&VEK::find_vek;

package main;
VEK->import;
die "import returned\n";
