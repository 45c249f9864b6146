# Executables written by output mode from a VEK file: how they run, their
# layout as an outside reader sees it, patch fields, shared libraries.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use BootTest;
use Archive::Zip ();
use Digest::SHA qw(sha1_hex);

need_build('vekl', 'vek');
my $vekl = build_file('vekl');
my $src  = source_dir();

my $APP = <<'PL';
use strict;
use warnings;
use Greeting;
print Greeting::hello(), ' [', join('|', @ARGV), "]\n";
print "clean=", ($ENV{VEK_CLEAN} // ''), "\n";
exit 5 if grep { $_ eq 'five' } @ARGV;
PL
my %MODULES = ('Greeting.pm' => "package Greeting;\n=head1 NAME\n\nGreeting\n\n=cut\nsub hello { 'hello' }\n1;\n");

sub pack_app {
    my ($dir, $name, @opts) = @_;
    my $r = run([$vekl, '-B', '-q', @opts, "-O$dir/$name", 'app.vek'], dir => $dir);
    is $r->{status}, 0, "$name written" or diag $r->{err};
    return "$dir/$name";
}

sub fields {
    my ($file) = @_;
    my $data = slurp($file);
    my $prefix = '__ENV_VEK_' . 'CLEAN__';
    return [ $data =~ /\Q$prefix\E(.{15})/sg ];
}

subtest 'vekl runs a VEK file and writes an executable from it' => sub {
    my $dir = fresh_dir();
    make_vek("$dir/app.vek", script => $APP, modules => \%MODULES);
    my $r = run([$vekl, 'app.vek', 'a', '-q'], dir => $dir);
    is $r->{out}, "hello [a|-q]\nclean=\n", 'vekl app.vek runs script/main.pl' or diag $r->{err};

    my $exe = pack_app($dir, 'out/sub/app');
    my @cases = (
        # arguments, status, output line
        [['-q', 'x'], 0, 'hello [-q|x]', 'own arguments untouched'],
        [['--vek-options', '-q', 'x'], 0, 'hello [x]', '--vek-options consumes -q'],
        [['--', 'five'], 5, 'hello [--|five]', 'exit status of the application'],
    );
    for my $c (@cases) {
        my ($args, $status, $line, $what) = @$c;
        my $r = run([$exe, @$args], dir => $dir);
        is $r->{status}, $status, "$what: status";
        is((split /\n/, $r->{out})[0], $line, $what) or diag $r->{err};
    }
    $r = run([$exe, '--vek-options', '--reuse', 'x'], dir => $dir);
    is $r->{status}, 1, '--reuse reaches the main script';
    like $r->{err}, qr/without the --reusable option/, 'which refuses it';

    $r = run([$exe], dir => $dir, env => { VEK_GLOBAL_DEBUG => 1 });
    like $r->{out}, qr/^Unpacking file "[0-9a-f]{8}\/VEK\.pm"\.\.\.$/m, 'debug shows the records';
    $r = run([$exe], dir => $dir);
    unlike $r->{out}, qr/Unpacking/, 'quiet without debug';
};

subtest 'layout, checked from the outside' => sub {
    my $dir = fresh_dir();
    make_vek("$dir/app.vek", script => $APP, modules => \%MODULES);
    my $exe = pack_app($dir, 'app');
    my $b = read_bundle($exe);
    my $vek_size = -s build_file('vek');
    is $b->{loader}, $vek_size, 'bundle starts right after the loader image';
    is $b->{offset}, $b->{size} - 12 - $vek_size, 'offset: records, zip and marker';
    ok scalar(@{ $b->{records} }) > 50, 'module records present';
    my @bad = grep { sprintf('%08x', Archive::Zip::computeCRC32($_->{content})) ne $_->{crc} }
              @{ $b->{records} };
    is_deeply [map { $_->{name} } @bad], [], 'every record CRC matches its content';
    my %names = map { $_->{path} => 1 } @{ $b->{records} };
    ok $names{$_}, "record $_" for qw(VEK.pm VEK/Heavy.pm XSLoader.pm strict.pm
                                      auto/List/Util/Util.so auto/IO/IO.so);
    my ($xs) = grep { $_->{path} eq 'XSLoader.pm' } @{ $b->{records} };
    like $xs->{content}, qr/\A#line 1 "[^"]+XSLoader\.pm"\n/, 'source records carry their line directive';
    like $xs->{content}, qr/^\s*goto \\&XSLoader::bootstrap_inherit;$/m, 'and are patched';
    unlike $xs->{content}, qr/^=head/m, 'and POD-stripped';
    ok defined $b->{zip_at}, 'zip follows the records';
    is $b->{marker}, sha1_hex(substr($b->{data}, 0, $b->{size} - 58)) . "\0",
        'cache marker is the SHA-1 of everything before it';

    # Tools nobody here wrote.
    my $r = run(['unzip', '-t', $exe], dir => $dir);
    like $r->{out}, qr/No errors detected/, 'unzip -t' or diag "$r->{out}$r->{err}";
    unlike $r->{err}, qr/\S/, 'unzip has no complaints';
    $r = run(['python3', '-c', 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); '
              . 'assert z.testzip() is None; print("\n".join(z.namelist()))', $exe], dir => $dir);
    is $r->{status}, 0, 'python zipfile reads it' or diag $r->{err};
    like $r->{out}, qr/^script\/main\.pl$/m, 'and lists its members';

    # -T replaces the digest; a plain loader carries records and no zip.
    $exe = pack_app($dir, 'named', '-Tmy-build');
    is read_bundle($exe)->{marker}, 'my-build' . ("\0" x 33), '-T name padded with NULs';
    my $plain = run([$vekl, '-B', '-q', "-O$dir/plain"], dir => $dir);
    $b = read_bundle("$dir/plain");
    ok !defined $b->{zip_at} && @{ $b->{records} }, 'without a source: records, no zip';
    $r = run(["$dir/plain"], dir => $dir);
    like $r->{err}, qr/^Usage: /, 'and it prints the usage';
};

