# The environment block routines, run through a small driver against an
# exact starting environment: look-up, set (in place or appended), remove,
# the stage preparation and the clean-mode decision.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use LoaderTest;

my $driver = build_file('tests/loader/vek-env-driver');
my $tmp = fresh_dir();

# Runs the driver with exactly the entries of @$env, in this order.
sub drive {
    my ($env, @commands) = @_;
    my $program = ref $env eq 'HASH' ? $env->{program} : $driver;
    my @entries = ref $env eq 'HASH' ? @{ $env->{entries} } : @$env;
    my $pid = open my $fh, '-|' // die;
    if (!$pid) {
        # env -i builds the environment in the order of its arguments.
        require POSIX;
        exec { '/usr/bin/env' } 'env', '-i', @entries, $program, @commands or POSIX::_exit(127);
    }
    my @out = <$fh>;
    close $fh;
    chomp @out;
    return \@out;
}

my @base = ('A=1', 'Path=/bin', 'B=', 'vek_temp=lower');
my @lookups = (
    [ 'value and slot'                     => [ get => 'Path' ],        [ '/bin@1' ] ],
    [ 'empty value is found'               => [ get => 'B' ],           [ '@2' ] ],
    [ 'only the part before "=" counts'    => [ get => 'A=whatever' ],  [ '1@0' ] ],
    [ 'names match exactly'                => [ get => 'VEK_TEMP' ],    [ '(none)@-1' ] ],
    [ 'absent'                             => [ get => 'C' ],           [ '(none)@-1' ] ],
);
for (@lookups) {
    my ($what, $cmd, $want) = @$_;
    is_deeply drive(\@base, @$cmd), $want, "get: $what";
}

my @edits = (
    [ 'shorter value overwrites in place'   => [ set => 'Path', '/x' ],
      [ 'A=1', 'Path=/x', 'B=', 'vek_temp=lower' ] ],
    [ 'longer value keeps the slot'         => [ set => 'Path=junk', '/usr/local/bin' ],
      [ 'A=1', 'Path=/usr/local/bin', 'B=', 'vek_temp=lower' ] ],
    [ 'new name appended at the end'        => [ set => 'C', 'new', set => 'D', 'newer' ],
      [ @base, 'C=new', 'D=newer' ] ],
    [ 'one leading "=" of a value dropped'  => [ set => 'E', '=x', set => 'F', '==y' ],
      [ @base, 'E=x', 'F==y' ] ],
    [ 'remove keeps the order of the rest'  => [ unset => 'Path' ],
      [ 'A=1', 'B=', 'vek_temp=lower' ] ],
    [ 'remove takes every entry of a name'  => [ set => 'G', 'x', unset => 'A', unset => 'G' ],
      [ 'Path=/bin', 'B=', 'vek_temp=lower' ] ],
);
for (@edits) {
    my ($what, $cmd, $want) = @$_;
    my @out = @{ drive(\@base, @$cmd, 'dump') };
    @out = grep { $_ ne '0' } @out;    # set's return codes
    is_deeply \@out, [ @$want, '--' ], "edit: $what";
}
is_deeply drive([ 'A=1', 'A=2', 'B=3' ], unset => 'A', 'dump'), [ 'B=3', '--' ],
    'duplicate entries all removed';

# Stage preparation.
my @inherited = ('PERL5LIB=/p', 'PERLLIB=/p', 'PERL5OPT=-w', 'PERLIO=:raw', 'VEK_INITIALIZED=2',
                 'VEK_SPAWNED=1', 'VEK_TEMP=/t', 'VEK_CLEAN=1', 'VEK_DEBUG=1', 'VEK_CACHE=c',
                 'VEK_PROGNAME=p', 'VEK_ARGC=3', 'VEK_ARGV_0=a', 'VEK_ARGV_1=b', 'VEK_TMPDIR=/kept',
                 'HOME=/root');
is_deeply drive(\@inherited, 'init', 'dump', 'clean'),
    [ 'VEK_ARGV_1=b', 'VEK_TMPDIR=/kept', 'HOME=/root', 'VEK_INITIALIZED=1', '--', 0 ],
    'init clears the stage and interpreter variables, keeps VEK_ARGV_1 and VEK_TMPDIR';

my @globals = (
    [ 'debug and tmpdir mapped'          => [ 'VEK_GLOBAL_DEBUG=', 'VEK_GLOBAL_TMPDIR=/g' ],
      [ 'VEK_DEBUG=', 'VEK_TMPDIR=/g' ], 0 ],
    [ 'clean mapped'                     => [ 'VEK_GLOBAL_CLEAN=yes' ], [ 'VEK_CLEAN=yes' ], 1 ],
    [ 'an empty temp wins over clean'    => [ 'VEK_GLOBAL_TEMP=', 'VEK_GLOBAL_CLEAN=1' ],
      [ 'VEK_TEMP=' ], 0 ],
);
for (@globals) {
    my ($what, $set, $want, $clean) = @$_;
    my $out = drive($set, 'init', 'dump', 'clean');
    is_deeply $out, [ @$set, @$want, 'VEK_INITIALIZED=1', '--', $clean ], "init: $what";
}

my @decisions = ([ undef, 0 ], [ '', 0 ], [ '0', 0 ], [ '00', 0 ], [ '1', 1 ], [ 'yes', 1 ],
                 [ '1    ', 1 ]);
for (@decisions) {
    my ($value, $want) = @$_;
    my @env = defined $value ? ("VEK_CLEAN=$value") : ();
    is drive(\@env, 'clean', set => 'VEK_CLEAN', '1', 'clean')->[0], $want,
        'clean mode with VEK_CLEAN ' . (defined $value ? "'$value'" : 'absent');
}
is_deeply drive([], 'clean', set => 'VEK_CLEAN', '1', 'clean'), [ 0, 0, 0 ],
    'the decision is remembered';

# The patch field, rewritten in a copy of the program.
{
    my $image = read_file($driver);
    my $field = '__ENV_VEK_' . 'CLEAN__' . (' ' x 15);
    my $at = index $image, $field;
    substr($image, $at, 32) = '__ENV_VEK_' . 'CLEAN__VEK_CLEAN=1    ';
    my $patched = write_file("$tmp/driver", $image);
    chmod 0755, $patched;
    is_deeply drive({ program => $patched, entries => [] }, 'init', 'dump', 'clean'),
        [ 'VEK_CLEAN=1    ', 'VEK_INITIALIZED=1', '--', 1 ],
        'filled field: VEK_CLEAN with its five characters, clean mode on';
    is_deeply drive({ program => $patched, entries => ['VEK_GLOBAL_CLEAN=0'] }, 'init', 'clean'),
        [ 0 ], 'VEK_GLOBAL_CLEAN wins over the field';
    is_deeply drive([], 'init', 'dump'), [ 'VEK_INITIALIZED=1', '--' ],
        'unfilled field: no VEK_CLEAN';
}

done_testing;
