# Clean mode runs in a per-process directory removed at exit; a directory
# named through VEK_GLOBAL_TEMP is used as it is and never removed; the
# launcher's own patch field, rewritten in the file, turns clean mode on.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use LoaderTest;

my $tmp = fresh_dir();
my $vek = vek_path();

# Reports its private directory and leaves things in it for the removal:
# a subdirectory, a dot file and a link to a directory outside.
my $outside = "$tmp/outside";
mkdir $outside or die;
write_file("$outside/keep", 'keep');
my $script = write_file("$tmp/fill.pl", <<"PL");
my \$d = \$ENV{VEK_TEMP};
print "temp=\$d\\n";
print "host=", (-x "\$d/vek" ? 1 : 0), "\\n";
mkdir "\$d/sub"; mkdir "\$d/sub/deeper";
open my \$f, '>', "\$d/sub/deeper/file" or die; close \$f;
open \$f, '>', "\$d/.dotfile" or die; close \$f;
symlink '$outside', "\$d/link" or die;
PL

sub run_fill {
    my ($base, %set) = @_;
    my $cmd = delete $set{cmd} // [$vek];
    my $env = test_env($base, %set);
    my ($out, $err, $st) = run_cmd($env, @$cmd, @INC_ARGS, $script);
    my ($temp) = $out =~ /^temp=(.*)$/m;
    return ($temp, $st, $out, $err, $env);
}

{
    my $base = "$tmp/clean";
    mkdir $base or die;
    my ($temp, $st, $out, undef, $env) = run_fill($base, VEK_GLOBAL_CLEAN => 1);
    my $user_dir = "$base/" . user_dir_name($env);
    is $st, 0, 'clean run works';
    like $temp, qr{^\Q$user_dir\E/temp-\d+$}, 'in a per-process directory';
    like $out, qr/^host=1$/m, 'which held the host during the run';
    ok !-e $temp, 'removed at exit, with subdirectories, dot files and links';
    ok -d $user_dir, 'the user directory stays';
    is read_file("$outside/keep"), 'keep', 'the link was removed, not followed';
}

{
    my $base = "$tmp/cached";
    mkdir $base or die;
    my ($temp, $st, undef, undef, $env) = run_fill($base, VEK_GLOBAL_CLEAN => '0');
    like $temp, qr{/cache-[0-9a-f]{40}$}, 'VEK_GLOBAL_CLEAN=0: cache mode';
    ok -d $temp, 'and the cache directory stays';
}

{
    my $fixed = "$tmp/fixed";
    mkdir $fixed or die;
    my ($temp, $st) = run_fill($tmp, VEK_GLOBAL_TEMP => $fixed, VEK_GLOBAL_CLEAN => 1);
    is "$st $temp", "0 $fixed", 'VEK_GLOBAL_TEMP is the private directory, even with VEK_GLOBAL_CLEAN';
    ok -x "$fixed/vek" && -f "$fixed/libperl.so.5.36" && -d "$fixed/sub/deeper",
        'and nothing in it is removed';
}

# The patch fields: the launcher's own lies outside the embedded host.
{
    my $image = read_file($vek);
    my $host = read_file(payload_sources()->{host});
    my $host_at = index $image, $host;
    ok $host_at >= 0, 'the host lies in the launcher in one piece';
    my $field = '__ENV_VEK_' . 'CLEAN__' . (' ' x 15);
    my @at;
    for (my $p = index $image, $field; $p >= 0; $p = index $image, $field, $p + 1) { push @at, $p }
    my @own = grep { $_ < $host_at || $_ >= $host_at + length $host } @at;
    is scalar(@own), 1, "one field of the launcher's own, besides the host's";

    my $filled = '__ENV_VEK_' . 'CLEAN__VEK_CLEAN=1    ';
    my $patch = sub {
        my ($name, @where) = @_;
        my $copy = $image;
        substr($copy, $_, 32) = $filled for @where;
        mkdir "$tmp/$name" or die;
        my $path = write_file("$tmp/$name/vek", $copy);
        chmod 0755, $path;
        return $path;
    };
    my $base = "$tmp/patched";
    mkdir $base or die;
    my ($temp, $st) = run_fill($base, cmd => [ $patch->('own', @own) ]);
    like $temp, qr{/temp-\d+$}, "rewritten launcher field: clean mode without any variable";
    ok defined $temp && !-e $temp, 'and its directory is removed';

    ($temp) = run_fill($base, cmd => [ $patch->('inner', grep { $_ != $own[0] } @at) ]);
    like $temp, qr{/cache-[0-9a-f]{40}$}, "fields inside the host do not steer the launcher";
}

done_testing;
