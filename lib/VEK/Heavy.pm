package VEK::Heavy;
use strict;
use warnings;
no warnings 'once';

# Library key ("auto/List/Util/Util.so") <-> extracted file, both directions;
# and module-record texts by name. Both are filled by the boot.
our %FullCache;
our %ModuleCache;

my ($saved_bootstrap, $saved_findfile);
# Library key of the extension being booted right now.
our $CurrentKey;

# Whether library keys may be matched ignoring case: only where the file
# system itself ignores it, which we learn from the program's own name.
my $case_insensitive = do {
    my $name = $0;
    my $size = defined $name ? -s $name : undef;
    ($size && (-s lc $name || 0) == $size && (-s uc $name || 0) == $size) ? 1 : 0;
};

sub _init_dynaloader {
    return if $saved_bootstrap;
    require DynaLoader;
    return unless eval { DynaLoader::dl_findfile(); 1 };
    $saved_bootstrap = \&DynaLoader::bootstrap;
    $saved_findfile  = \&DynaLoader::dl_findfile;
    no warnings 'redefine';
    *DynaLoader::dl_expandspec = sub { return };
    *DynaLoader::bootstrap     = \&_bootstrap;
    *DynaLoader::dl_findfile   = \&_dl_findfile;
    return;
}

sub _dl_findfile {
    if (defined $CurrentKey) {
        return $FullCache{$CurrentKey} if $FullCache{$CurrentKey};
        if ($case_insensitive) {
            my $want = lc $CurrentKey;
            for my $key (keys %FullCache) {
                return $FullCache{$key} if lc($key) eq $want;
            }
        }
    }
    return $saved_findfile->(@_);
}

sub _library_key {
    my ($module) = @_;
    my @parts = split /::/, $module;
    my $stem = $parts[-1];
    $stem = DynaLoader::mod2fname(\@parts) if defined &DynaLoader::mod2fname;
    return 'auto/' . join('/', @parts) . "/$stem.$DynaLoader::dl_dlext";
}

sub _find_member {
    my ($list, $key) = @_;
    return unless defined &VEK::_find_vek_internals;
    return VEK::_find_vek_internals([@$list], undef, $key, 1);
}

sub _boot_cached {
    local $DynaLoader::do_expand = 1;
    return $saved_bootstrap->(@_);
}

sub _bootstrap {
    my ($module) = @_;
    local $CurrentKey = _library_key($module);
    return _boot_cached(@_) if $FullCache{$CurrentKey};

    my $member = _find_member(\@VEK::VEK_INC, $CurrentKey);
    if (!$member) {
        my $result = eval { $saved_bootstrap->(@_) };
        return $result if defined $result;
        $member = _find_member(\@VEK::VEK_INC_LAST, $CurrentKey);
        return $saved_bootstrap->(@_) unless $member;
    }

    $FullCache{$CurrentKey} = _dl_extract($member, $CurrentKey);
    _extract_companions($member);
    return _boot_cached(@_);
}

# Other libraries in the same archive directory land beside the requested
# one under their own names, so that it can find them.
sub _extract_companions {
    my ($member) = @_;
    my $zip = $VEK::LastAccessedVEK or return;
    my $name = $member->fileName;
    my ($dir) = $name =~ m{^/?(.*)/[^/]*\z} or return;
    my $ext = $DynaLoader::dl_dlext;
    for my $other ($zip->members) {
        next if $other->isDirectory;
        my $other_name = $other->fileName;
        next if $other_name eq $name;
        my ($base) = $other_name =~ m{^/?\Q$dir\E/([^/]+)\z} or next;
        next unless $base =~ /\.\Q$ext\E(?:\.[^\/]*)?\z/;
        _dl_extract($other, undef, $base);
    }
    return;
}

sub _untaint_path {
    my ($path) = @_;
    my ($clean) = $path =~ /\A([\x20-\xff]+)\z/
        or die "Unsafe library path: $path\n";
    return $clean;
}

sub _library_dir {
    my $dir = $ENV{VEK_TEMP};
    if (defined $dir && length $dir) {
        if ((-e $dir || -l $dir) && !-d $dir) {
            unlink $dir;
            mkdir $dir, 0755 or die "$!\n";
        }
        return $dir;
    }
    require File::Spec;
    return File::Spec->tmpdir;
}

sub _member_contents {
    my ($member) = @_;
    my ($data, $status) = $member->contents;
    die "Read '" . $member->fileName . "' error: $status\n" if $status;
    return defined $data ? $data : '';
}

# A member added in memory and never written has no CRC yet: compute it.
sub _crc_text {
    my ($member) = @_;
    return $member->crc32String if $member->crc32 || !$member->uncompressedSize;
    return sprintf '%08x', Archive::Zip::computeCRC32(_member_contents($member));
}

sub _dl_extract {
    my ($member, $key, $name) = @_;
    my $dir = _library_dir();
    my $ext = $DynaLoader::dl_dlext || 'so';
    require File::Temp;

    if ($ENV{VEK_CLEAN} && !defined $name) {
        my ($fh, $path) = File::Temp::tempfile(DIR => $dir, SUFFIX => ".$ext", UNLINK => 0);
        $path = _untaint_path($path);
        binmode $fh;
        print {$fh} _member_contents($member) or die "$!\n";
        close $fh or die "$!\n";
        chmod 0755, $path;
        return $path;
    }

    $name = _crc_text($member) . ".$ext" unless defined $name;
    die "Unsafe library file name: $name\n"
        if $name =~ m{/} || $name eq '..' || $name eq '.' || !length $name;
    my $path = _untaint_path("$dir/$name");
    my $size = $member->uncompressedSize;
    return $path if -f $path && -r _ && -s _ == $size;

    # Other processes reuse this file: it appears only when complete.
    my ($fh, $tmp) = File::Temp::tempfile(".$name.XXXXXX", DIR => $dir, UNLINK => 0);
    binmode $fh;
    my $ok = (print {$fh} _member_contents($member)) && close($fh)
        && chmod(0755, $tmp) && rename($tmp, $path);
    if (!$ok) {
        my $err = $!;
        unlink $tmp;
        die "$err\n";
    }
    return $path;
}

1;
