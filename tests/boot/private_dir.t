# The boot's own choice of private directory, used when no launcher chose
# one (the boot script run by a plain perl), and what its END block removes.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use BootTest;
use Digest::SHA;

my $src  = source_dir();
my $boot = "$src/boot/boot.pl";
my $user = (getpwuid $>)[0] =~ s/[^A-Za-z0-9_]/_/gr;
my $script = 'print "VEK_TEMP=$ENV{VEK_TEMP}\n"; print "CLEAN=", ($ENV{VEK_CLEAN} // ""), "\n";';

sub boot_run {
    my ($dir, %env) = @_;
    spew("$dir/s.pl", $script);
    return run(['perl', $boot, "-I$src/lib", 's.pl'], dir => $dir, env => \%env);
}

subtest 'cache directory named after the program file' => sub {
    my $dir = fresh_dir();
    my $r = boot_run($dir);
    my $cache = "$dir/t/vek-$user/cache-" . Digest::SHA->new(1)->addfile($boot)->hexdigest;
    is $r->{out}, "VEK_TEMP=$cache\nCLEAN=\n", 'cache-<SHA-1>' or diag $r->{err};
    is((stat "$dir/t/vek-$user")[2] & 07777, 0700, 'user directory 0700');
    ok -d $cache, 'kept after the run';

    # A base candidate that is a file is passed over.
    $dir = fresh_dir();
    spew("$dir/afile", '');
    $r = boot_run($dir, VEK_TMPDIR => "$dir/afile");
    like $r->{out}, qr{^VEK_TEMP=\Q$dir\E/t/vek-\Q$user\E/cache-}m, 'file as VEK_TMPDIR skipped';
};

subtest 'clean mode: per-process directory, removed at the end' => sub {
    my $dir = fresh_dir();
    my $r = boot_run($dir, VEK_GLOBAL_CLEAN => 1);
    like $r->{out}, qr{^VEK_TEMP=\Q$dir\E/t/vek-\Q$user\E/temp-\d+\nCLEAN=1\n\z}, 'temp-<pid>' or diag $r->{err};
    is_deeply [private_dirs($dir)], [], 'gone afterwards';

    # A directory not inside a user directory is never removed.
    mkdir "$dir/precious";
    spew("$dir/precious/keep", 'data');
    $r = boot_run($dir, VEK_INITIALIZED => 1, VEK_CLEAN => 1, VEK_TEMP => "$dir/precious");
    is $r->{status}, 0, 'runs with a given directory';
    is slurp("$dir/precious/keep"), 'data', 'which is left alone';
};

subtest 'unsafe user directories are refused' => sub {
    my @cases = (
        ['open to others', sub { my ($d) = @_; mkdir $d; chmod 0755, $d }],
        ['a symbolic link', sub { my ($d) = @_; mkdir "$d.real", 0700; symlink "$d.real", $d }],
        ['not a directory', sub { my ($d) = @_; spew($d, '') }],
    );
    for my $c (@cases) {
        my ($what, $make) = @$c;
        my $dir = fresh_dir();
        mkdir "$dir/t";
        my $udir = "$dir/t/vek-$user";
        $make->($udir);
        my $r = boot_run($dir);
        is $r->{status}, 255, "$what: fails";
        is $r->{err}, "$boot: private subdirectory $udir is unsafe (please remove it and retry your operation)\n",
            "$what: message";
        is $r->{out}, '', "$what: nothing ran";
    }
};

done_testing;
