# Two builds from clean build directories give byte-identical executables,
# so the cache name of Fundcaster stays the same for the same sources.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use File::Compare qw(compare);

my $build = $ENV{VEK_BUILD_DIR} or plan skip_all => 'VEK_BUILD_DIR not set';
my $src   = $ENV{VEK_SOURCE_DIR};
plan skip_all => 'Fundcaster not built' unless -x "$build/Fundcaster";

my $other = tempdir(CLEANUP => 1) . '/elsewhere';
my $log   = "$other.log";
system("cmake -S '$src' -B '$other' -DCMAKE_BUILD_TYPE=Release >'$log' 2>&1"
    . " && cmake --build '$other' --target fundcaster-executable -j2 >>'$log' 2>&1") == 0
    or BAIL_OUT("second build failed, see $log");

for my $file (qw(vek vekl Fundcaster.vek Fundcaster)) {
    is compare("$build/$file", "$other/$file"), 0, "$file is byte-identical";
}

done_testing;
