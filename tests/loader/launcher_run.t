# The launcher runs a script through the carried host: arguments, exit
# status, errors, the exported argument variables, failures of its own.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use LoaderTest;

my $tmp = fresh_dir();
my $vek = vek_path();
my $env = test_env($tmp);

my $echo = write_file("$tmp/echo.pl", <<'PL');
print "arg=[$_]\n" for @ARGV;
print "x=$^X\n";
print "env $_=$ENV{$_}\n" for grep { /^VEK_ARG/ } sort keys %ENV;
exit($ENV{WANT_STATUS} // 0);
PL

{
    my @args = ('a', 'b c', '-x', '--', '*', '');
    my ($out, $err, $st) = run_cmd($env, $vek, @INC_ARGS, $echo, @args);
    is $st, 0, 'script ends with status 0';
    is_deeply [ $out =~ /^arg=\[(.*)\]$/mg ], \@args,
        'arguments reach the script exactly, blanks, options and stars included';
    like $out, qr/^x=perl$/m, '$^X is perl';
    is $err, '', 'nothing on stderr';
}

{
    my %inherited = (VEK_ARGC => 99, VEK_ARGV_1 => 'old', VEK_ARGV_7 => 'stays', WANT_STATUS => 3);
    my ($out, undef, $st) = run_cmd(test_env($tmp, %inherited), $vek, @INC_ARGS, $echo, 'p', 'q r');
    is $st, 3, 'exit 3 in the script gives status 3';
    my %seen = $out =~ /^env (\w+)=(.*)$/mg;
    is_deeply \%seen,
        { VEK_ARGC => 5, VEK_ARGV_0 => $vek, VEK_ARGV_1 => $INC_ARGS[0], VEK_ARGV_2 => $echo,
          VEK_ARGV_3 => 'p', VEK_ARGV_4 => 'q r', VEK_ARGV_7 => 'stays' },
        'arguments exported whole; stale VEK_ARGV_1 replaced, VEK_ARGV_7 left alone'
        or diag explain \%seen;
}

{
    my $dies = write_file("$tmp/dies.pl", "die qq{broken here\\n};\n");
    my ($out, $err, $st) = run_cmd($env, $vek, @INC_ARGS, $dies);
    isnt $st, 0, 'an error gives a non-zero status';
    like $err, qr/broken here/, 'and its message';

    my $killed = write_file("$tmp/killed.pl", "kill 'KILL', \$\$; sleep 5;\n");
    (undef, undef, $st) = run_cmd($env, $vek, @INC_ARGS, $killed);
    is $st, 128 + 9, 'a host killed by signal 9 gives 137';
}

# Failures of the launcher itself.
{
    my $gone = "$tmp/no/such/dir";
    my ($out, $err, $st) = run_cmd(test_env($tmp, VEK_GLOBAL_TEMP => $gone), $vek, @INC_ARGS, $echo);
    is $st, 255, 'private directory that cannot be created: 255';
    is $err, "$vek: creation of private cache subdirectory $gone failed (errno= 2)\n",
        'with the creation message';

    my $fixed = "$tmp/fixed";
    mkdir $fixed or die;
    write_file("$fixed/libcrypt.so.1", 'short');
    ($out, $err, $st) = run_cmd(test_env($tmp, VEK_GLOBAL_TEMP => $fixed), $vek, @INC_ARGS, $echo);
    is $st, 255, 'payload file present with another size: 255';
    is $err, "$vek: creation of $fixed/libcrypt.so.1 failed (errno=17)\n", 'with errno 17';
    is read_file("$fixed/libcrypt.so.1"), 'short', 'and the file is left as it was';

    unlink "$fixed/libcrypt.so.1";
    (undef, undef, $st) = run_cmd(test_env($tmp, VEK_GLOBAL_TEMP => $fixed), $vek, @INC_ARGS, $echo);
    is $st, 0, 'fixed directory filled by a normal run';
    chmod 0644, "$fixed/vek" or die;
    ($out, $err, $st) = run_cmd(test_env($tmp, VEK_GLOBAL_TEMP => $fixed), $vek, @INC_ARGS, $echo);
    is $st, 255, 'a host that cannot be started gives -1 (255)';
    is $out, '', 'and nothing ran';
}

# A user directory that cannot be made (its name is too long) is reported
# as a failed creation, not as an unsafe directory to remove.
{
    my $user = 'u' x 300;
    my $user_dir = "$tmp/vek-$user";
    my @stages = ([ $vek, ' ' ], [ build_file('loader/vek-host'), '' ]);
    for (@stages) {
        my ($program, $blank) = @$_;
        my ($out, $err, $st) = run_cmd(test_env($tmp, USER => $user), $program, @INC_ARGS, $echo);
        my $message = "$program: creation of private cache subdirectory $user_dir failed "
            . "(errno=${blank}36)\n";
        is $st, 255, "$program: user directory not made, status 255";
        is substr($err, 0, length $message), $message, "$program: and the creation message";
        is $out, '', "$program: and nothing ran";
    }
}

done_testing;
