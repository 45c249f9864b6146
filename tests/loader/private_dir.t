# Private directory selection and removal through the test driver: user
# name, base directory, cache name from the marker or the SHA-1, the
# generic-loader rule, per-process names, search paths, path pieces,
# removal rules.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use LoaderTest;
use Digest::SHA;
use File::Copy qw(copy);
use File::Path qw(make_path);

my $driver = build_file('tests/loader/vek-env-driver');
my $tmp = fresh_dir();

sub drive {
    my ($env, @commands) = @_;
    my ($out, $err, $st) = run_cmd($env, @commands);
    return { map { /^(\w+)=(.*)$/ ? ($1 => $2) : () } split /\n/, $out }, $out;
}

sub program_copy {
    my ($name, $trailer) = @_;
    my $path = "$tmp/$name";
    copy($driver, $path) or die;
    if (defined $trailer) {
        open my $fh, '>>:raw', $path or die;
        print {$fh} $trailer;
        close $fh;
    }
    chmod 0755, $path;
    return $path;
}

sub marker { pack('a41', $_[0]) . 'CACHE' . pack('N', 46) . "\nVEK.pm\n" }
sub sha1_of { Digest::SHA->new(1)->addfile($_[0])->hexdigest }

my $plain = program_copy('plain');
my $marked = program_copy('marked', marker('mycache'));
my $escaping = program_copy('escaping', marker('../../escaped'));
my $loader = program_copy('vekl');
my $not_loader = program_copy('myvekl');
my $archive = write_file("$tmp/demo.VEK", 'zip bytes' . marker('demo'));

my $file = write_file("$tmp/a-file", '');
my $bases = 0;
sub fresh_base { my $b = "$tmp/base-" . ++$bases; mkdir $b or die; return $b }
my %root_env = (USER => undef, USERNAME => undef);
my $pw_name = getpwuid($>);

