# The interpreter host on its own (not started by the launcher): status,
# arguments, END blocks, its own choice and clean-up of the private
# directory, the environment it hands on, and finding the interpreter
# library next to itself.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use LoaderTest;
use Digest::SHA;

my $tmp = fresh_dir();
my $host = build_file('loader/vek-host');
my $env = test_env($tmp, USER => 'u');

my $script = write_file("$tmp/show.pl", <<'PL');
print "arg=[$_]\n" for @ARGV;
print "x=$^X\n";
print "dirs=", join(',', glob("$ENV{TMPDIR}/vek-u/*")), "\n";
$ENV{HANDED_ON} = 'yes';
system 'sh', '-c', 'echo "child=$HANDED_ON"';
END { print "end block ran\n" }
exit($ENV{WANT_STATUS} // 0);
PL

my @statuses = ([ 0, 0 ], [ 3, 3 ], [ 255, 255 ]);
for (@statuses) {
    my ($exit, $want) = @$_;
    my (undef, undef, $st) = run_cmd(test_env($tmp, USER => 'u', WANT_STATUS => $exit), $host, @INC_ARGS, $script);
    is $st, $want, "exit($exit) in the script: status $want";
}

{
    my ($out, $err, $st) = run_cmd($env, $host, @INC_ARGS, $script, '-x', '--', '-e', 'a b');
    is_deeply [ $out =~ /^arg=\[(.*)\]$/mg ], [ '-x', '--', '-e', 'a b' ],
        'options and "--" reach the script as plain arguments';
    like $out, qr/^x=perl$/m, '$^X is perl';
    like $out, qr/^child=yes$/m, 'a changed %ENV reaches child processes';
    like $out, qr/^end block ran$/m, 'END blocks run';
    my $cache = "$tmp/vek-u/cache-" . Digest::SHA->new(1)->addfile($host)->hexdigest;
    like $out, qr/^dirs=\Q$cache\E$/m, 'its own cache directory, named after the host file';
    ok -d $cache, 'which stays';
}

{
    my $base = "$tmp/clean";
    mkdir $base or die;
    my ($out, $err, $st) = run_cmd(test_env($base, USER => 'u', VEK_GLOBAL_CLEAN => 1), $host, @INC_ARGS, $script);
    like $out, qr{^dirs=\Q$base\E/vek-u/temp-\d+$}m, 'clean mode: a per-process directory during the run';
    is_deeply [ glob("$base/vek-u/*") ], [], 'removed by the host at the end';
    ok -d "$base/vek-u", 'the user directory stays';

    my $fixed = "$tmp/fixed-new";
    ($out, $err, $st) = run_cmd(test_env($base, VEK_GLOBAL_TEMP => $fixed), $host, @INC_ARGS, $script);
    is $st, 0, 'VEK_GLOBAL_TEMP naming a new directory: runs';
    is((stat $fixed)[2] & 07777, 0700, 'and the host creates it with mode 0700');
}

# Without any Perl on the system, the extracted host finds the interpreter
# library in its own directory.
SKIP: {
    skip 'hiding the system Perl needs root', 2 if $> != 0;
    my $run_env = test_env("$tmp/extract", USER => 'u');
    mkdir "$tmp/extract" or die;
    run_cmd($run_env, vek_path(), @INC_ARGS, $script);
    my ($extracted) = glob("$tmp/extract/vek-u/cache-*/vek");
    ok $extracted, 'the launcher extracted the host';
    my $hidden = "$ENV{VEK_SOURCE_DIR}/tests/lib/without-perl";
    my $plain = write_file("$tmp/plain.pl", 'print "arg=$_\n" for @ARGV; exit 5;');
    my ($out, $err, $st) = run_cmd($env, $hidden, $extracted, $plain, 'alone');
    is "$st|$out", "5|arg=alone\n", 'which runs on its own with Perl hidden' or diag $err;
}

done_testing;
