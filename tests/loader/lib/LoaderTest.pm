package LoaderTest;
# Helpers for the launcher tests: run a program with an exact environment
# and capture its streams and status; build the paths a run should use.
use strict;
use warnings;

use Exporter 'import';
use File::Basename ();
use File::Temp qw(tempdir);
use lib File::Basename::dirname(__FILE__) . '/../../lib';
use TestFiles ();
use POSIX ();

our @EXPORT = qw(build_file vek_path test_env run_cmd write_file read_file
                 user_dir_name payload_sources fresh_dir @INC_ARGS);

# The boot finds the runtime modules of the source tree through these.
our @INC_ARGS = ("-I$ENV{VEK_SOURCE_DIR}/lib");

sub build_file { return "$ENV{VEK_BUILD_DIR}/$_[0]" }
sub vek_path   { return build_file('vek') }

# A private temporary directory per test file, removed at the end.
sub fresh_dir { return tempdir('vek-loader-XXXXXX', TMPDIR => 1, CLEANUP => 1) }

# The caller's environment without anything that steers the stages, with
# TMPDIR at $base, plus the given overrides (undef removes a variable).
sub test_env {
    my ($base, %set) = @_;
    my %env = map { $_ => $ENV{$_} }
        grep { !/^(VEK_|PERL5LIB$|PERLLIB$|PERL5OPT$|PERLIO$|TEMPDIR$|TEMP$|TMP$)/ } keys %ENV;
    $env{TMPDIR} = $base;
    for my $k (keys %set) {
        if (defined $set{$k}) { $env{$k} = $set{$k} } else { delete $env{$k} }
    }
    return \%env;
}

# Runs @cmd with exactly %$env; returns (stdout, stderr, exit status),
# the status being 128 + N for a signal.
sub run_cmd {
    my ($env, @cmd) = @_;
    my $dir = tempdir(CLEANUP => 1);
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        open STDIN, '<', '/dev/null';
        open STDOUT, '>', "$dir/out";
        open STDERR, '>', "$dir/err";
        %ENV = %$env;
        exec { $cmd[0] } @cmd or POSIX::_exit(127);
    }
    waitpid $pid, 0;
    my $status = $? & 127 ? 128 + ($? & 127) : $? >> 8;
    return (read_file("$dir/out"), read_file("$dir/err"), $status);
}

# Writes a whole file; dies when it cannot.
*write_file = \&TestFiles::spew;

sub read_file {
    my ($path) = @_;
    open my $fh, '<:raw', $path or return undef;
    local $/;
    return scalar <$fh>;
}

# User directory name as the stages form it for %$env.
sub user_dir_name {
    my ($env) = @_;
    my ($name) = grep { defined && length } $env->{USER}, $env->{USERNAME},
        scalar getpwuid($>);
    $name = 'SYSTEM' unless defined $name;
    $name =~ s/[^A-Za-z0-9]/_/g;
    return "vek-$name";
}

# name => source file of each carried file, as the build wrote them down.
sub payload_sources {
    my %src;
    for (split /\n/, read_file(build_file('loader/payload-files.txt'))) {
        my ($k, $v) = split /=/, $_, 2;
        $src{$k} = $v;
    }
    return \%src;
}

1;
