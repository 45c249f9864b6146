#!/usr/bin/perl
# Regenerates packaging/Fundcaster.files: the library files Fundcaster needs at
# run time. Runs the estimator under the system's perl through every feature
# (help, parser messages, data table, CSV report, chart, error paths) and
# collects what each run loaded.
#
#   perl packaging/update-file-list.pl <builddir>
use strict;
use warnings;
use Cwd qw(abs_path);
use File::Basename qw(dirname);
use File::Temp qw(tempdir);

my $root  = abs_path(dirname(__FILE__) . '/..');
my $build = abs_path(shift // "$root/build") or die "usage: $0 <builddir>\n";
-d "$build/lib" or die "$build/lib missing: build the project first\n";

my $work  = tempdir(CLEANUP => 1);
my $trace = "$work/trace";
my @base  = qw(-i 3 -v 4 -m 10000 -r 10 -s 50);

# One entry per feature: arguments, and extra environment.
my @runs = (
    [[]],
    [['-h']],
    [[@base]],
    [[@base, '-gd', "$work/out.dat", '-c', "$work/out.csv"]],
    [[@base, '-gd', '1', '-c', '1']],
    [[@base, '-gm', "$work/chart.png"]],
    [[@base, '-gm', "$work/chart.ps"]],
    [[@base, '-gm', "$work/chart.eps"]],
    [[@base, '-gm', "$work/chart.png", '-c', "$work/o.csv"], { PATH => '/nonexistent' }],
    [[@base, '-gd', "$work/missing/x.dat"]],
    [[@base, '-c', "$work/missing/x.csv"]],
    [[@base, '-gm', "$work/bad\nname.png"]],
    [['-g', 'x', '-s', '2.5', '-i', '3,5', '-v', '4', '-m', '1', '-r', '1', '+']],
    [['-i', '1..2', '-v', '4', '-m', '10000', '-r', '10']],
    [[@base], { POSIXLY_CORRECT => 1 }],
);

for my $run (@runs) {
    my ($args, $env) = @$run;
    local %ENV = (%ENV, LOAD_TRACE_FILE => $trace, %{ $env // {} });
    my $pid = fork // die "fork: $!\n";
    if (!$pid) {
        chdir $work or die;
        open STDOUT, '>', '/dev/null';
        open STDERR, '>', '/dev/null';
        exec $^X, "-I$root/packaging/lib", '-MLoadTrace', "-I$build/lib", "-I$root/lib",
            "$root/script/Fundcaster.pl", @$args;
        die "exec: $!\n";
    }
    waitpid $pid, 0;
}

# Library roots, longest first, so a file is named relative to the deepest one.
my @roots = sort { length $b <=> length $a } ("$build/lib", grep { !ref && m{^/} } @INC);

my %files;
open my $in, '<', $trace or die "no trace written: $!\n";
while (<$in>) {
    chomp;
    my ($kind, @rest) = split /\t/;
    my $path = $rest[-1];
    next if $path =~ m{/packaging/lib/LoadTrace\.pm\z};
    next if $path =~ m{^\Q$root\E/(?:script|lib)/};    # the application and our runtime
    my ($dir) = grep { index($path, "$_/") == 0 } @roots or next;
    my $rel = substr $path, length($dir) + 1;
    $files{$rel} = 1;
    if ($kind eq 'so') {
        (my $bs = $path) =~ s/\.so\z/.bs/;
        $files{ substr $bs, length($dir) + 1 } = 1 if -e $bs;
    }
}

my $list = "$root/packaging/Fundcaster.files";
open my $out, '>', "$list.tmp" or die "$list.tmp: $!\n";
print {$out} "# Library files packed into Fundcaster, relative to a library root.\n",
    "# Regenerate with: perl packaging/update-file-list.pl <builddir>\n";
print {$out} "$_\n" for sort keys %files;
close $out or die "$list.tmp: $!\n";
rename "$list.tmp", $list or die "$list: $!\n";
printf "%d files written to %s\n", scalar(keys %files), $list;
