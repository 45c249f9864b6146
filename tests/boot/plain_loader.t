# The plain loader vekl: usage, running scripts, its own options, and running
# with the system's Perl out of sight.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use BootTest;

need_build('vekl', 'vek');
my $vekl = build_file('vekl');
my $vek  = build_file('vek');
my $src  = source_dir();

subtest 'no arguments: two-line usage, failure' => sub {
    my $dir = fresh_dir();
    my $r = run([$vekl], dir => $dir);
    isnt $r->{status}, 0, 'fails';
    like $r->{err}, qr{\AUsage: \S*vekl \[ -Alib\.vek \] \[ -Idir \] \[ -Mmodule \] \[ src\.vek \] \[ program\.pl \]\n {7}\S*vekl \[ -B\|-b \] \[-Ooutfile\] src\.vek\n\z},
        'both usage lines and nothing else';
};

subtest 'scripts run with their arguments and exit statuses' => sub {
    my $dir = fresh_dir();
    spew("$dir/args.pl", 'print join("|", $0, @ARGV), "\n"; exit 4;');
    spew("$dir/tk.pl", 'print "before\n"; die "_TK_EXIT_(3)\n"; print "after\n";');
    spew("$dir/fail.pl", 'die "broken here\n";');
    spew("$dir/damaged.vek", "print qq{ran as a script\\n};\n");
    my @cases = (
        # script, args, status, stdout, stderr
        ['args.pl', ['x', 'y z', '-q', '--'], 4, "args.pl|x|y z|-q|--\n", qr/\A\z/],
        ['tk.pl', [], 3, "before\n", qr/\A\z/],
        ['fail.pl', [], 255, '', qr/\Abroken here\n\z/],
        ['missing.pl', [], 255, '', qr/\Avek\.pl: Can't open perl script "missing\.pl": No such file or directory\n\z/],
        ['damaged.vek', [], 255, '', qr/\Avek\.pl: Can't read archive "damaged\.vek": not a zip file\n\z/],
    );
    for my $c (@cases) {
        my ($script, $args, $status, $out, $err) = @$c;
        my $r = run([$vekl, $script, @$args], dir => $dir);
        is $r->{status}, $status, "$script: status";
        is $r->{out}, $out, "$script: output";
        like $r->{err}, $err, "$script: messages";
    }
};

subtest 'options -I, -M, -A, -L, -q, -T and a distribution command' => sub {
    my $dir = fresh_dir();
    mkdir "$dir/$_" for qw(one two stub stub/VEK);
    spew("$dir/one/Marker.pm", "package Marker; sub import { print \"Marker imported\\n\" } 1;\n");
    spew("$dir/inc.pl", 'print join(",", grep { !ref && /\/(?:one|two)\z/ } @INC), "\n";'
                      . 'print $INC{"Marker.pm"} ? "marker loaded\n" : "no marker\n";'
                      . 'print join(",", map { s{.*/}{}r } @VEK::VEK_INC), "\n";');
    # Two archives: opened by the runtime in the order it was handed them.
    make_vek("$dir/$_.vek", script => 'print "never\n";') for qw(first second);

    my $r = run([$vekl, "-I$dir/one", "-I$dir/two", '-MMarker', "-Afirst.vek", "-Asecond.vek", 'inc.pl'],
                dir => $dir);
    is $r->{status}, 0, 'runs' or diag $r->{err};
    is $r->{out}, "Marker imported\n$dir/one,$dir/two\nmarker loaded\nsecond.vek,first.vek\n",
        '-I in given order at the front, -M loads, -A archives reversed';

    $r = run([$vekl, '-MNo::Such::Module', 'inc.pl'], dir => $dir);
    is $r->{status}, 0, 'a failing -M module is ignored';

    # -I with its value in the next argument adds an empty entry and stops.
    spew("$dir/one.pl", 'print "one.pl ran with @ARGV\n";');
    $r = run([$vekl, '-I', 'one.pl', '-q'], dir => $dir);
    is $r->{out}, "one.pl ran with -q\n", 'option processing stops at the separate value';

    # Output mode reports progress unless -q; -L sends it to a log file.
    $r = run([$vekl, '-B', "-O$dir/a"], dir => $dir);
    like $r->{out}, qr/^Packing "[^"]+"\.\.\.\nWritten as "strict\.pm"$/m, 'progress without -q';
    $r = run([$vekl, '-B', '-q', "-O$dir/b"], dir => $dir);
    is $r->{out}, '', '-q silences it';
    $r = run([$vekl, "-L$dir/log", '-B', "-O$dir/c"], dir => $dir);
    is $r->{out}, '', 'nothing on standard output with -L';
    like slurp("$dir/log"), qr/^Written as "VEK\.pm"$/m, 'progress is in the log';
    $r = run([$vekl, "-L$dir/no/such/dir/log", 'inc.pl'], dir => $dir);
    like $r->{err}, qr/^XXX: Cannot open log: No such file or directory at /, 'unopenable log';

    my $long = 'n' x 45;
    $r = run([$vekl, '-B', '-q', "-T$long", "-O$dir/d"], dir => $dir);
    is read_bundle("$dir/d")->{marker}, ('n' x 40) . "\0", '-T name cut to 40 characters';
    $r = run([$vekl, '-B', '-q', '-Ta/../b', "-O$dir/e"], dir => $dir);
    like $r->{err}, qr{^Cache name "a/\.\./b" must not contain "/" or NUL bytes$}, 'a name that is no directory name is refused';
    ok !-e "$dir/e", 'and nothing written';

    # Distribution commands run once per remaining argument, then exit 0.
    spew("$dir/stub/VEK/Dist.pm", "package VEK::Dist;\n"
        . join('', map { "sub $_ { print \"$_(\@_)\\n\" }\n" }
                   qw(blib_to_vek install_vek uninstall_vek sign_vek verify_vek)) . "1;\n");
    $r = run([$vek, "-I$dir/stub", "-I$src/lib", '-ifoo', 'a.vek', 'b.vek'], dir => $dir);
    is $r->{status}, 0, '-i exits with 0' or diag $r->{err};
    is $r->{out}, "install_vek(a.vek)\ninstall_vek(b.vek)\n", 'install_vek once per argument';
    $r = run([$vek, "-I$dir/stub", "-I$src/lib", '-v'], dir => $dir);
    is $r->{out}, "verify_vek()\n", 'without arguments: one call';
};

subtest 'runs with the system Perl hidden' => sub {
    plan skip_all => 'hiding the system Perl needs root' if $>;
    my $dir = fresh_dir();
    spew("$dir/s.pl", 'use strict; use warnings; use List::Util qw(sum); use File::Temp;'
                    . 'use Archive::Zip; print "sum=", sum(@ARGV), " $^X\n";');
    for my $clean (0, 1) {
        my $r = run([$vekl, 's.pl', 1, 2, 3], dir => $dir, env => { VEK_GLOBAL_CLEAN => $clean },
                    wrap => ["$src/tests/lib/without-perl"]);
        is $r->{out}, "sum=6 perl\n", "clean=$clean: script and native modules from the records"
            or diag $r->{err};
        is $r->{status}, 0, "clean=$clean: status";
    }
    my $r = run(['perl', '-e', 'print 1'], dir => $dir, wrap => ["$src/tests/lib/without-perl"]);
    isnt $r->{out}, '1', 'the helper really hides perl';
};

done_testing;
