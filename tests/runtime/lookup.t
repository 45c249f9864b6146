# Module lookup in archives through the @INC hooks, in this process.
use strict;
use warnings;
no warnings 'once';
use Test::More;
use Config;
use File::Temp qw(tempdir);
use Archive::Zip qw(:ERROR_CODES);
use FindBin;
use lib "$FindBin::Bin/../../lib";
use VEK ();

my $dir = tempdir(CLEANUP => 1);
my $temp = "$dir/priv";
mkdir $temp, 0700 or die $!;
$ENV{VEK_TEMP} = $VEK::SetupTemp::VEKTemp = $temp;
delete $ENV{VEK_CLEAN};

my ($arch, $ver) = @Config{qw(archname version)};
my @probes = ('lib', 'arch', $arch, $ver, "$ver/$arch", '');

sub archive {
    my ($key, %members) = @_;
    my $zip = Archive::Zip->new;
    $zip->addString($members{$_}, $_) for sort keys %members;
    $VEK::LibCache{$key} = $zip;
    return $zip;
}

sub fresh_require {
    my ($file) = @_;
    delete $INC{$file};
    local @INC = (\&VEK::find_vek);
    return eval { require $file; 1 } ? '' : $@;
}

subtest 'six-name search order: the first present name wins' => sub {
    for my $first (0 .. $#probes) {
        my %members = map {
            my $prefix = $probes[$_];
            ((length $prefix ? "$prefix/" : '') . 'Foo/Bar.pm'
                => "package Foo::Bar; our \$FROM = '" . ($prefix || 'root') . "'; 1;\n")
        } $first .. $#probes;
        my $zip = archive("case$first.vek", %members);
        local @VEK::VEK_INC = ("case$first.vek");
        is fresh_require('Foo/Bar.pm'), '', "require succeeds (case $first)";
        is $Foo::Bar::FROM, $probes[$first] || 'root',
            'found as ' . ($probes[$first] || 'root') . " with names $first..$#probes present";
    }
};

subtest 'served modules get CRC-named files, reused in cache mode' => sub {
    my $zip = archive('crc.vek', 'lib/Crc/Mod.pm' => "package Crc::Mod; 1;\n",
                                 'lib/Tkx/Foo.pm' => "package Tkx::Foo; 1;\n");
    local @VEK::VEK_INC = ('crc.vek');
    is fresh_require('Crc/Mod.pm'), '', 'module loads';
    my $file = sprintf '%s/%08x.pm', $temp, Archive::Zip::computeCRC32("package Crc::Mod; 1;\n");
    is $INC{'Crc/Mod.pm'}, $file, '%INC names the CRC file';
    my $inode = (stat $file)[1];
    fresh_require('Crc/Mod.pm');
    is +(stat $file)[1], $inode, 'second require reuses the file';

    {
        local $ENV{VEK_CLEAN} = 1;
        fresh_require('Crc/Mod.pm');
        like $INC{'Crc/Mod.pm'}, qr{^\Q$temp\E/\w{10}$}, 'clean mode: a unique file';
    }
    is fresh_require('Tkx/Foo.pm'), '', 'Tk-named module loads';
    isnt $INC{'Tkx/Foo.pm'}, $VEK::LastTempFile, 'its %INC entry is left to the interpreter';
};

subtest 'missing module: the hook declines' => sub {
    local @VEK::VEK_INC = ('crc.vek');
    like fresh_require('No/Such.pm'), qr/^Can't locate No\/Such\.pm/, 'usual error';
};

subtest 'an @INC entry that is a zip file is opened by the last hook' => sub {
    my $zip = Archive::Zip->new;
    $zip->addString("package Extra::Mod; 1;\n", 'Extra/Mod.pm');
    $zip->addString('LIB', "shlib/$arch/libextra.so.1");
    $zip->addString('OTHER', 'shlib/other-arch/libother.so');
    is $zip->writeToFileNamed("$dir/extra.zip"), AZ_OK, 'zip written';
    local $ENV{LD_LIBRARY_PATH} = '/opt/lib';
    local $ENV{LIBRARY_PATH};
    local @VEK::VEK_INC_LAST = ();
    delete $INC{'Extra/Mod.pm'};
    local @INC = ("$dir/extra.zip", \&VEK::find_vek_last);
    ok eval { require Extra::Mod; 1 }, 'module served from the added archive' or diag $@;
    is $ENV{LD_LIBRARY_PATH}, "/opt/lib:$temp", 'private directory appended to a set variable';
    is $ENV{LIBRARY_PATH}, $temp, 'and set where the variable was empty';
    is -f "$temp/libextra.so.1" && do { local (@ARGV, $/) = "$temp/libextra.so.1"; <> }, 'LIB',
        'shared library of this architecture placed under its own name';
    ok !-e "$temp/libother.so", 'other architectures are left alone';
};

done_testing;
