# Clean mode: nothing goes into inc; the script and every module served from
# the zip get fresh, uniquely named files.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use FindBin;
use lib "$FindBin::Bin/lib";
use VEKTest::Fixture qw(main_pl write_exe run_exe);

my $dir = tempdir(CLEANUP => 1);
my $temp = "$dir/temp-1";
mkdir $temp, 0700 or die $!;
my $exe = write_exe(path => "$dir/prog", members => [
    ['script/main.pl', main_pl('script/App.pl')],
    ['script/App.pl', <<'APP'],
use Foo::Bar;
print "BAR=$INC{'Foo/Bar.pm'} $Foo::Bar::FROM\n";
print "VEK_0=$ENV{VEK_0}\n";
print "INC0=", (grep { !ref } @INC)[0] // 'none', "\n";
APP
    ['lib/Foo/Bar.pm', "package Foo::Bar; our \$FROM = 'zip'; 1;\n"],
]);

my (%bar, %script);
for my $run (1, 2) {
    my $r = run_exe(exe => $exe, temp => $temp, env => { VEK_CLEAN => 1 });
    is $r->{status}, 0, "run $run succeeds" or diag $r->{err};
    my ($bar) = $r->{out} =~ m{^BAR=(\S+) zip$}m;
    my ($script) = $r->{out} =~ m{^VEK_0=(\S+)$}m;
    like $bar, qr{^\Q$temp\E/\w{10}$}, "run $run: module served from a unique file";
    like $script, qr{^\Q$temp\E/\w{10}$}, "run $run: script runs from a unique file";
    like $r->{out}, qr/^INC0=none$/m, "run $run: no directory left in \@INC";
    $bar{$bar}++;
    $script{$script}++;
}
ok !-e "$temp/inc", 'nothing extracted into inc';
is scalar(keys %bar), 2, 'each run wrote its own module file';
is scalar(keys %script), 2, 'each run wrote its own script file';

# The END block removes the private directory when it is empty by then.
my $empty = "$dir/temp-2";
mkdir $empty, 0700 or die $!;
my $r = do {
    # Set before VEK loads, so it never picks a private directory of its own.
    local @ENV{qw(VEK_CLEAN VEK_TEMP TMPDIR)} = (1, $empty, $dir);
    system($^X, "-I$FindBin::Bin/../../lib", '-MVEK', '-e', '$! = 0; exit 4');
};
is $r >> 8, 4, 'exit status kept by the END block';
ok !-e $empty, 'empty private directory removed in clean mode';

done_testing;
