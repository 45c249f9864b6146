# Cache mode: the program's zip is extracted once into inc, the scripts get
# CRC-named files, and a second run reuses all of it without writing.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use File::Find ();
use FindBin;
use lib "$FindBin::Bin/lib";
use VEKTest::Fixture qw(main_pl write_exe run_exe start_exe finish_exe snapshot);

my $app = <<'APP';
use strict; use warnings;
use Foo::Bar;
print "INC=", join(",", map { ref $_ ? 'HOOK' : $_ } @INC), "\n";
print "BAR=$INC{'Foo/Bar.pm'} $Foo::Bar::FROM\n";
print "FILE=", __FILE__, " VEK_0=$ENV{VEK_0}\n";
print "ARGS=@ARGV\n";
APP

my @members = (
    ['lib/', ''], ['script/', ''],
    ['script/main.pl', main_pl('script/App.pl')],
    ['script/App.pl', $app],
    ['lib/Foo/Bar.pm', "package Foo::Bar; our \$FROM = 'zip'; 1;\n"],
    ['lib/auto/Foo/Bar/Bar.so', "not really a library"],
    ['lib/auto/share/dist/X/data.so', "shared data"],
);

for my $form (qw(azip cat adjusted)) {
    subtest "zip form $form" => sub {
        my $dir = tempdir(CLEANUP => 1);
        local $ENV{TMPDIR} = $dir;
        my $temp = "$dir/cache";
        mkdir $temp, 0700 or die $!;
        my $exe = write_exe(path => "$dir/prog", form => $form, members => \@members);

        my $r = run_exe(exe => $exe, temp => $temp, args => [qw(-x 1)]);
        is $r->{status}, 0, 'first run succeeds' or diag $r->{err};
        my $inc = "$temp/inc";
        like $r->{out}, qr{^INC=\Q$inc/lib,$inc,HOOK,HOOK\E$}m,
            '@INC is narrowed to inc/lib, inc and the two hooks';
        like $r->{out}, qr{^BAR=\Q$inc/lib/Foo/Bar.pm\E zip$}m, 'module comes from inc/lib';
        like $r->{out}, qr{^FILE=script/App.pl VEK_0=\Q$temp\E/[0-9a-f]{8}\.pl$}m,
            'script runs under its member name from a CRC-named file';
        like $r->{out}, qr{^ARGS=-x 1$}m, 'arguments reach the script untouched';
        ok !-e "$inc/lib/auto/Foo/Bar/Bar.so", 'native library is not extracted into inc';
        ok -f "$inc/lib/auto/share/dist/X/data.so", 'shared data under auto/share/dist is';
        ok !-e "$temp/inc.lock", 'lock directory removed';
        is_deeply [grep { /^inc\.tmp|^\./ } map { s{.*/}{}r } glob("$temp/* $temp/.*[!.]*")], [],
            'no temporary files or directories left behind';

        # Age every file so that any rewrite shows in its modification time.
        File::Find::find({ no_chdir => 1, wanted => sub { utime 1e9, 1e9, $_ } }, $temp);
        my $before = snapshot($temp);
        my $again = run_exe(exe => $exe, temp => $temp);
        is $again->{status}, 0, 'second run succeeds' or diag $again->{err};
        is_deeply snapshot($temp), $before, 'second run writes nothing (same inodes and times)';
        like $again->{out}, qr{^INC=\Q$inc/lib,\E}m, 'second run: @INC starts with inc/lib';
    };
}

subtest 'processes starting together on an empty private directory' => sub {
    my $dir = tempdir(CLEANUP => 1);
    my $temp = "$dir/cache";
    mkdir $temp, 0700 or die $!;
    my $exe = write_exe(path => "$dir/prog", members => \@members);
    my @runs = map { start_exe(exe => $exe, temp => $temp) } 1 .. 4;
    my @results = map { finish_exe($_) } @runs;
    is_deeply [map { $_->{status} } @results], [0, 0, 0, 0], 'all succeed' or diag map { $_->{err} } @results;
    ok -f "$temp/inc/lib/Foo/Bar.pm", 'inc is complete';
    is_deeply [grep { !/^(?:inc|[0-9a-f]{8}\.pl)\z/ } map { s{.*/}{}r } glob("$temp/* $temp/.*[!.]*")], [],
        'only inc and the CRC-named scripts remain';
};

subtest 'member names that climb out are never written' => sub {
    my $dir = tempdir(CLEANUP => 1);
    my $temp = "$dir/a/cache";
    require File::Path;
    File::Path::mkpath($temp);
    my $exe = write_exe(path => "$dir/prog", members => [
        ['script/main.pl', main_pl('script/App.pl')],
        ['script/App.pl', "print qq{ran\\n};\n"],
        ['../escape1.txt', 'x'],
        ['lib/../../escape2.txt', 'x'],
        ['lib/../../../escape3.txt', 'x'],
        ['/abs.txt', 'kept inside'],
    ]);
    my $r = run_exe(exe => $exe, temp => $temp);
    is $r->{status}, 0, 'program runs' or diag $r->{err};
    my @found;
    File::Find::find(sub { push @found, $File::Find::name if /escape/ }, $dir);
    is_deeply \@found, [], 'no ".." member was written anywhere';
    ok -f "$temp/inc/abs.txt", 'a leading "/" is stripped and the member stays inside inc';
};

done_testing;
