# Distribution commands: pack a build tree, sign and verify, install and
# uninstall (into a DESTDIR).
use strict;
use warnings;
use Test::More;
use Config;
use Cwd ();
use File::Path qw(mkpath);
use File::Temp qw(tempdir);
use Archive::Zip qw(:ERROR_CODES);
use FindBin;
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../../lib";
use VEKTest::Fixture qw(slurp);
use VEK::Dist;

my $dir = tempdir(CLEANUP => 1);
sub put { my ($p, $c) = @_; mkpath($p =~ s{/[^/]*\z}{}r); open my $f, '>', $p or die $!; print {$f} $c; close $f }
put("$dir/Foo-Bar/blib/lib/Foo/Bar.pm", "package Foo::Bar; 1;\n");
put("$dir/Foo-Bar/blib/lib/auto/Foo/Bar/.exists", '');
put("$dir/Foo-Bar/blib/arch/auto/Foo/Bar/Bar.so", "\x7fELF pretend");
put("$dir/Foo-Bar/blib/script/foo", "#!perl\nprint 1;\n");
put("$dir/Foo-Bar/META.yml", "---\nname: Foo-Bar\nversion: '1.2'\n");

open my $null, '>', '/dev/null' or die $!;
my $stdout = select $null;    # the commands report on standard output

my $cwd = Cwd::getcwd();
chdir "$dir/Foo-Bar" or die $!;
my $vek = eval { VEK::Dist::blib_to_vek() };
chdir $cwd;
is $vek, 'Foo-Bar-1.2.vek', 'name taken from META.yml' or diag $@;
$vek = "$dir/Foo-Bar/$vek";

subtest 'packed from blib' => sub {
    my $zip = Archive::Zip->new;
    is $zip->read($vek), AZ_OK, 'a readable zip';
    is_deeply [sort $zip->memberNames],
        [qw(MANIFEST META.yml lib/Foo/Bar.pm lib/auto/Foo/Bar/Bar.so script/foo)],
        'lib, arch and script files, no build placeholders';
    is scalar $zip->contents('lib/auto/Foo/Bar/Bar.so'), "\x7fELF pretend", 'content kept';
};

subtest 'sign and verify' => sub {
    ok !eval { VEK::Dist::verify_vek($vek) }, 'unsigned file fails';
    ok eval { VEK::Dist::sign_vek($vek) }, 'signs' or diag $@;
    ok eval { VEK::Dist::verify_vek($vek) }, 'verifies' or diag $@;

    my $zip = Archive::Zip->new;
    $zip->read($vek);
    $zip->contents('lib/Foo/Bar.pm', "package Foo::Bar; evil(); 1;\n");
    $zip->addString('extra', 'lib/Extra.pm');
    $zip->removeMember('script/foo');
    is $zip->writeToFileNamed("$dir/tampered.vek"), AZ_OK, 'tampered copy written';
    ok !eval { VEK::Dist::verify_vek("$dir/tampered.vek") }, 'tampered copy fails';
    like $@, qr/lib\/Foo\/Bar\.pm has changed.*script\/foo is missing.*lib\/Extra\.pm is not listed/,
        'naming each difference';
};

subtest 'install and uninstall' => sub {
    local $ENV{DESTDIR} = "$dir/dest";
    my $zip = Archive::Zip->new;
    $zip->read($vek);
    $zip->addString('x', 'lib/../../escape.pm');
    $zip->writeToFileNamed("$dir/Foo-Bar.vek") == AZ_OK or die;

    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    my @installed = eval { VEK::Dist::install_vek("$dir/Foo-Bar.vek") };
    is $@, '', 'installs';
    my ($lib, $arch) = ("$dir/dest$Config{installsitelib}", "$dir/dest$Config{installsitearch}");
    is slurp("$lib/Foo/Bar.pm"), "package Foo::Bar; 1;\n", 'module in the site library';
    ok -f "$arch/auto/Foo/Bar/Bar.so", 'native library in the architecture library';
    ok -f "$arch/auto/VEK/installed/Foo-Bar.list", 'installation recorded';
    ok !grep({ /escape/ } @installed) && !-e "$dir/escape.pm" && !-e "$lib/../escape.pm",
        'a ".." member is not installed';
    like "@warnings", qr/unsafe member name/, 'and is reported';

    is eval { VEK::Dist::uninstall_vek("$dir/Foo-Bar.vek") }, 2, 'uninstall removes both files' or diag $@;
    ok !-e "$lib/Foo/Bar.pm" && !-e "$arch/auto/Foo/Bar/Bar.so", 'files gone';
    ok !-e "$arch/auto/VEK/installed/Foo-Bar.list", 'record gone';
    ok !eval { VEK::Dist::uninstall_vek("$dir/Foo-Bar.vek") }, 'a second uninstall reports nothing installed';
};

select $stdout;
done_testing;
