package LoadTrace;

# Loaded with -MLoadTrace into a run of the application under the system's
# perl. At exit it appends every library file the process loaded to the file
# named by LOAD_TRACE_FILE: modules, library scripts and autoload files from
# %INC ("inc <key> <path>"), native libraries from DynaLoader ("so <path>").

use strict;
use warnings;

my $trace_file = $ENV{LOAD_TRACE_FILE}
    or die "LoadTrace: LOAD_TRACE_FILE is not set\n";
my $owner = $$;

END {
    # Children forked for outside programs inherit this block; only the
    # process that loaded us reports.
    if ($$ == $owner) {
        local ($!, $?);
        open my $fh, '>>', $trace_file
            or die "LoadTrace: cannot append to $trace_file: $!\n";
        for my $key (sort keys %INC) {
            my $path = $INC{$key};
            next if !defined $path || ref $path;
            print {$fh} "inc\t$key\t$path\n";
        }
        print {$fh} "so\t$_\n" for @DynaLoader::dl_shared_objects;
        close $fh or die "LoadTrace: cannot write $trace_file: $!\n";
    }
}

1;
