package VEKTest::Fixture;
# Builds fake packed programs (loader bytes followed by a zip) and runs them
# through a stand-in boot in a child perl.
use strict;
use warnings;
use Exporter 'import';
use Archive::Zip qw(:ERROR_CODES :CONSTANTS);
use File::Basename ();
use File::Find ();
use File::Path ();
use File::Spec ();
use File::Temp ();
use lib File::Basename::dirname(__FILE__) . '/../../../lib';
use TestFiles qw(source_dir slurp main_pl);

our @EXPORT_OK = qw(source_dir main_pl write_exe run_exe start_exe finish_exe snapshot slurp);

# members: list of [name, content]; a name ending in "/" is a directory.
# form: 'azip'     - Archive::Zip written after the loader bytes, offsets
#                    counting from the start of the whole file
#       'cat'      - Info-ZIP zip appended with cat, offsets from its own start
#       'adjusted' - as 'cat', then 'zip -A' makes offsets count from the file start
sub write_exe {
    my (%o) = @_;
    my $path = $o{path};
    my $form = $o{form} || 'azip';
    my $prefix = defined $o{prefix} ? $o{prefix} : "#!/bin/false\n" . ("\x7fELF loader bytes\n" x 64);
    if ($form eq 'azip') {
        my $zip = Archive::Zip->new;
        for my $m (@{ $o{members} }) {
            my ($name, $content) = @$m;
            if ($name =~ m{/\z}) { $zip->addDirectory($name); next }
            my $member = $zip->addString($content, $name);
            $member->desiredCompressionMethod(length $content ? COMPRESSION_DEFLATED : COMPRESSION_STORED);
        }
        open my $fh, '>:raw', $path or die "$path: $!";
        print {$fh} $prefix;
        $zip->writeToFileHandle($fh, 1) == AZ_OK or die "zip write failed";
        close $fh or die $!;
    }
    else {
        my $tree = File::Temp::tempdir(CLEANUP => 1);
        my @names;
        for my $m (@{ $o{members} }) {
            my ($name, $content) = @$m;
            my $file = "$tree/$name";
            if ($name =~ m{/\z}) { File::Path::mkpath($file); push @names, $name; next }
            File::Path::mkpath(File::Basename::dirname($file));
            open my $fh, '>:raw', $file or die "$file: $!";
            print {$fh} $content;
            close $fh;
            push @names, $name;
        }
        my $zipfile = "$tree.zip";
        my $pid = fork // die "fork: $!";
        if (!$pid) {
            chdir $tree or die $!;
            open STDOUT, '>', '/dev/null';
            exec 'zip', '-q', '-X', $zipfile, @names or die "zip: $!";
        }
        waitpid $pid, 0;
        die "zip failed" if $?;
        open my $fh, '>:raw', $path or die "$path: $!";
        print {$fh} $prefix, slurp($zipfile);
        close $fh;
        unlink $zipfile;
        if ($form eq 'adjusted') {
            system('zip', '-q', '-A', $path) == 0 or die "zip -A failed";
        }
    }
    chmod 0755, $path;
    return $path;
}

# Runs the program through the stand-in boot. env: extra environment (undef
# deletes); preload: modules loaded before the runtime narrows @INC.
sub run_exe { return finish_exe(start_exe(@_)) }

# As run_exe, without waiting: returns what finish_exe needs.
sub start_exe {
    my (%o) = @_;
    my $dir = File::Temp::tempdir(CLEANUP => 1);
    my $src = source_dir();
    my $boot = File::Spec->catfile($src, 'tests', 'runtime', 'lib', 'fake_boot.pl');
    my %env = (VEK_PROGNAME => $o{exe}, VEK_TEMP => $o{temp}, TMPDIR => $dir, %{ $o{env} || {} });
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        delete @ENV{qw(VEK_CLEAN VEK_APP_REUSE VEK_0 PERL5LIB PERL5OPT)};
        for my $k (keys %env) {
            if (defined $env{$k}) { $ENV{$k} = $env{$k} } else { delete $ENV{$k} }
        }
        open STDOUT, '>', "$dir/out" or die $!;
        open STDERR, '>', "$dir/err" or die $!;
        exec $^X, "-I$src/lib", (map { "-M$_" } @{ $o{preload} || [] }), $boot, @{ $o{args} || [] };
        die "exec: $!";
    }
    return { pid => $pid, dir => $dir };
}

sub finish_exe {
    my ($run) = @_;
    my ($pid, $dir) = @$run{qw(pid dir)};
    waitpid $pid, 0;
    my $status = $? & 127 ? 128 + ($? & 127) : $? >> 8;
    return { status => $status, out => slurp("$dir/out"), err => slurp("$dir/err") };
}

# relative path => "inode mtime size" for everything below $dir.
sub snapshot {
    my ($dir) = @_;
    my %seen;
    File::Find::find({ no_chdir => 1, wanted => sub {
        my @st = lstat $_;
        (my $rel = $_) =~ s{^\Q$dir\E/?}{};
        $seen{$rel} = "$st[1] $st[9] $st[7]";
    } }, $dir);
    return \%seen;
}

1;
