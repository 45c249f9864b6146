# The boot reading bundles written here byte by byte: how records are
# classified, served, run and reused, how a zip behind them is found, and how
# the boot settles its environment and arguments.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use BootTest;
use Archive::Zip qw(:ERROR_CODES);

my $src  = source_dir();
my $boot = "$src/boot/boot.pl";

sub crc_name {
    my ($path, $content) = @_;
    return sprintf '%08x/%s', Archive::Zip::computeCRC32($content), $path;
}

# A stand-in loader, the records ([name, content] ...), the bytes of a zip
# (or a code that writes one at the current position), then the trailer.
sub write_bundle {
    my ($file, $records, $zip) = @_;
    open my $fh, '>:raw', $file or die "$file: $!";
    print {$fh} "#!/bin/sh\nexit 1\n";
    my $loader = tell $fh;
    for my $r (@$records) {
        my ($name, $content) = @$r;
        print {$fh} 'FILE', pack('N', length $name), $name, pack('N', length $content), $content;
    }
    if (ref $zip) { $zip->($fh) }
    elsif (defined $zip) { print {$fh} $zip }
    print {$fh} pack('a41', 'fixture'), 'CACHE';
    print {$fh} pack('N', tell($fh) - $loader), "\nVEK.pm\n";
    close $fh or die "$file: $!";
    return $file;
}

# The boot as the launcher hands it over: environment prepared, the
# program path naming the bundle.
sub boot_bundle {
    my ($dir, $exe, $temp, $args, %env) = @_;
    return run(['perl', "-I$src/lib", $boot, @$args], dir => $dir,
               env => { VEK_INITIALIZED => 1, VEK_PROGNAME => $exe, VEK_TEMP => $temp, %env });
}

my $REPORT = <<'PL';
print "order=$main::order again=$main::again partial=$main::partial\n";
print map { "$_ => $VEK::Heavy::FullCache{$_}\n" } sort keys %VEK::Heavy::FullCache;
PL

my @RECORDS = (
    ['Alpha.pm', "package Alpha; \$main::order .= 'A'; require 'Deep.pm'; delete \$INC{'Deep.pm'};\n"
               . "\$main::again = eval { require 'Deep.pm'; 1 } ? 'served' : 'declined';\n"
               . "\$main::partial = eval { require 'Mine.pm'; 1 } ? 'served' : 'declined';\n1;\n"],
    ['Beta/Deep.pm', "package Beta::Deep; \$main::order .= 'D'; 1;\n"],
    ['Run.pl', "\$main::order .= 'R'; die 'not fatal';\n"],
    ['lower.pm', "package lower; \$main::order .= 'l'; 1;\n"],
    ['sitecustomize.pl', "\$main::order .= 'S';\n"],
    ['auto/Fake/Fake.so', "\x7fELF\0native"],
    ['shlib/README', "shared notes\n"],
    ['', 'a record without a path'],
);

subtest 'records: classified, loaded in byte order, served once' => sub {
    my $dir = fresh_dir();
    mkdir "$dir/p";
    spew("$dir/s.pl", $REPORT);
    my @records = ((map { [crc_name(@$_), $_->[1]] } @RECORDS), ['NotMine.pm', "package NotMine; \$main::order .= 'N'; 1;\n"]);
    my $exe = write_bundle("$dir/exe", \@records);
    my $r = boot_bundle($dir, $exe, "$dir/p", ['s.pl'], VEK_DEBUG => 1);
    is $r->{status}, 0, 'runs' or diag $r->{err};
    my $so = "$dir/p/" . substr(crc_name('', "\x7fELF\0native"), 0, 8) . '.so';
    like $r->{out}, qr/^Unpacking file "NotMine\.pm"\.\.\.\n/m, 'debug names every record';
    like $r->{out}, qr/^SHLIB: \Q$dir\E\/p\/README\n\n/m, 'shared-library record reported';
    like $r->{out}, qr/^order=ADNRl again=declined partial=declined$/m,
        'byte order, .pl run with do despite its error, sitecustomize.pl never run, '
      . 'suffix match on whole components, a served path declined';
    like $r->{out}, qr/^\Q$so\E => auto\/Fake\/Fake\.so\nauto\/Fake\/Fake\.so => \Q$so\E$/m,
        'native record in both directions of FullCache';
    is slurp($so), "\x7fELF\0native", 'written under its CRC';
    is((stat $so)[2] & 0777, 0755, 'executable');
    is slurp("$dir/p/README"), "shared notes\n", 'shared library under its own name';
    ok !glob("$dir/p/*.tmp"), 'no temporary files left';

    # Outside clean mode an existing file is reused as it is; clean mode
    # writes it afresh.
    spew($so, 'kept');
    $r = boot_bundle($dir, $exe, "$dir/p", ['s.pl']);
    is slurp($so), 'kept', 'cache mode: not written again';
    $r = boot_bundle($dir, $exe, "$dir/p", ['s.pl'], VEK_CLEAN => 1);
    is slurp($so), "\x7fELF\0native", 'clean mode: rewritten';
};

