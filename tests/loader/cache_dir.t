# Cache mode: the first run fills <base>/vek-<user>/cache-<sha1 of vek>/
# with the carried files; later runs, also concurrent ones, write nothing.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use LoaderTest;
use Digest::SHA;
use File::Compare qw(compare);

my $tmp = fresh_dir();
my $vek = vek_path();
my $env = test_env($tmp);
my $script = write_file("$tmp/hello.pl", 'print qq{hello @ARGV\n};');

my $cache_name = 'cache-' . Digest::SHA->new(1)->addfile($vek)->hexdigest;
my $user_dir = "$tmp/" . user_dir_name($env);
my $cache = "$user_dir/$cache_name";
my $src = payload_sources();
my %expected = (vek => $src->{host}, 'libperl.so.5.36' => $src->{'libperl.so.5.36'},
                'libcrypt.so.1' => $src->{'libcrypt.so.1'});

my ($out, $err, $st) = run_cmd($env, $vek, @INC_ARGS, $script, 1);
is "$st $out", "0 hello 1\n", 'first run works';
ok -d $cache, "cache directory named after the launcher's SHA-1: $cache_name";
is((stat $user_dir)[2] & 07777, 0700, 'user directory has mode 0700');
opendir my $dh, $cache or die;
is_deeply [ sort grep { !/^\.\.?$/ } readdir $dh ], [ sort keys %expected ],
    'exactly the three payload files, no temporary leftovers';
for my $name (sort keys %expected) {
    is compare("$cache/$name", $expected{$name}), 0, "$name is byte-identical to $expected{$name}";
    ok -x "$cache/$name", "$name is executable";
}

my %before = map { $_ => join ' ', (stat "$cache/$_")[1, 9] } keys %expected;
sleep 1;    # a rewrite would show in the modification time
($out, $err, $st) = run_cmd($env, $vek, @INC_ARGS, $script, 2);
is "$st $out", "0 hello 2\n", 'second run works';
my %after = map { $_ => join ' ', (stat "$cache/$_")[1, 9] } keys %expected;
is_deeply \%after, \%before, 'second run writes nothing (same inode and mtime)';

# Launchers racing on an empty cache: each finds or writes complete files.
{
    my $base = "$tmp/race";
    mkdir $base or die;
    my $race_env = test_env($base);
    my @kids = map {
        my $n = $_;
        my $pid = fork // die;
        if (!$pid) {
            my ($o, undef, $s) = run_cmd($race_env, $vek, @INC_ARGS, $script, $n);
            exit($s == 0 && $o eq "hello $n\n" ? 0 : 1);
        }
        $pid;
    } 1 .. 6;
    my $failed = grep { waitpid($_, 0); $? != 0 } @kids;
    is $failed, 0, 'six concurrent first runs all succeed';
    my $dir = "$base/" . user_dir_name($race_env) . "/$cache_name";
    is compare("$dir/$_", $expected{$_}), 0, "raced $_ is complete" for sort keys %expected;
    opendir my $rh, $dir or die;
    is scalar(grep { /\.part$/ } readdir $rh), 0, 'no temporary files left behind';
}

done_testing;
