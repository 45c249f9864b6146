package VEK::Dist;
use strict;
use warnings;
use Config ();
use Cwd ();
use Digest::SHA ();
use File::Basename ();
use File::Find ();
use File::Path ();
use File::Spec ();
use File::Temp ();
use Archive::Zip qw(:ERROR_CODES :CONSTANTS);
use VEK ();

our $VERSION = '1.005';

# The digest manifest that sign_vek adds and verify_vek checks.
our $DigestMember = 'SIGNATURE';
my $DigestHeader = "# VEK digest manifest (SHA-256). An integrity check only: it does not show who signed.\n";

sub _read_vek {
    my ($vek) = @_;
    die "No such file: $vek\n" unless -f $vek;
    my $zip = Archive::Zip->new;
    my $saved = Archive::Zip::setErrorHandler(sub { });
    my $status = eval { $zip->read($vek) };
    Archive::Zip::setErrorHandler($saved);
    die "$vek is not a VEK file\n" unless defined $status && $status == AZ_OK;
    return $zip;
}

sub _contents {
    my ($member) = @_;
    my ($data, $status) = $member->contents;
    die "Cannot read member " . $member->fileName . "\n" unless $status == AZ_OK;
    return defined $data ? $data : '';
}

# The runtime's rule for names that could climb out of their directory; a
# line end would also split a line of the install record.
sub _unsafe_name {
    my ($name) = @_;
    return VEK::_unsafe_name($name) || $name =~ /[\n\r]/;
}

# Writes the archive beside its final name and renames it into place.
sub _write_zip {
    my ($zip, $out) = @_;
    my $dir = File::Basename::dirname($out);
    my ($fh, $tmp) = File::Temp::tempfile('.vek-XXXXXX', DIR => $dir, UNLINK => 0);
    binmode $fh;
    my $status = $zip->writeToFileHandle($fh, 1);
    my $ok = $status == AZ_OK && close($fh);
    if (!$ok || !rename($tmp, $out)) {
        my $err = $!;
        unlink $tmp;
        die "Cannot write $out: $err\n";
    }
    return $out;
}

sub _write_file {
    my ($path, $content, $mode) = @_;
    File::Path::mkpath(File::Basename::dirname($path));
    my ($fh, $tmp) = File::Temp::tempfile('.inst-XXXXXX', DIR => File::Basename::dirname($path), UNLINK => 0);
    binmode $fh;
    my $ok = (print {$fh} $content) && close($fh) && chmod($mode, $tmp) && rename($tmp, $path);
    if (!$ok) {
        my $err = $!;
        unlink $tmp;
        die "Cannot write $path: $err\n";
    }
    return $path;
}

sub _dist_name {
    for my $meta (qw(MYMETA.yml META.yml)) {
        open my $fh, '<', $meta or next;
        my %v;
        while (<$fh>) { $v{$1} = $2 if /^(name|version):\s*'?([^'\s]+)'?\s*$/ }
        return $v{version} ? "$v{name}-$v{version}" : $v{name} if $v{name};
    }
    return File::Basename::basename(Cwd::getcwd());
}

sub _blib_files {
    my ($root) = @_;
    return () unless -d $root;
    my @files;
    File::Find::find({ no_chdir => 1, wanted => sub {
        return unless -f $_;
        return if /\.exists\z/;    # build placeholders
        push @files, File::Spec->abs2rel($_, $root);
    } }, $root);
    return sort @files;
}