my @selection = (
    # what, environment, command, expected path below the base
    [ 'USER cleaned'                     => { USER => 'bob.smith' }, [$plain],
      'vek-bob_smith/cache-' . sha1_of($plain) ],
    [ 'USERNAME when USER is absent'     => { %root_env, USERNAME => 'Jane Doe' }, [$plain],
      'vek-Jane_Doe/cache-' . sha1_of($plain) ],
    [ 'bytes above 127 become "_"'       => { USER => "j\xc3\xb6e" }, [$plain],
      'vek-j__e/cache-' . sha1_of($plain) ],
    [ 'user database when neither is set' => \%root_env, [$plain],
      "vek-$pw_name/cache-" . sha1_of($plain) ],
    [ 'cache name from the marker'       => { USER => 'u' }, [$marked], 'vek-u/cache-mycache' ],
    [ 'a marker with a separator is not trusted' => { USER => 'u' }, [$escaping],
      'vek-u/cache-' . sha1_of($escaping) ],
    [ 'generic loader names after its archive and itself' => { USER => 'u' }, [ $loader, $archive ],
      'vek-u/cache-' . Digest::SHA::sha1_hex(sha1_of($loader) . ':demo') ],
    [ 'only a program called vekl does'  => { USER => 'u' }, [ $not_loader, $archive ],
      'vek-u/cache-' . sha1_of($not_loader) ],
);
for (@selection) {
    my ($what, $set, $cmd, $want) = @$_;
    my $base = fresh_base();
    my ($r) = drive(test_env($base, %$set), $cmd->[0], 'private', @$cmd[ 1 .. $#$cmd ]);
    is $r->{dir}, "$base/$want", "selection: $what";
}

# Base directory candidates, in order; a file or a missing path is passed over.
{
    my $b = "$tmp/bases";
    make_path("$b/vek", "$b/tmpdir", "$b/temp");
    my @bases = (
        [ 'VEK_TMPDIR first' => { VEK_TMPDIR => "$b/vek", TMPDIR => "$b/tmpdir" }, "$b/vek" ],
        [ 'a file is passed over' => { TMPDIR => $file, TEMP => "$b/temp" }, "$b/temp" ],
        [ 'a missing path is passed over' => { TMPDIR => "$b/none", TMP => "$b/temp" }, "$b/temp" ],
        [ 'a trailing "/" is not doubled' => { TMPDIR => "$b/tmpdir/" }, "$b/tmpdir" ],
    );
    for (@bases) {
        my ($what, $set, $want) = @$_;
        my $env = test_env($tmp, TMPDIR => undef, USER => 'u', %$set);
        my ($r) = drive($env, $plain, 'private');
        is $r->{dir}, "$want/vek-u/cache-" . sha1_of($plain), "base: $what";
    }
}

# What a selection exports, and the preset and per-process branches.
{
    my $base = "$tmp/export";
    mkdir $base or die;
    my $env = test_env($base, USER => 'u', PATH => '/usr/bin:/bin', LD_LIBRARY_PATH => undef,
                       LIBRARY_PATH => '');
    my $dir = "$base/vek-u/cache-" . sha1_of($plain);
    my ($r, $out, $dump);
    (undef, $dump) = drive($env, $plain, 'private', '--', 'dump');
    my %got = $dump =~ /^(VEK_TEMP|VEK_PROGNAME|PATH|LD_LIBRARY_PATH|LIBRARY_PATH|LIBPATH|VEK_CLEAN)=(.*)$/mg;
    is_deeply \%got, { VEK_TEMP => $dir, VEK_PROGNAME => $plain, PATH => "$dir:/usr/bin:/bin",
                       LD_LIBRARY_PATH => $dir, LIBRARY_PATH => $dir, LIBPATH => $dir },
        'exports VEK_TEMP, VEK_PROGNAME and the directory in front of the search paths'
        or diag explain \%got;
    ok !-e $dir, 'the cache directory itself is left to the caller';
    is((stat "$base/vek-u")[2] & 07777, 0700, 'the user directory is made with mode 0700');

    (undef, $dump) = drive(test_env($base, USER => 'u', PATH => "/x:$dir:/y"), $plain,
                           'prepend', $dir, 'dump');
    like $dump, qr/^PATH=\/x:\Q$dir\E:\/y$/m, 'a search path that holds the directory stays';

    ($r) = drive(test_env($base, VEK_TEMP => "$tmp/preset", USER => 'other'), $plain, 'private');
    is $r->{dir}, "$tmp/preset", 'VEK_TEMP given: used as it is';
    ok !-e "$base/vek-other", 'and no user directory made';

    (undef, $out) = drive(test_env($base, USER => 'u', VEK_CLEAN => 1), $plain,
                          'occupy', "$base/vek-u", 'private');
    my ($pid) = $out =~ /^(\d+)$/m;
    like $out, qr{^dir=\Q$base\E/vek-u/temp-$pid-2$}m, 'clean mode: next free per-process name';
    ok -d "$base/vek-u/temp-$pid-2", 'which is created';
}

# The digest that names a cache, by both code paths, around block edges.
for my $size (0, 1, 55, 56, 63, 64, 65, 997, 32768 + 5, 300_001) {
    my $data = join '', map { chr(($_ * 7 + $size) % 256) } 1 .. $size;
    my $path = write_file("$tmp/sha-$size", $data);
    my ($out) = (run_cmd(test_env($tmp), $driver, sha1 => $path, 'sha1-portable' => $path))[0];
    my $want = Digest::SHA::sha1_hex($data);
    is $out, "$want\n$want\n", "SHA-1 of $size bytes, with and without the SHA instructions";
}

# Path pieces.
my $long = '/' . ('x' x 5000) . '/leaf';
my @pieces = (
    [ '/a/b/c', '/a/b', 'c' ], [ '/a/b//', '/a', '' ], [ 'a//b', 'a', 'b' ],
    [ 'c', '.', 'c' ], [ '/c', '/', 'c' ], [ '', '.', '' ], [ $long, '(none)', 'leaf' ],
);
for (@pieces) {
    my ($path, $dir, $base) = @$_;
    my ($r) = drive(test_env($tmp), $driver, dirname => $path, basename => $path);
    my $shown = length $path > 40 ? 'a 5000-character parent' : "'$path'";
    is "$r->{dirname}|$r->{basename}", "$dir|$base", "dirname and basename of $shown";
}

# Removal: only in clean mode, only below a user directory, never through a link.
{
    my $outside = "$tmp/outside";
    mkdir $outside or die;
    write_file("$outside/keep", 'k');
    my $fill = sub {
        my ($dir) = @_;
        make_path("$dir/sub/deeper");
        write_file("$dir/sub/deeper/f", 'f');
        write_file("$dir/.hidden", 'h');
        symlink $outside, "$dir/link" or die;
        return $dir;
    };
    my @removal = (
        [ 'clean mode below a user directory' => "$tmp/rm/vek-u/temp-1", { VEK_CLEAN => 1 }, 0 ],
        [ 'clean mode off'                    => "$tmp/rm/vek-u/cache-1", {}, 1 ],
        [ 'parent not a user directory'       => "$tmp/rm/other/temp-1", { VEK_CLEAN => 1 }, 1 ],
        [ 'trailing slashes, same parent'     => "$tmp/rm/vek-u/temp-2//", { VEK_CLEAN => 1 }, 0 ],
    );
    for (@removal) {
        my ($what, $dir, $set, $stays) = @$_;
        $fill->($dir);
        drive(test_env($tmp, %$set), $driver, cleanup => $dir);
        is !!-d $dir, !!$stays, "cleanup, $what: " . ($stays ? 'kept' : 'removed');
    }
    is read_file("$outside/keep"), 'k', 'links were removed, never followed';
    ok -d "$tmp/rm/vek-u", 'the user directory stays';

    symlink $outside, "$tmp/rm/vek-u/temp-link" or die;
    my (undef, $out) = drive(test_env($tmp), $driver, remove => "$tmp/rm/vek-u/temp-link");
    is $out, "-2\n", 'a directory path that is a link is not listed';
    ok -e "$outside/keep", 'and nothing behind it is touched';
}

done_testing;
