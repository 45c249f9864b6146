# The helper that hides the system's Perl, and the launcher under it: the
# interpreter then can only come from the launcher's own payload.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use LoaderTest;

plan skip_all => 'mount namespaces need root' if $> != 0;

my $tmp = fresh_dir();
my $hide = "$ENV{VEK_SOURCE_DIR}/tests/lib/without-perl";
my $env = test_env($tmp, PASSED => 'through');

my ($out, $err, $st) = run_cmd($env, $hide, 'perl', '-e', 'print "visible\n"');
isnt $st, 0, 'perl -e 1 fails with Perl hidden';
is $out, '', 'and prints nothing';
(undef, undef, $st) = run_cmd($env, $hide, 'sh', '-c', 'find /usr/share/perl5 /usr/lib/x86_64-linux-gnu/perl-base -mindepth 1 | grep -q .');
isnt $st, 0, "Perl's library directories are empty";
for my $pwd (undef, '/somewhere/else') {
    my $e = { %$env, defined $pwd ? (PWD => $pwd) : () };
    delete $e->{PWD} unless defined $pwd;
    ($out) = run_cmd($e, $hide, '/usr/bin/env');
    my %got = map { /^([^=]*)=(.*)$/s } split /\n/, $out;
    is_deeply \%got, $e, 'the environment passes exactly, PWD ' . ($pwd ? 'set' : 'absent');
}

# No modules (no runtime from the source tree either, it needs Perl's own
# modules): everything the script needs is the interpreter itself.
my $script = write_file("$tmp/plain.pl", <<'PL');
$| = 1;
my $line = <STDIN>;
print "in=$line";
print "env=$ENV{PASSED}\n";
print STDERR "to stderr\n";
exit 6;
PL
my $vek = vek_path();
my $pid = open my $fh, '-|' // die;
if (!$pid) {
    %ENV = %$env;
    pipe my ($r, $w) or die;
    print {$w} "a line\n";
    close $w;
    open STDIN, '<&', $r or die;
    open STDERR, '>&', \*STDOUT or die;
    exec $hide, $vek, $script or die;
}
my $all = join '', <$fh>;
close $fh;
is $? >> 8, 6, 'the launcher runs the script; its status passes through';
is $all, "in=a line\nenv=through\nto stderr\n", 'stdin, stdout, stderr and the environment pass through';

done_testing;
