package VEK::Filter::PatchContent;
# Adjusts the text of a few modules so they work when served from a packed
# executable. Each change is keyed by the record name (case-insensitive) and
# written against the module versions this system ships. Tk, SQL::Parser,
# Win32::API and Win32::SystemInfo are not installed here, and this Perl has
# no utf8_heavy.pl: without their text a pattern could not be checked, so
# they get no change.
use strict;
use warnings;
require VEK::Filter;
our @ISA = (q{VEK::Filter});

our $VERSION = '1.000';

# record name => [ [ pattern, replacement text ], ... ]
my %PATCHES = (
    # Counts Cygwin among the DOS-like systems for its path handling.
    'AutoLoader.pm' => [
        [ qr/\$\^O eq 'dos' \|\|/,
          q{$^O eq 'dos' || $^O eq 'cygwin' ||} ],
    ],
    # The script that documents the program is the runner's prepared file
    # (VEK_0); $0 names the executable, which holds no POD.
    'Pod/Usage.pm' => [
        [ qr/\$opts\{'-input'\} = \$0  unless/,
          q{$opts{'-input'} = (defined $ENV{VEK_0} && length $ENV{VEK_0} ? $ENV{VEK_0} : $0)  unless} ],
    ],
    # Every native library must go through DynaLoader::bootstrap, which the
    # runtime wraps to load libraries out of the bundle.
    'XSLoader.pm' => [
        [ qr/goto \\&XSLoader::bootstrap_inherit unless \$module and defined &dl_load_file;/,
          q{goto \&XSLoader::bootstrap_inherit;} ],
    ],
    # perldiag.pod is read from the running archive when it carries one.
    'diagnostics.pm' => [
        [ qr/if \(open\(POD_DIAG, '<', \$PODFILE\)\) \{/,
          q~if (do { my $vek_pod = defined &VEK::read_file ? (eval { VEK::read_file('pod/perldiag.pod') } || eval { VEK::read_file('Pod/perldiag.pod') }) : undef; defined $vek_pod && length $vek_pod && open(POD_DIAG, '<', \$vek_pod) } || open(POD_DIAG, '<', $PODFILE)) {~ ],
    ],
    # Its private "=cmmt" comment blocks are not POD to every reader.
    'Spreadsheet/ParseExcel.pm' => [
        [ qr/^=cmmt\b.*?^=cut[^\n]*\n?/ms, '' ],
    ],
);

# The list of changes for a record name; empty when there are none.
sub patches_for {
    my (undef, $name) = @_;
    return () unless defined $name;
    my ($key) = grep { lc $_ eq lc $name } keys %PATCHES;
    return defined $key ? @{ $PATCHES{$key} } : ();
}

sub names { return sort keys %PATCHES }

# filter(\$content, $filename, $record_name): returns the number of
# replacements made (a removed byte order mark counts as one).
sub filter {
    my ($self, $ref, undef, $name) = @_;
    my $count = 0;
    $count++ if $$ref =~ s/\A\xEF\xBB\xBF//;
    for my $patch (__PACKAGE__->patches_for($name)) {
        my ($pattern, $replacement) = @$patch;
        $count += ($$ref =~ s/$pattern/$replacement/g) || 0;
    }
    return $count;
}

1;
