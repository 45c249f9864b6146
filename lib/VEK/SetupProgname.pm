package VEK::SetupProgname;
use strict;
use warnings;
use Config ();
use File::Spec ();

# Path of the running program: what the launcher exported, else $0.
our $Progname = (defined $ENV{VEK_PROGNAME} && length $ENV{VEK_PROGNAME})
    ? $ENV{VEK_PROGNAME} : $0;

sub _non_empty_file {
    my ($path) = @_;
    open my $fh, '<', $path or return 0;
    my $size = -s $fh;
    close $fh;
    return $size ? 1 : 0;
}

sub _has_dir_part {
    my ($path) = @_;
    my (undef, $dirs) = File::Spec->splitpath($path);
    return length($dirs) ? 1 : 0;
}

sub set_progname {
    my $exe = defined $Config::Config{_exe} ? $Config::Config{_exe} : '';
    my $from_env = defined $ENV{VEK_PROGNAME} && length $ENV{VEK_PROGNAME};
    my $name = $from_env ? $ENV{VEK_PROGNAME} : $0;
    $name = $Progname unless defined $name && length $name;
    $Progname = $name;

    if (!$from_env || _has_dir_part($name)) {
        return $Progname if _non_empty_file($name);
        if (length $exe && -s "$name$exe") {
            return $Progname = "$name$exe";
        }
    }
    # Not found as given: look along PATH, preferring the suffixed form.
    my $temp = $ENV{VEK_TEMP};
    for my $dir (split /\Q$Config::Config{path_sep}\E/, (defined $ENV{PATH} ? $ENV{PATH} : '')) {
        next if !length $dir;
        next if defined $temp && $dir eq $temp;
        for my $candidate (File::Spec->catfile($dir, "$name$exe"),
                           File::Spec->catfile($dir, $name)) {
            return $Progname = $candidate if -f $candidate && -s _;
        }
    }
    return $Progname;
}

1;
