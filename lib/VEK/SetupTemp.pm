package VEK::SetupTemp;
use strict;
use warnings;
use Errno ();
use File::Spec ();
use VEK::SetupProgname ();

# The private directory, untainted.
our $VEKTemp;
$VEKTemp = _untaint($ENV{VEK_TEMP}) if defined $ENV{VEK_TEMP} && length $ENV{VEK_TEMP};

sub _untaint {
    my ($text) = @_;
    return undef unless defined $text;
    my ($clean) = $text =~ /\A(.*)\z/s;
    return $clean;
}

sub _base_dir {
    for my $var (qw(VEK_TMPDIR TMPDIR TEMPDIR TEMP TMP)) {
        my $dir = $ENV{$var};
        return $dir if defined $dir && length $dir && -d $dir && -w _;
    }
    for my $dir ('/tmp', '.') {
        return $dir if -d $dir && -w _;
    }
    return undef;
}

sub _user_name {
    my $name = eval { (getpwuid($>))[0] };
    for my $var (qw(USERNAME USER)) {
        last if defined $name && length $name;
        $name = $ENV{$var} if $ENV{$var};
    }
    $name = 'SYSTEM' unless defined $name && length $name;
    $name =~ s/\W/_/g;
    return $name;
}

# The user directory lives in a directory every user may write: it must be
# ours, private and real before anything is written into it or run from it.
sub _check_user_dir {
    my ($path) = @_;
    my @st = lstat $path;
    if (!@st) {
        warn "stat of private subdirectory $path failed (errno=$!)\n";
        die "unable to create cache directory\n";
    }
    if (-l _ || !-d _ || $st[4] != $> || ($st[2] & 077)) {
        die "$0: private subdirectory $path is unsafe (please remove it and retry your operation)\n";
    }
    return 1;
}

sub _cache_name {
    my ($progname) = @_;
    my @st = stat $progname or return undef;
    for my $module (qw(Digest::SHA Digest::SHA1 Digest::MD5)) {
        next unless eval "require $module; 1";
        my $ctx = $module eq 'Digest::SHA' ? Digest::SHA->new(1) : $module->new;
        open my $fh, '<:raw', $progname or return undef;
        $ctx->addfile($fh);
        close $fh;
        return $ctx->hexdigest;
    }
    return $st[9];
}

sub set_vek_temp_env {
    if (defined $ENV{VEK_TEMP} && length $ENV{VEK_TEMP}) {
        return $VEKTemp = _untaint($ENV{VEK_TEMP});
    }
    my $base = _base_dir();
    return $VEKTemp = undef unless defined $base;

    my $user_dir = File::Spec->catdir($base, 'vek-' . _user_name());
    if (!mkdir($user_dir, 0700) && $! != Errno::EEXIST()) {
        warn "creation of private subdirectory $user_dir failed (errno=$!)\n";
        die "unable to create cache directory\n";
    }
    _check_user_dir($user_dir);

    my $name;
    $name = _cache_name(VEK::SetupProgname::set_progname()) unless $ENV{VEK_CLEAN};
    my $dir;
    if (defined $name) {
        $dir = File::Spec->catdir($user_dir, "cache-$name");
    }
    else {
        $ENV{VEK_CLEAN} = 1;
        $dir = File::Spec->catdir($user_dir, "temp-$$");
    }
    $ENV{VEK_TEMP} = $dir;
    mkdir $dir, 0700;
    return $VEKTemp = _untaint($dir);
}

1;
