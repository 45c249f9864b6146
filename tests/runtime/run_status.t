# How a run ends: exit statuses, errors raised unchanged, and the choice of
# the main script member.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use FindBin;
use lib "$FindBin::Bin/lib";
use VEKTest::Fixture qw(main_pl write_exe run_exe);

my $main = ['script/main.pl', main_pl('script/App.pl')];
sub app { return ($main, ['script/App.pl', $_[0]]) }

my @cases = (
    { name => '_TK_EXIT_(3) becomes status 3', members => [app(qq{sub f { die "_TK_EXIT_(3)" } f();\n})],
      status => 3, err => qr/\A\z/ },
    { name => 'exit status passes through', members => [app("exit 7;\n")], status => 7, err => qr/\A\z/ },
    { name => 'normal end is status 0', members => [app(qq{print "done\\n";\n})], status => 0, out => qr/^done$/m },
    { name => 'error with line end is raised unchanged', members => [app(qq{die "boom\\n";\n})],
      status => 'nonzero', err => qr/\Aboom\n\z/ },
    { name => 'error without line end names the member and line', members => [app(qq{1;\ndie "oops";\n})],
      status => 'nonzero', err => qr/\Aoops at script\/App\.pl line 2\.\n\z/ },
    { name => 'reuse requested', members => [app("exit 0;\n")], env => { VEK_APP_REUSE => 'x' },
      status => 1, err => qr/^Executable was created without the --reusable option\. See 'perldoc vekmake'\.$/m },
    { name => 'application member missing', members => [$main],
      status => 'nonzero', err => qr/^main\.pl: Can't open perl script "script\/App\.pl": No such file or directory \(Archive::Zip/ },
    { name => 'no main.pl: program base name as script', members => [['script/prog.pl', qq{print "base\\n";\n}]],
      status => 0, out => qr/^base$/m },
    { name => 'no main.pl: first argument names the script', members => [['script/tool.pl', qq{print "tool \@ARGV\\n";\n}]],
      args => [qw(tool a b)], status => 0, out => qr/^tool a b$/m },
    { name => 'first argument names nothing', members => [['lib/X.pm', "1;\n"]], args => ['nope'],
      status => 'nonzero', err => qr/^VEK\.pm: Can't open perl script "nope": No such file or directory/ },
    { name => 'nothing to run', members => [['lib/X.pm', "1;\n"]],
      status => 'nonzero', err => qr/^Usage: \S+ script_file_name\.$/m },
);

for my $c (@cases) {
    subtest $c->{name} => sub {
        my $dir = tempdir(CLEANUP => 1);
        mkdir "$dir/t", 0700;
        my $exe = write_exe(path => "$dir/prog", members => $c->{members});
        my $r = run_exe(exe => $exe, temp => "$dir/t", args => $c->{args}, env => $c->{env});
        if ($c->{status} eq 'nonzero') { isnt $r->{status}, 0, 'fails' }
        else { is $r->{status}, $c->{status}, "status $c->{status}" or diag $r->{err} }
        like $r->{err}, $c->{err}, 'standard error' if $c->{err};
        like $r->{out}, $c->{out}, 'standard output' if $c->{out};
    };
}

done_testing;
