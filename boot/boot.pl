# First boot script: the least the host needs. Runs the script named by the
# first argument. Loads nothing before it has to.
my $clean_field = '__ENV_VEK_CLEAN__               ';
BEGIN {
    Internals::VEK::BOOT() if defined &Internals::VEK::BOOT;
    if ($ENV{VEK_ARGV_0}) {
        my $argc = $ENV{VEK_ARGC} || 0;
        @ARGV = map { $ENV{"VEK_ARGV_$_"} } 1 .. $argc - 1;
        $0 = $ENV{VEK_ARGV_0};
    }
    else {
        delete $ENV{$_} for grep { /^VEK_ARGV_/ } keys %ENV;
    }
    # Leading -I<dir> options add library directories, as the full loader's do.
    while (@ARGV && $ARGV[0] =~ /^-I(.*)\z/s) { unshift @INC, $1; shift @ARGV }
    die "Usage: $0 script.pl [arguments]\n" unless @ARGV;
    my $script = shift @ARGV;
    $0 = $script;
    package main;
    # A relative path would be searched in @INC by do; anchor it here.
    my $path = $script =~ m{^\.{0,2}/} ? $script : "./$script";
    my $ok = do $path;
    my $err = $@;
    if (!defined $ok && !$err && $!) {
        die "Can't open perl script \"$script\": $!\n";
    }
    if ($err) {
        exit($1) if $err =~ /^_TK_EXIT_\((\d+)\)/;
        die $err;
    }
    exit 0;
}
