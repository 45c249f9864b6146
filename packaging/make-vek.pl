#!/usr/bin/perl
# Writes an application archive (.vek): a zip with the directory entries
# "lib/" and "script/", MANIFEST, META.yml, every library file of the list
# under "lib/", the application script under "script/" and as "lib/<name>.pl",
# and the entry script "script/main.pl". The result is byte-for-byte
# reproducible: fixed member order, fixed timestamps, fixed attributes.
#
#   perl make-vek.pl --out F.vek --script script/App.pl --main main.pl.in
#        --files list --lib <builddir>/lib [--lib dir ...]
use strict;
use warnings;
use Archive::Zip qw(:ERROR_CODES :CONSTANTS);
use Getopt::Long qw(GetOptions);
use File::Basename qw(basename);
use Cwd qw(abs_path);
use FindBin ();
use lib "$FindBin::RealBin/../lib";
use VEK::Filter::PodStrip ();
use VEK::Filter::PatchContent ();

my $root = abs_path("$FindBin::RealBin/..");

my %opt = (lib => []);
GetOptions(\%opt, 'out=s', 'script=s', 'main=s', 'files=s', 'lib=s@')
    && $opt{out} && $opt{script} && $opt{main} && $opt{files}
    or die "usage: $0 --out F.vek --script S.pl --main main.pl.in --files LIST --lib DIR...\n";

# Every member carries the same time, whatever the time zone of the build.
$ENV{TZ} = 'UTC';
require POSIX;
POSIX::tzset();
use constant MEMBER_TIME => 1262304000;    # 2010-01-01 00:00:00 UTC

my $name    = basename($opt{script}, '.pl');
my @roots   = (@{ $opt{lib} }, grep { !ref && m{^/} && !m{^\Q$root\E/} } @INC);
my $script  = slurp($opt{script});
my $main    = slurp($opt{main});
$main =~ s/\@SCRIPT\@/script\/$name.pl/g;

my @library = read_list($opt{files});
my %lib_content;
for my $rel (@library) {
    my ($path) = grep { -f "$_/$rel" } @roots
        or die "$rel: not found in any library directory (@roots)\n";
    $lib_content{"lib/$rel"} = library_content("$path/$rel", $rel);
}
$lib_content{"lib/$name.pl"} = $script;

my @lib_members = sort keys %lib_content;
my @file_members = ('MANIFEST', 'META.yml', @lib_members, "script/$name.pl", 'script/main.pl');

my $zip = Archive::Zip->new;
add_dir($zip, $_) for 'lib/', 'script/';
add_file($zip, 'MANIFEST', manifest($name, @file_members));
add_file($zip, 'META.yml', meta_yml($name));
add_file($zip, $_, $lib_content{$_}) for @lib_members;
add_file($zip, "script/$name.pl", $script);
add_file($zip, 'script/main.pl', $main);

my $tmp = "$opt{out}.tmp$$";
$zip->writeToFileNamed($tmp) == AZ_OK or die "cannot write $tmp\n";
rename $tmp, $opt{out} or die "cannot rename $tmp to $opt{out}: $!\n";

sub slurp {
    my ($file) = @_;
    open my $fh, '<:raw', $file or die "cannot read $file: $!\n";
    local $/;
    my $data = <$fh>;
    return $data;
}

sub read_list {
    my ($file) = @_;
    return grep { length && !/^#/ } map { s/\s+\z//r } split /\n/, slurp($file);
}

# Modules and autoload files lose their POD and name their module path in a
# line directive; every library file gets the content fixes of the runtime.
sub library_content {
    my ($path, $rel) = @_;
    my $content = slurp($path);
    return $content if $rel =~ /\.(?:so|bs)\z/;
    VEK::Filter::PodStrip->apply(\$content, $rel) if $rel =~ /\.(?:pm|ix|al)\z/i;
    VEK::Filter::PatchContent->apply(\$content, $path, $rel);
    return $content;
}

sub add_dir {
    my ($zip, $dir) = @_;
    my $m = $zip->addDirectory($dir);
    $m->setLastModFileDateTimeFromUnix(MEMBER_TIME);
    $m->unixFileAttributes(0755);
}

sub add_file {
    my ($zip, $member, $content) = @_;
    my $m = $zip->addString($content, $member);
    $m->desiredCompressionMethod(length $content ? COMPRESSION_DEFLATED : COMPRESSION_STORED);
    $m->desiredCompressionLevel(9) if length $content;
    $m->setLastModFileDateTimeFromUnix(MEMBER_TIME);
    $m->unixFileAttributes($member =~ /\.so\z/ ? 0755 : 0644);
}

sub manifest {
    my ($name, @members) = @_;
    return join('', "    <!-- accessible as jar:file:///$name.vek!/MANIFEST in compliant browsers -->\n",
        map { "$_\n" } @members)
        . q{    # <body onload="var p=document.body.firstChild.data.split('\n');}
        . q{var h='<ul>';for(var i=1;i<p.length-1;i++){h+='<li><a href=\''+p[i]+'\' target=m>'+p[i]+'</a></li>'}}
        . q{document.body.innerHTML=h+'</ul><iframe name=m src=META.yml width=60% height=90%></iframe>'">};
}

sub meta_yml {
    my ($name) = @_;
    return <<"YAML";
build_requires: {}
conflicts: {}
dist_name: ./$name
distribution_type: vek
dynamic_config: 0
generated_by: 'vekmake version 1.012
license: unknown
vek:
  clean: 0
  signature: ''
  verbatim: 0
  version: 1.005
YAML
}