subtest 'a zip behind the records' => sub {
    my $dir = fresh_dir();
    mkdir "$dir/p";
    make_vek("$dir/app.vek", script => "print qq{app [\@ARGV]\\n};\n");
    my $zip = Archive::Zip->new;
    $zip->read("$dir/app.vek") == AZ_OK or die;
    my @cases = (
        ['no records, offsets from the start of the file', [],
         sub { $zip->writeToFileHandle($_[0], 1) == AZ_OK or die }],
        ['records, then a zip with offsets from its own start',
         [[crc_name('Extra.pm', "1;\n"), "1;\n"]], slurp("$dir/app.vek")],
    );
    for my $c (@cases) {
        my ($what, $records, $bytes) = @$c;
        my $exe = write_bundle("$dir/exe", $records, $bytes);
        my $r = boot_bundle($dir, $exe, "$dir/p", ['x', '-q']);
        is $r->{out}, "app [x -q]\n", $what or diag $r->{err};
    }
};

subtest 'environment and arguments' => sub {
    my $dir = fresh_dir();
    my @names = qw(VEK_INITIALIZED VEK_TEMP VEK_CLEAN VEK_DEBUG VEK_CACHE VEK_SPAWNED VEK_ARGC VEK_ARGV_1);
    spew("$dir/s.pl", 'print join(" ", map { "$_=" . ($ENV{$_} // "-") } qw(' . "@names" . ')), "\n";'
                    . 'print "args=@ARGV\n";');
    (my $filled = slurp($boot)) =~ s/(__ENV_VEK_CLEAN__) {15}/$1VEK_CLEAN=1    /
        or die 'no patch field in the boot script';
    spew("$dir/filled.pl", $filled);
    my %stale = (VEK_DEBUG => 0, VEK_CACHE => 'c', VEK_SPAWNED => 1, VEK_ARGC => 5);
    my @cases = (
        # what, boot, environment, expected VEK_* values, arguments
        ['prepared by the launcher: kept', $boot, { VEK_INITIALIZED => 1, VEK_TEMP => "$dir/x", VEK_CLEAN => 7, %stale },
         "VEK_INITIALIZED=2 VEK_TEMP=$dir/x VEK_CLEAN=7 VEK_DEBUG=0 VEK_CACHE=c VEK_SPAWNED=1 VEK_ARGC=5 VEK_ARGV_1=-", 'a'],
        ['started alone: stale values go, a global directory drops clean mode', $boot,
         { VEK_GLOBAL_TEMP => "$dir/g", VEK_GLOBAL_CLEAN => 1, VEK_CLEAN => 1, %stale },
         "VEK_INITIALIZED=2 VEK_TEMP=$dir/g VEK_CLEAN=- VEK_DEBUG=- VEK_CACHE=- VEK_SPAWNED=- VEK_ARGC=- VEK_ARGV_1=-", 'a'],
        ['filled patch field', "$dir/filled.pl", { VEK_GLOBAL_TEMP => "$dir/g" },
         "VEK_INITIALIZED=2 VEK_TEMP=$dir/g VEK_CLEAN=- VEK_DEBUG=- VEK_CACHE=- VEK_SPAWNED=- VEK_ARGC=- VEK_ARGV_1=-", 'a'],
        ['filled patch field, overridden by the global setting', "$dir/filled.pl", { VEK_GLOBAL_CLEAN => 0 },
         qr/^VEK_INITIALIZED=2 VEK_TEMP=\S+\/cache-\w+ VEK_CLEAN=0 /, 'a'],
        ['filled patch field alone: clean mode', "$dir/filled.pl", {},
         qr/^VEK_INITIALIZED=2 VEK_TEMP=\S+\/temp-\d+ VEK_CLEAN=1 /, 'a'],
        ['VEK_ARGV_0 of "0": arguments kept, VEK_ARGV_* gone', $boot,
         { VEK_INITIALIZED => 1, VEK_TEMP => "$dir/x", VEK_ARGV_0 => 0, VEK_ARGV_1 => 'z', VEK_ARGC => 2 },
         "VEK_INITIALIZED=2 VEK_TEMP=$dir/x VEK_CLEAN=- VEK_DEBUG=- VEK_CACHE=- VEK_SPAWNED=- VEK_ARGC=2 VEK_ARGV_1=-", 'a'],
        ['arguments restored from VEK_ARGV_*', $boot,
         { VEK_INITIALIZED => 1, VEK_TEMP => "$dir/x", VEK_ARGV_0 => 'prog', VEK_ARGV_1 => 's.pl', VEK_ARGV_2 => 'q r', VEK_ARGC => 3 },
         "VEK_INITIALIZED=2 VEK_TEMP=$dir/x VEK_CLEAN=- VEK_DEBUG=- VEK_CACHE=- VEK_SPAWNED=- VEK_ARGC=3 VEK_ARGV_1=s.pl", 'q r'],
    );
    for my $c (@cases) {
        my ($what, $script, $env, $want, $args) = @$c;
        my $r = run(['perl', "-I$src/lib", $script, 's.pl', 'a'], dir => $dir, env => $env);
        my ($vars, $got_args) = $r->{out} =~ /\A(.*)\nargs=(.*)\n\z/ or diag $r->{err};
        ref $want ? like($vars, $want, $what) : is($vars, $want, $what);
        is $got_args, $args, "$what: arguments";
    }

    # Without VEK_ARGC only the program name comes back.
    my $r = run(['perl', "-I$src/lib", $boot, 's.pl'], dir => $dir,
                env => { VEK_INITIALIZED => 1, VEK_TEMP => "$dir/x", VEK_ARGV_0 => 'prog' });
    like $r->{err}, qr/\AUsage: prog \[/, 'VEK_ARGV_0 without VEK_ARGC: no arguments, $0 restored';
};

done_testing;
