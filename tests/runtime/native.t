# Native extensions that exist only inside the program's zip load through
# the dynamic-loader wrapper, by XSLoader::load and by DynaLoader::bootstrap.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use Archive::Zip qw(:ERROR_CODES);
use FindBin;
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../../lib";
use VEKTest::Fixture qw(main_pl write_exe run_exe slurp);

eval { require Text::CSV_XS; 1 } or plan skip_all => 'Text::CSV_XS is not installed';
my $pm_text = slurp($INC{'Text/CSV_XS.pm'});
(my $so_path = $INC{'Text/CSV_XS.pm'}) =~ s{Text/CSV_XS\.pm\z}{auto/Text/CSV_XS/CSV_XS.so};
my $so = slurp($so_path);
my $so_crc = sprintf '%08x', Archive::Zip::computeCRC32($so);

# The same module booted the classic way, through DynaLoader's bootstrap.
(my $pm_dyna = $pm_text) =~ s{XSLoader::load\s*\(\s*"Text::CSV_XS",\s*\$VERSION\s*\);}
    {require DynaLoader; push \@ISA, 'DynaLoader'; bootstrap Text::CSV_XS \$VERSION;}
    or die 'cannot rewrite the load call';

my $app = <<'APP';
use Text::CSV_XS;
my $csv = Text::CSV_XS->new({ binary => 1 });
$csv->combine('a', 'b,c') or die 'combine failed';
print 'CSV=', $csv->string, "\n";
print "PM=$INC{'Text/CSV_XS.pm'}\n";
print "SO=$_\n" for @DynaLoader::dl_shared_objects;
APP
my @preload = qw(strict warnings Exporter XSLoader DynaLoader Carp vars overload);

sub program {
    my ($dir, $pm) = @_;
    return write_exe(path => "$dir/prog", members => [
        ['script/main.pl', main_pl('script/App.pl')],
        ['script/App.pl', $app],
        ['lib/Text/CSV_XS.pm', $pm],
        ['lib/auto/Text/CSV_XS/CSV_XS.so', $so],
        ['lib/auto/Text/CSV_XS/libcsvhelper.so.1', 'companion'],
        ['lib/auto/Other/Other.so', 'elsewhere'],
    ]);
}

sub loaded {
    my ($r, $temp) = @_;
    is $r->{status}, 0, 'program runs' or diag $r->{err};
    like $r->{out}, qr/^CSV=a,"b,c"$/m, 'the extension works';
    like $r->{out}, qr{^PM=\Q$temp\E/}m, 'module text came from the private directory';
    my @so = $r->{out} =~ /^SO=(.*)$/mg;
    ok !grep({ m{/auto/Text/CSV_XS/} } @so), 'the installed library was not used';
    return $so[-1];
}

for my $variant ([XSLoader => $pm_text], [DynaLoader => $pm_dyna]) {
    my ($how, $pm) = @$variant;
    subtest "$how, cache mode" => sub {
        my $dir = tempdir(CLEANUP => 1);
        my $temp = "$dir/cache";
        mkdir $temp, 0700 or die $!;
        my $exe = program($dir, $pm);
        my $r = run_exe(exe => $exe, temp => $temp, preload => \@preload);
        is loaded($r, $temp), "$temp/$so_crc.so", 'first use writes <crc>.so';
        is slurp("$temp/libcsvhelper.so.1"), 'companion', 'companion lands under its own name';
        ok !-e "$temp/Other.so", 'libraries of other directories stay in the zip';

        utime 1e9, 1e9, "$temp/$so_crc.so";
        my @before = (stat "$temp/$so_crc.so")[1, 9];
        $r = run_exe(exe => $exe, temp => $temp, preload => \@preload);
        is loaded($r, $temp), "$temp/$so_crc.so", 'second run loads the same file';
        is_deeply [(stat "$temp/$so_crc.so")[1, 9]], \@before, 'and does not write it again';
    };
    subtest "$how, clean mode" => sub {
        my $dir = tempdir(CLEANUP => 1);
        my $temp = "$dir/temp";
        mkdir $temp, 0700 or die $!;
        my $exe = program($dir, $pm);
        my %seen;
        for (1, 2) {
            my $r = run_exe(exe => $exe, temp => $temp, preload => \@preload, env => { VEK_CLEAN => 1 });
            my $lib = loaded($r, $temp);
            like $lib, qr{^\Q$temp\E/\w+\.so$}, 'a uniquely named .so';
            $seen{$lib}++;
        }
        is scalar(keys %seen), 2, 'a fresh file in each run';
        ok !-e "$temp/$so_crc.so", 'no CRC-named file in clean mode';
        is slurp("$temp/libcsvhelper.so.1"), 'companion', 'companion lands under its own name';
    };
}

subtest 'library not found anywhere: the loader\'s own error' => sub {
    my $dir = tempdir(CLEANUP => 1);
    mkdir "$dir/t", 0700;
    my $exe = write_exe(path => "$dir/prog", members => [
        ['script/main.pl', main_pl('script/App.pl')],
        ['script/App.pl', "require DynaLoader; DynaLoader::bootstrap_inherit('No::Such');\n"],
    ]);
    my $r = run_exe(exe => $exe, temp => "$dir/t");
    like $r->{err}, qr/^Can't locate loadable object for module No::Such in \@INC/, 'error reaches the caller';
};

subtest '_dl_extract' => sub {
    require VEK::Heavy;
    require DynaLoader;
    my $dir = tempdir(CLEANUP => 1);
    local $ENV{VEK_TEMP} = "$dir/priv";
    local $ENV{VEK_CLEAN};
    open my $fh, '>', "$dir/priv" or die $!;
    close $fh;
    my $zip = Archive::Zip->new;
    my $member = $zip->addString('library bytes', 'lib/auto/X/X.so');
    my $crc = sprintf '%08x', Archive::Zip::computeCRC32('library bytes');

    my $path = VEK::Heavy::_dl_extract($member, 'auto/X/X.so');
    ok -d "$dir/priv", 'a private directory that was a plain file becomes a directory';
    is $path, "$dir/priv/$crc.so", 'CRC-named file';
    is slurp($path), 'library bytes', 'with the member content';
    is((stat $path)[2] & 0777, 0755, 'and mode 0755');

    open $fh, '>', $path or die $!;
    print {$fh} 'short';
    close $fh;
    VEK::Heavy::_dl_extract($member, 'auto/X/X.so');
    is slurp($path), 'library bytes', 'a file of the wrong size is rewritten';

    is VEK::Heavy::_dl_extract($member, undef, 'libx.so.2'), "$dir/priv/libx.so.2", 'explicit name';
    ok !eval { VEK::Heavy::_dl_extract($member, undef, '../escape.so'); 1 }, 'a name with a directory part is refused';
    ok !-e "$dir/escape.so", 'and nothing is written';
};

done_testing;
