# A user directory that another user could have planted or can write into
# is refused before anything is written into it or run from it, by the
# launcher and by the host started on its own.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use LoaderTest;

plan skip_all => 'needs root to hand a directory to another user' if $> != 0;

my $tmp = fresh_dir();
my $vek = vek_path();
my $host = build_file('loader/vek-host');
my $script = write_file("$tmp/ran.pl", 'print "ran\n";');
my $nobody = getpwnam('nobody') // die 'no user nobody';

my @cases = (
    [ 'a symbolic link to our own directory' => sub {
          my ($dir) = @_;
          mkdir "$dir.real", 0700 or die;
          symlink "$dir.real", $dir or die;
          return "$dir.real";
      } ],
    [ 'owned by another user' => sub { mkdir $_[0], 0700 or die; chown $nobody, -1, $_[0]; $_[0] } ],
    [ 'writable by its group' => sub { mkdir $_[0] or die; chmod 0770, $_[0]; $_[0] } ],
    [ 'readable by others'    => sub { mkdir $_[0] or die; chmod 0705, $_[0]; $_[0] } ],
);

my $n = 0;
for my $case (@cases) {
    my ($what, $plant) = @$case;
    for my $stage ([ launcher => $vek ], [ host => $host ]) {
        my ($name, $program) = @$stage;
        my $base = "$tmp/" . ++$n;
        mkdir $base or die;
        my $env = test_env($base);
        my $user_dir = "$base/" . user_dir_name($env);
        my $real = $plant->($user_dir);
        my $mode = (lstat $user_dir)[2];

        my ($out, $err, $st) = run_cmd($env, $program, @INC_ARGS, $script);
        my $message = "$program: private subdirectory $user_dir is unsafe "
            . "(please remove it and retry your operation)\n";
        if ($name eq 'launcher') {
            is "$st|$err", "255|$message", "$name, user directory $what: message and 255";
        } else {
            ok $st != 0 && index($err, $message) == 0, "$name, user directory $what: raised as an error"
                or diag "status $st: $err";
        }
        is $out, '', "$name, $what: nothing ran";
        opendir my $dh, $real or die;
        is_deeply [ grep { !/^\.\.?$/ } readdir $dh ], [], "$name, $what: nothing written into it";
        is +(lstat $user_dir)[2], $mode, "$name, $what: left as it was";
    }
}

done_testing;