# Builds a VEK file from the module build tree ./blib: modules and native
# libraries under lib/, scripts under script/.
sub blib_to_vek {
    my ($out) = @_;
    die "blib_to_vek: no blib directory in " . Cwd::getcwd() . "\n" unless -d 'blib';
    $out = _dist_name() . '.vek' unless defined $out && length $out;

    my $zip = Archive::Zip->new;
    my %seen;
    for my $part (['blib/lib', 'lib'], ['blib/arch', 'lib'], ['blib/script', 'script']) {
        my ($from, $to) = @$part;
        for my $rel (_blib_files($from)) {
            my $name = "$to/$rel";
            next if $seen{$name}++;
            my $member = $zip->addFile("$from/$rel", $name) or die "Cannot add $from/$rel\n";
            $member->desiredCompressionMethod(-s "$from/$rel" ? COMPRESSION_DEFLATED : COMPRESSION_STORED);
        }
    }
    die "blib_to_vek: nothing to pack under blib\n" unless %seen;

    my @names = ('MANIFEST', 'META.yml', sort keys %seen);
    (my $dist = File::Basename::basename($out)) =~ s/\.vek\z//i;
    $zip->addString(join('', map { "$_\n" } @names), 'MANIFEST');
    $zip->addString(<<"META", 'META.yml');
---
dist_name: $dist
distribution_type: vek
generated_by: VEK::Dist version $VERSION
vek:
  clean: 0
  signature: ''
  verbatim: 0
  version: $VERSION
META
    _write_zip($zip, $out);
    print "Wrote $out\n";
    return $out;
}

sub _record_path {
    my ($vek) = @_;
    (my $dist = File::Basename::basename($vek)) =~ s/\.vek\z//i;
    die "Bad distribution name: $vek\n" if $dist eq '' || $dist =~ /^\.+\z/;
    return File::Spec->catfile($Config::Config{installsitearch}, 'auto', 'VEK', 'installed', "$dist.list");
}

sub _dest_root { return defined $ENV{DESTDIR} ? $ENV{DESTDIR} : '' }

# Installs the lib/ files of a VEK file into the site library and records
# every installed path, for uninstall_vek.
sub install_vek {
    my ($vek) = @_;
    die "Usage: vek -i file.vek\n" unless defined $vek;
    my $zip = _read_vek($vek);
    my $root = _dest_root();
    my ($lib, $arch) = @Config::Config{qw(installsitelib installsitearch)};
    my @installed;
    for my $member ($zip->members) {
        next if $member->isDirectory;
        my $name = $member->fileName;
        next unless $name =~ s{^lib/}{};
        if (_unsafe_name($name)) {
            warn "Skipping unsafe member name lib/$name\n";
            next;
        }
        my $native = $name =~ m{^auto/} && $name =~ m{\.(?:\Q$Config::Config{dlext}\E|bs)(?:\.[^/]*)?\z};
        my $dest = ($native ? $arch : $lib) . "/$name";
        _write_file("$root$dest", _contents($member), $native ? 0755 : 0644);
        push @installed, $dest;
    }
    die "install_vek: $vek has no lib/ files\n" unless @installed;
    my $record = _record_path($vek);
    _write_file("$root$record", join('', map { "$_\n" } @installed), 0644);
    print "Installed ", scalar(@installed), " files from $vek\n";
    return @installed;
}

# Removes what install_vek recorded for this VEK file (or distribution name).
sub uninstall_vek {
    my ($vek) = @_;
    die "Usage: vek -u file.vek\n" unless defined $vek;
    my $root = _dest_root();
    my $record = _record_path($vek);
    open my $fh, '<', "$root$record" or die "uninstall_vek: $vek is not installed\n";
    chomp(my @paths = <$fh>);
    close $fh;
    my ($lib, $arch) = @Config::Config{qw(installsitelib installsitearch)};
    my $removed = 0;
    for my $path (@paths) {
        next unless length $path;
        if (_unsafe_name(substr $path, 1) || (index($path, "$lib/") != 0 && index($path, "$arch/") != 0)) {
            warn "Not removing $path: outside the site library\n";
            next;
        }
        next unless -f "$root$path" || -l "$root$path";
        unlink "$root$path" or die "Cannot remove $root$path: $!\n";
        $removed++;
    }
    unlink "$root$record" or die "Cannot remove $root$record: $!\n";
    print "Removed $removed files of $vek\n";
    return $removed;
}

