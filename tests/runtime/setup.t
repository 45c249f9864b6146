# Program path and private directory as the runtime works them out itself.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use Digest::SHA;
use FindBin;
use lib "$FindBin::Bin/../../lib";
use VEK::SetupTemp;
use VEK::SetupProgname;

my $dir = tempdir(CLEANUP => 1);
my $prog = "$dir/prog";
open my $fh, '>', $prog or die $!;
print {$fh} "program bytes\n";
close $fh;
my $sha = Digest::SHA->new(1)->addfile($prog)->hexdigest;
(my $user = getpwuid($>)) =~ s/\W/_/g;

sub with_env {
    my ($env, $code) = @_;
    local %ENV = %ENV;
    delete @ENV{qw(VEK_TEMP VEK_CLEAN VEK_TMPDIR TMPDIR TEMPDIR TEMP TMP VEK_PROGNAME)};
    $ENV{$_} = $env->{$_} for keys %$env;
    local $VEK::SetupTemp::VEKTemp;
    my $got = eval { VEK::SetupTemp::set_vek_temp_env() };
    return ($got, $@, $ENV{VEK_TEMP}, $ENV{VEK_CLEAN});
}

subtest 'private directory chosen' => sub {
    my ($got, $err) = with_env({ VEK_TEMP => "$dir/given" }, sub {});
    is $got, "$dir/given", 'VEK_TEMP is adopted';
    ok !-e "$dir/given", 'and nothing is created';

    my $base = "$dir/base1";
    mkdir $base;
    open my $f, '>', "$dir/a-file" or die $!;
    close $f;
    my ($temp, $e, $env) = with_env({ TMPDIR => "$dir/a-file", TEMPDIR => $base, VEK_PROGNAME => $prog });
    is $e, '', 'no error';
    is $temp, "$base/vek-$user/cache-$sha", 'cache directory named by the program digest; a TMPDIR file is skipped';
    is $env, $temp, 'exported as VEK_TEMP';
    ok -d $temp, 'created';
    is((stat "$base/vek-$user")[2] & 07777, 0700, 'user directory has mode 0700');

    my ($clean, undef, undef, $flag) = with_env({ TMPDIR => $base, VEK_PROGNAME => $prog, VEK_CLEAN => 1 });
    is $clean, "$base/vek-$user/temp-$$", 'clean mode: per-process directory';
    is $flag, 1, 'VEK_CLEAN stays set';

    my (undef, undef, undef, $fallback) = with_env({ TMPDIR => $base, VEK_PROGNAME => "$dir/missing" });
    is $fallback, 1, 'a program that cannot be read falls back to clean mode';
};

subtest 'an unsafe user directory is refused' => sub {
    my @cases = (
        ['group and others have access', sub { mkdir $_[0], 0755; chmod 0755, $_[0] }],
        ['others may enter', sub { mkdir $_[0], 0701; chmod 0701, $_[0] }],
        ['a symbolic link', sub { mkdir "$_[0].real", 0700; symlink "$_[0].real", $_[0] }],
        ['a plain file', sub { open my $f, '>', $_[0]; chmod 0700, $_[0] }],
    );
    push @cases, ['owned by another user', sub { mkdir $_[0], 0700; chown scalar(getpwnam 'nobody'), -1, $_[0] }]
        if $> == 0 && defined getpwnam 'nobody';
    my $n = 0;
    for my $case (@cases) {
        my ($name, $make) = @$case;
        my $base = "$dir/unsafe" . $n++;
        mkdir $base;
        $make->("$base/vek-$user");
        my ($got, $err) = with_env({ TMPDIR => $base, VEK_PROGNAME => $prog });
        is $err, "$0: private subdirectory $base/vek-$user is unsafe (please remove it and retry your operation)\n",
            "$name: refused, naming the program as the launcher does";
        ok !glob("$base/vek-$user*/cache-*"), "$name: nothing created inside";
    }
};

subtest 'a private user directory made under a strict umask is accepted' => sub {
    # Launcher and boot accept any mode closed to group and others.
    my $base = "$dir/strict";
    mkdir $base;
    mkdir "$base/vek-$user", 0700;
    chmod 0500, "$base/vek-$user";
    my ($got, $err) = with_env({ TMPDIR => $base, VEK_PROGNAME => $prog });
    chmod 0700, "$base/vek-$user";
    is $err, '', 'no error';
    is $got, "$base/vek-$user/cache-$sha", 'the cache directory is chosen';
};

subtest 'program path' => sub {
    local %ENV = %ENV;
    $ENV{VEK_PROGNAME} = $prog;
    is VEK::SetupProgname::set_progname(), $prog, 'VEK_PROGNAME is adopted';
    mkdir "$dir/bin";
    open my $f, '>', "$dir/bin/tool" or die $!;
    print {$f} "x";
    close $f;
    delete $ENV{VEK_PROGNAME};
    local $0 = 'tool';
    $ENV{PATH} = "$dir/nowhere:$dir/bin";
    is VEK::SetupProgname::set_progname(), "$dir/bin/tool", 'a bare name is found along PATH';
};

done_testing;
