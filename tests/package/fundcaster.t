# The shipped executable, run where no Perl is installed: outputs, the
# private directory in cache and clean mode, concurrent first runs, arguments.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use File::Find qw(find);
use File::Spec;

my $build = $ENV{VEK_BUILD_DIR} or plan skip_all => 'VEK_BUILD_DIR not set';
my $src   = $ENV{VEK_SOURCE_DIR};
my $exe   = "$build/Fundcaster";
my $hide  = "$src/tests/lib/without-perl";
plan skip_all => "$exe not built" unless -x $exe;

my $user = getpwuid($>);

# Runs the executable without Perl in a fresh base directory; returns
# (status, stdout, stderr).
sub run_packed {
    my ($opt, @args) = @_;
    my $dir = $opt->{cwd};
    my $out = "$opt->{tmp}/stdout.$$." . int(rand 1e9);
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        %ENV = (PATH => '/usr/local/bin:/usr/bin:/bin', TMPDIR => $opt->{tmp},
            USER => $user, %{ $opt->{env} // {} });
        chdir $dir or die "chdir $dir: $!";
        open STDOUT, '>', "$out.1" or die;
        open STDERR, '>', "$out.2" or die;
        exec $hide, $exe, @args or die "exec: $!";
    }
    waitpid $pid, 0;
    my $status = $? >> 8;
    return ($status, slurp("$out.1"), slurp("$out.2"));
}

sub slurp {
    my ($f) = @_;
    open my $fh, '<:raw', $f or return undef;
    local $/;
    my $d = <$fh>;
    return $d;
}

sub fresh { my $t = tempdir(CLEANUP => 1); return { tmp => $t, cwd => $t } }

my $table = join '', map { "$_\n" }
    '# Propability of a resultig money volume with the following input data:',
    '# Annualized Interest Rate: 3 %', '# Volatility: 0 %', '# Retention Period: 10 Years',
    '# Initial Money Volume: 10000',
    '# Yearly additional increase of the money volume from outside: 0', '#',
    '# The propability was calculated by simulating 1000 cycles.', '#', '# Columns:',
    '# Propability MoneyVolume', '100.0 13000';
my @zero = qw(-i 3 -v 0 -m 10000 -r 10);

subtest 'the system perl is hidden' => sub {
    my $pid = fork // die;
    if (!$pid) { open STDERR, '>', '/dev/null'; exec $hide, 'perl', '-e', 'exit 0' or exit 99 }
    waitpid $pid, 0;
    isnt $?, 0, 'perl does not run under the hiding helper';
};

subtest 'outputs' => sub {
    my $o = fresh();
    my ($st, $out, $err) = run_packed($o);
    is $st, 1, 'no arguments: status 1';
    like $out, qr/\AUsage:\n    Fundcaster -i <InterestRate>/, 'help text on stdout';
    is $err, '', 'nothing on stderr';

    my $plain_help = `perl -I$build/lib -I$src/lib $src/script/Fundcaster.pl 2>/dev/null`;
    is $out, $plain_help, 'help text equals the unpacked run';

    ($st, $out, $err) = run_packed($o, @zero);
    is $st, 0, 'data table: status 0';
    is $out, $table, 'exact data table';
    is $err, '', 'nothing on stderr';

    ($st, $out) = run_packed($o, @zero, '-c', 'out.csv');
    is $st, 0, 'csv: status 0';
    is slurp("$o->{cwd}/out.csv"), join('', map { "$_\r\n" }
        '"Propablity of money volumes after investment period",', ',',
        '"Annualized Interest Rate in [%]:",3', '"Volatility in [%]:",0',
        '"Retention Period in [Years]:",10', '"Initial Money Volume [MoneyUnits]:",10000',
        '"Yearly additional increase of the money volume from outside [MoneyUnits]:",0',
        '"Number of simulation cycles for resulting graph:",1000', ',',
        'Propability,MoneyVolume', '100.0,13000'), 'exact CSV report';

    ($st, $out, $err) = run_packed($o, qw(-i 3 -v 4 -m 10000 -r 10 -gm chart.png));
    is $st, 0, 'chart: status 0' or diag $err;
    my $png = slurp("$o->{cwd}/chart.png") // '';
    is substr($png, 0, 8), "\x89PNG\r\n\x1a\n", 'chart.png is a PNG';
};

# path => [inode, mtime, size] for everything below a directory.
sub snapshot {
    my ($dir) = @_;
    my %s;
    find({ no_chdir => 1, wanted => sub {
        my @st = lstat $_;
        $s{$_} = "$st[1]:$st[9]:$st[7]";
    } }, $dir);
    return \%s;
}

subtest 'cache mode' => sub {
    my $o = fresh();
    my ($st, $out) = run_packed($o, @zero);
    is $out, $table, 'first run';
    my ($cache) = glob "$o->{tmp}/vek-$user/cache-*";
    ok $cache && -d $cache, 'cache directory made' or return;
    my $before = snapshot($cache);
    sleep 1;    # a rewrite would show in the modification times
    ($st, $out) = run_packed($o, @zero);
    is $out, $table, 'second run';
    is_deeply snapshot($cache), $before, 'second run writes nothing into the private directory';
    my @odd = grep {
        my $rel = File::Spec->abs2rel($_, $cache);
        $rel ne '.' && $rel !~ m{^inc(?:/|\z)}
            && $rel !~ m{^(?:[0-9a-f]{8}\.(?:pm|pl|so)|Fundcaster|libperl\.so\.[\d.]+|libcrypt\.so\.\d+)\z}
    } keys %$before;
    is_deeply \@odd, [], 'no temporary or half-written file left';
};

subtest 'clean mode' => sub {
    my $o = fresh();
    my ($st, $out) = run_packed({ %$o, env => { VEK_GLOBAL_CLEAN => 1 } }, @zero);
    is $out, $table, 'runs in clean mode';
    my @left = glob "$o->{tmp}/vek-$user/*";
    is_deeply \@left, [], 'no private directory left behind';
};

subtest 'eight first runs at once' => sub {
    my $o = fresh();
    my @kids;
    for my $i (1 .. 8) {
        my $pid = fork // die;
        if (!$pid) {
            my ($st, $out, $err) = run_packed($o, @zero);
            exit($st == 0 && $out eq $table ? 0 : 1);
        }
        push @kids, $pid;
    }
    my $failed = 0;
    for (@kids) { waitpid $_, 0; $failed++ if $? }
    is $failed, 0, 'all eight succeed with the exact data table';
};

subtest 'arguments with blanks and stars' => sub {
    my $o = fresh();
    my ($st, $out, $err) = run_packed($o, @zero, '-gd', 'a b*.dat', '-c', '*');
    is $st, 0, 'status 0' or diag $err;
    is slurp("$o->{cwd}/a b*.dat"), $table, 'data table written to "a b*.dat"';
    ok -s "$o->{cwd}/*", 'CSV report written to "*"';
};

done_testing;