sub _digests {
    my ($zip) = @_;
    my %digest;
    for my $member ($zip->members) {
        next if $member->isDirectory;
        my $name = $member->fileName;
        next if $name eq $DigestMember;
        die "Member name with a line end cannot be listed\n" if $name =~ /[\n\r]/;
        $digest{$name} = Digest::SHA::sha256_hex(_contents($member));
    }
    return \%digest;
}

# Adds a digest manifest over every other member. Anyone who can rewrite the
# file can also rewrite this manifest: it detects damage, not forgery.
sub sign_vek {
    my ($vek) = @_;
    die "Usage: vek -s file.vek\n" unless defined $vek;
    my $zip = _read_vek($vek);
    my $digest = _digests($zip);
    my $text = $DigestHeader . join '', map { "SHA256 $digest->{$_} $_\n" } sort keys %$digest;
    $zip->removeMember($DigestMember) if $zip->memberNamed($DigestMember);
    $zip->addString($text, $DigestMember);
    _write_zip($zip, $vek);
    print "Wrote digest manifest of $vek\n";
    return 1;
}

sub verify_vek {
    my ($vek) = @_;
    die "Usage: vek -v file.vek\n" unless defined $vek;
    my $zip = _read_vek($vek);
    my $member = $zip->memberNamed($DigestMember) or die "verify_vek: $vek has no digest manifest\n";
    my %listed;
    for my $line (split /\n/, _contents($member)) {
        next if $line =~ /^#/ || $line eq '';
        my ($hex, $name) = $line =~ /^SHA256 ([0-9a-f]{64}) (.+)\z/
            or die "verify_vek: $vek has a malformed digest manifest\n";
        $listed{$name} = $hex;
    }
    my $actual = _digests($zip);
    my @problems;
    for my $name (sort keys %listed) {
        if (!exists $actual->{$name}) { push @problems, "$name is missing" }
        elsif ($actual->{$name} ne $listed{$name}) { push @problems, "$name has changed" }
    }
    push @problems, map { "$_ is not listed" } grep { !exists $listed{$_} } sort keys %$actual;
    die "verify_vek: $vek failed: " . join('; ', @problems) . "\n" if @problems;
    print "$vek: all member digests match\n";
    return 1;
}

1;

__END__

=head1 NAME

VEK::Dist - build, install, uninstall, sign and verify VEK files

=head1 SYNOPSIS

  vek -p [out.vek]        # blib_to_vek: pack ./blib
  vek -i Foo-1.0.vek      # install_vek
  vek -u Foo-1.0.vek      # uninstall_vek
  vek -s Foo-1.0.vek      # sign_vek
  vek -v Foo-1.0.vek      # verify_vek

=head1 FUNCTIONS

=over

=item blib_to_vek([$out])

Packs the module build tree F<blib> of the current directory into a VEK file:
F<blib/lib> and F<blib/arch> under F<lib/>, F<blib/script> under F<script/>,
with a F<MANIFEST> and a F<META.yml>. Without C<$out> the name comes from
F<MYMETA.yml>/F<META.yml> (name-version) or the current directory.

=item install_vek($vek)

Copies every F<lib/> member into the site library (native libraries and their
bootstrap files under F<auto/> into the architecture-specific one) and records
the installed paths in F<auto/VEK/installed/NAME.list> there. C<DESTDIR> is put
in front of every path written, as for C<make install>. Members whose names
contain C<..> or begin with "/" are skipped.

=item uninstall_vek($vek)

Removes the files recorded by C<install_vek> for the same VEK file name, then
the record.

=item sign_vek($vek)

Adds (or replaces) the member F<SIGNATURE>: one line per other member with the
SHA-256 digest of its content.

=item verify_vek($vek)

Recomputes the digests and dies naming every member that changed, is missing
or is not listed.

=back

=head1 WHAT SIGNING MEANS HERE

"Signing" here is an integrity check, not a signature in the cryptographic
sense: the manifest proves that the members match the digests it lists, which
catches damage and accidental changes. It does not prove who signed the file,
because whoever can change the members can write a new manifest too. Check
the file's origin by other means (for example a detached signature made with
your own keys) when that matters.

=cut
