package BootTest;
# Shared pieces of the boot tests: where the built loaders are, running a
# program with a time limit in a private temporary directory, building small
# VEK files, and reading a written executable without the boot's own code.
use strict;
use warnings;
use Exporter 'import';
use Archive::Zip qw(:ERROR_CODES :CONSTANTS);
use File::Basename ();
use File::Spec ();
use File::Temp ();
use lib File::Basename::dirname(__FILE__) . '/../../lib';
use TestFiles qw(source_dir slurp spew main_pl);
use Test::More ();

our @EXPORT = qw(source_dir build_file need_build fresh_dir run slurp spew
                 make_vek read_bundle main_pl private_dirs);

sub build_file {
    my ($name) = @_;
    my $dir = $ENV{VEK_BUILD_DIR} || File::Spec->catdir(source_dir(), 'build');
    return File::Spec->catfile($dir, $name);
}

# Skips the whole test file unless the named build products exist.
sub need_build {
    for my $name (@_) {
        my $file = build_file($name);
        Test::More::plan(skip_all => "$file is not built") unless -x $file;
    }
}

sub fresh_dir { return File::Temp::tempdir(CLEANUP => 1) }

# run(\@cmd, dir => $tmp, env => {...}, timeout => 60, wrap => [...])
# Runs in $tmp with TMPDIR and VEK_TMPDIR pointing at $tmp/t and without
# inherited VEK_* settings. Returns a hash: status, signal, out, err, timeout.
sub run {
    my ($cmd, %o) = @_;
    my $dir = $o{dir} or die 'run needs dir';
    my $tmp = "$dir/t";
    mkdir $tmp;
    my %env = (%ENV, TMPDIR => $tmp, VEK_TMPDIR => $tmp);
    delete $env{$_} for grep { /^VEK_/ && !/^VEK_(?:TMPDIR|BUILD_DIR|SOURCE_DIR)\z/ } keys %env;
    my $extra = $o{env} || {};
    for my $k (keys %$extra) {
        if (defined $extra->{$k}) { $env{$k} = $extra->{$k} } else { delete $env{$k} }
    }
    my ($outf, $errf) = ("$dir/.out", "$dir/.err");
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        chdir $dir or die "chdir $dir: $!";
        %ENV = %env;
        open STDIN, '<', '/dev/null';
        open STDOUT, '>', $outf or die;
        open STDERR, '>', $errf or die;
        setpgrp(0, 0);
        exec @{ $o{wrap} || [] }, @$cmd or die "exec $cmd->[0]: $!";
    }
    my $limit = $o{timeout} || 120;
    my $timed_out = 0;
    local $SIG{ALRM} = sub { $timed_out = 1; kill 'KILL', -$pid };
    alarm $limit;
    waitpid $pid, 0;
    my $st = $?;
    alarm 0;
    return { status => $st >> 8, signal => $st & 127, timeout => $timed_out,
             out => slurp($outf), err => slurp($errf) };
}

# make_vek($path, script => TEXT, clean => VALUE, modules => {path => text},
#          extra => [[member, content], ...], meta => TEXT)
# A VEK file as the packer writes one: directory entries, MANIFEST,
# META.yml, the library files, the application and script/main.pl.
sub make_vek {
    my ($path, %o) = @_;
    my $app = 'script/app.pl';
    my %lib = %{ $o{modules} || {} };
    my $meta = defined $o{meta} ? $o{meta} : join '',
        "build_requires: {}\n", "dist_name: app\n", "distribution_type: vek\n", "vek:\n",
        '  clean: ' . (defined $o{clean} ? $o{clean} : 0) . "\n",
        "  signature: ''\n", "  verbatim: 0\n", "  version: 1.005\n";
    my @files = (['META.yml', $meta],
                 (map { ["lib/$_", $lib{$_}] } sort keys %lib),
                 @{ $o{extra} || [] },
                 [$app, $o{script}], ['script/main.pl', main_pl($app)]);
    my $manifest = join "\n", '    <!-- accessible as jar:file:///NAME.vek!/MANIFEST -->',
                   'MANIFEST', map { $_->[0] } @files;
    my $zip = Archive::Zip->new;
    $zip->addDirectory($_) for 'lib/', 'script/';
    for my $f (['MANIFEST', "$manifest\n"], @files) {
        my $m = $zip->addString($f->[1], $f->[0]);
        $m->desiredCompressionMethod(length $f->[1] ? COMPRESSION_DEFLATED : COMPRESSION_STORED);
    }
    $zip->writeToFileNamed($path) == AZ_OK or die "cannot write $path";
    return $path;
}

# Reads the bundle of an executable from its end. Returns a hash:
# size, loader (its length), offset, marker (name), records [{name, crc,
# path, content, at}], stop (tag that ended the walk), zip_at.
sub read_bundle {
    my ($file) = @_;
    my $d = slurp($file);
    my $e = length $d;
    return { size => $e } unless $e >= 58 && substr($d, $e - 8) eq "\nVEK.pm\n";
    my %b = (size => $e, offset => unpack('N', substr($d, $e - 12, 4)));
    $b{loader} = $e - 12 - $b{offset};
    $b{marker} = substr($d, $e - 18, 6) eq "\0CACHE" ? substr($d, $e - 58, 41) : undef;
    my $p = $b{loader};
    my @rec;
    while (substr($d, $p, 4) eq 'FILE') {
        my $n = unpack 'N', substr($d, $p + 4, 4);
        my $name = substr($d, $p + 8, $n);
        my $m = unpack 'N', substr($d, $p + 8 + $n, 4);
        my ($crc, $path) = $name =~ m{^([0-9a-f]{8})/(.*)\z}s;
        push @rec, { at => $p, name => $name, crc => $crc, path => $path,
                     content => substr($d, $p + 12 + $n, $m) };
        $p += 12 + $n + $m;
    }
    $b{records} = \@rec;
    $b{stop} = substr($d, $p, 4);
    $b{zip_at} = $p if $b{stop} eq "PK\003\004";
    $b{data} = $d;
    return \%b;
}

# Private directories below the per-test temporary directory.
sub private_dirs {
    my ($dir) = @_;
    return map { File::Basename::basename($_) } glob("$dir/t/vek-*/*");
}

1;
