package FundcasterRun;
# Runs the estimator script with the system's Perl and captures what it does.
use strict;
use warnings;
use Exporter 'import';
use Cwd qw(getcwd);
use File::Spec;
use File::Temp qw(tempdir);
use POSIX ();

our @EXPORT_OK = qw(run_fundcaster source_dir build_dir private_tmpdir slurp);

sub source_dir { $ENV{VEK_SOURCE_DIR} || getcwd() }
sub build_dir  { $ENV{VEK_BUILD_DIR} || File::Spec->catdir(source_dir(), 'build') }

# A temporary directory of the test's own; TMPDIR points into it so that
# nothing the program creates meets another test's files.
my $Root;

sub private_tmpdir {
    my $dir = $Root = tempdir(CLEANUP => 1);
    mkdir "$dir/tmp" or die "mkdir: $!";
    $ENV{TMPDIR} = "$dir/tmp";
    $ENV{VEK_TMPDIR} = "$dir/tmp";
    return $dir;
}

sub slurp {
    my ($path) = @_;
    open(my $fh, '<:raw', $path) or return undef;
    local $/;
    return scalar <$fh>;
}

# run_fundcaster(args => [...], cwd => dir, env => {NAME => value|undef},
#                stdout => file instead of capturing)
# Returns { out, err, status }. From the source directory the script is named
# relatively, as a user there would, so messages carry "script/Fundcaster.pl".
sub run_fundcaster {
    my (%o) = @_;
    my $src = source_dir();
    my $cwd = $o{cwd} || $src;
    my $script = $cwd eq $src ? 'script/Fundcaster.pl' : "$src/script/Fundcaster.pl";
    # Captured streams live beside TMPDIR, not in it: tests look into TMPDIR.
    my $scratch = tempdir(CLEANUP => 1, $Root ? (DIR => $Root) : ());
    my @cmd = ($^X, '-I' . build_dir() . '/lib', "-I$src/lib", $script, @{ $o{args} || [] });
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        chdir $cwd or POSIX::_exit(126);
        while (my ($k, $v) = each %{ $o{env} || {} }) {
            if (defined $v) { $ENV{$k} = $v } else { delete $ENV{$k} }
        }
        open(STDIN, '<', '/dev/null');
        open(STDOUT, '>', $o{stdout} || "$scratch/out") or POSIX::_exit(126);
        open(STDERR, '>', "$scratch/err") or POSIX::_exit(126);
        { no warnings 'exec'; exec { $cmd[0] } @cmd; }
        POSIX::_exit(127);
    }
    waitpid($pid, 0);
    return { status => $? >> 8, signal => $? & 127,
             out => slurp("$scratch/out"), err => slurp("$scratch/err") };
}

1;
