package TestFiles;
# File helpers shared by the test areas: the source tree, whole-file reads
# and writes, and the entry script with its application member filled in.
use strict;
use warnings;
use Exporter 'import';
use Cwd ();
use File::Basename ();
use File::Spec ();

our @EXPORT_OK = qw(source_dir slurp spew main_pl);

sub source_dir {
    return $ENV{VEK_SOURCE_DIR}
        || Cwd::abs_path(File::Spec->catdir(File::Basename::dirname(__FILE__), ('..') x 2));
}

sub slurp {
    my ($path) = @_;
    open my $fh, '<:raw', $path or die "$path: $!";
    local $/;
    return scalar <$fh>;
}

sub spew {
    my ($path, $data) = @_;
    open my $fh, '>:raw', $path or die "$path: $!";
    print {$fh} $data;
    close $fh or die "$path: $!";
    return $path;
}

sub main_pl {
    my ($script) = @_;
    my $text = slurp(File::Spec->catfile(source_dir(), 'script', 'main.pl'));
    $text =~ s/\@SCRIPT\@/$script/g;
    return $text;
}

1;