subtest 'patch fields and clean mode' => sub {
    my $dir = fresh_dir();
    is_deeply fields(build_file('vek')), [(' ' x 15) x 3], 'bare vek: three unfilled fields';

    make_vek("$dir/app.vek", script => $APP, modules => \%MODULES, clean => 0);
    my $exe = pack_app($dir, 'cache');
    is_deeply fields($exe), [(' ' x 15) x 3], 'clean: 0 leaves them blank';
    my $r = run([$exe], dir => $dir);
    like $r->{out}, qr/^clean=$/m, 'runs in cache mode';
    ok((grep { /^cache-/ } private_dirs($dir)), 'cache directory stays');

    $dir = fresh_dir();
    make_vek("$dir/app.vek", script => $APP, modules => \%MODULES, clean => 1);
    $exe = pack_app($dir, 'clean');
    is_deeply fields($exe), [('VEK_CLEAN=1    ') x 3], 'clean: 1 fills all three';
    my @before = private_dirs($dir);
    $r = run([$exe, 'z'], dir => $dir, env => { VEK_GLOBAL_DEBUG => 1 });
    like $r->{out}, qr/^hello \[z\]$/m, 'runs' or diag $r->{err};
    like $r->{out}, qr/^clean=1\s*$/m, 'in clean mode';
    like $r->{out}, qr/^Removing files in ".*\/temp-\d+"$/m, 'END block removes its directory';
    is_deeply [private_dirs($dir)], \@before, 'no private directory left';

    # A setting wider than its field is refused and nothing is written.
    make_vek("$dir/wide.vek", script => $APP, clean => "'123456'");
    $r = run([$vekl, '-B', '-q', "-O$dir/wide", 'wide.vek'], dir => $dir);
    isnt $r->{status}, 0, 'too long a setting fails';
    like $r->{err}, qr/^Setting "VEK_CLEAN=123456" from META\.yml does not fit its patch field \(15 characters\)$/m,
        'with a clear message';
    ok !-e "$dir/wide" && !glob("$dir/.wide*"), 'and leaves no file behind';
};

subtest 'output over its own source and bad sources' => sub {
    my $dir = fresh_dir();
    make_vek("$dir/app.vek", script => $APP, modules => \%MODULES);
    my $r = run([$vekl, '-B', '-q', "-O$dir/app.vek", 'app.vek'], dir => $dir);
    is $r->{status}, 0, 'output may name the source' or diag $r->{err};
    $r = run(["$dir/app.vek", 'same'], dir => $dir);
    like $r->{out}, qr/^hello \[same\]$/m, 'and the result runs';

    spew("$dir/prefixed.vek", "junk before the zip" . slurp("$dir/app.vek"));
    spew("$dir/notzip.vek", "not a zip at all\n");
    my @cases = (
        ['missing.vek', qr/^Cannot find 'missing\.vek': No such file or directory at /],
        ['notzip.vek', qr/^Read 'notzip\.vek' error: /],
        ['prefixed.vek', qr/^prefixed\.vek is not a VEK file at /],
    );
    for my $c (@cases) {
        my ($vek, $msg) = @$c;
        my $r = run([$vekl, '-B', '-q', "-O$dir/x", $vek], dir => $dir);
        isnt $r->{status}, 0, "$vek refused";
        like $r->{err}, $msg, "$vek: message";
        ok !-e "$dir/x", "$vek: no output";
    }
};

subtest 'a VEK file written by Info-ZIP zip' => sub {
    my $dir = fresh_dir();
    mkdir "$dir/tree";
    mkdir "$dir/tree/$_" for qw(lib script);
    spew("$dir/tree/META.yml", "vek:\n  clean: 0\n");
    spew("$dir/tree/MANIFEST", "MANIFEST\n");
    spew("$dir/tree/lib/Greeting.pm", $MODULES{'Greeting.pm'});
    spew("$dir/tree/script/app.pl", $APP);
    spew("$dir/tree/script/main.pl", main_pl('script/app.pl'));
    my $r = run(['sh', '-c', 'cd tree && zip -q -r -X ../app.vek META.yml MANIFEST lib script'], dir => $dir);
    is $r->{status}, 0, 'zip made it' or diag $r->{err};
    my $exe = pack_app($dir, 'app');
    $r = run([$exe, 'iz'], dir => $dir);
    like $r->{out}, qr/^hello \[iz\]$/m, 'the written executable runs' or diag $r->{err};
    $r = run(['unzip', '-tq', $exe], dir => $dir);
    like $r->{out}, qr/No errors detected/, 'unzip -t';
};

subtest 'shared libraries from the zip' => sub {
    my $dir = fresh_dir();
    require Config;
    my ($ver, $arch) = @Config::Config{qw(version archname)};
    make_vek("$dir/app.vek", script => $APP, modules => \%MODULES, extra => [
        ['shlib/libone.so.1', 'one'],
        ["shlib/$ver/$arch/libtwo.so", 'two two'],
        ['shlib/other/libthree.so', 'three'],
    ]);
    my $exe = pack_app($dir, 'app');
    my $r = run([$exe], dir => $dir, env => { VEK_GLOBAL_DEBUG => 1 });
    like $r->{out}, qr/^Extracting "shlib\/libone\.so\.1" to ".*\/libone\.so\.1"$/m, 'direct member extracted';
    (my $name = read_bundle($exe)->{marker}) =~ tr/\0//d;
    my ($cache) = glob("$dir/t/vek-*/cache-$name");
    is slurp("$cache/libone.so.1"), 'one', 'under its file name';
    is slurp("$cache/libtwo.so"), 'two two', 'version/architecture member too';
    ok !-e "$cache/libthree.so", 'another directory in between does not qualify';
    $r = run([$exe], dir => $dir, env => { VEK_GLOBAL_DEBUG => 1 });
    like $r->{out}, qr/^Skipping "shlib\/libone\.so\.1" since it already exists at ".*\/libone\.so\.1"$/m,
        'same name and size: not extracted again';
    unlike $r->{out}, qr/^Extracting "shlib/m, 'nothing extracted on the second run';
};

done_testing;
