package VEK;
use strict;
use warnings;
use Config ();
use File::Spec ();
use File::Path ();
use File::Basename ();
use Archive::Zip qw(:ERROR_CODES);
use VEK::SetupProgname ();
use VEK::SetupTemp ();

our $VERSION = '1.005';

# Archives searched by the two @INC hooks, what each has supplied, and every
# archive opened so far.
our (@VEK_INC, @VEK_INC_LAST, %VEK_INC);
our (@LibCache, %LibCache);
our %FileCache;
our ($LastAccessedVEK, $LastTempFile);
our ($__import, $__unvek);

my $PerlVersion = $Config::Config{version};
my $ArchName    = $Config::Config{archname};
my $LibExt      = defined $Config::Config{dlext} ? $Config::Config{dlext} : 'so';
our $Progname = (defined $ENV{VEK_PROGNAME} && length $ENV{VEK_PROGNAME})
    ? $ENV{VEK_PROGNAME} : $0;

my @LibraryVars = qw(LD_LIBRARY_PATH LIB_PATH LIBRARY_PATH PATH DYLD_LIBRARY_PATH);

sub _clean_mode { return $ENV{VEK_CLEAN} ? 1 : 0 }

sub _path_sep { return defined $Config::Config{path_sep} ? $Config::Config{path_sep} : ':' }

# A member name that could climb out of the directory it is extracted to.
sub _unsafe_name {
    my ($name) = @_;
    return 1 if !defined $name || $name eq '' || $name =~ m{^/} || $name =~ /\0/;
    return 1 if grep { $_ eq '..' } split m{/}, $name;
    return 0;
}

sub _has_hook {
    my ($code) = @_;
    return scalar grep { ref $_ && $_ == $code } @INC;
}

sub import {
    my ($class, @args) = @_;

    VEK::SetupProgname::set_progname();
    VEK::SetupTemp::set_vek_temp_env();

    $ENV{VEK_PROGNAME} = $0 unless defined $ENV{VEK_PROGNAME} && length $ENV{VEK_PROGNAME};
    $Progname = $ENV{VEK_PROGNAME};

    unshift @INC, \&find_vek      unless _has_hook(\&find_vek);
    push    @INC, \&find_vek_last unless _has_hook(\&find_vek_last);

    for my $arg (@args) {
        my @paths = ref $arg eq 'HASH' ? (defined $arg->{file} ? $arg->{file} : ())
                  : $arg =~ /[*?\[]/   ? glob($arg)
                  :                      ($arg);
        for my $path (@paths) {
            push @VEK_INC, $path if unvek($path, undef, 0, 1)
                && !grep { $_ eq $path } @VEK_INC;
        }
    }

    return if $__import;
    local $__import = 1;
    require VEK::Heavy;
    VEK::Heavy::_init_dynaloader();

    return unless unvek($Progname);
    push @VEK_INC, $Progname unless grep { $_ eq $Progname } @VEK_INC;
    # The archive may have been found under the path with ".vek" added.
    _extract_inc(-f $Progname ? $Progname : $LibCache{$Progname}) unless _clean_mode();

    my $zip = $LibCache{$Progname};
    my $member = _first_member($zip, 'script/main.pl', 'main.pl');
    if (!$member) {
        my $base = (File::Spec->splitpath($Progname))[2];
        $member = _first_member($zip, "script/$base", "script/$base.pl", $base, "$base.pl");
    }
    if (!$member && @ARGV) {
        my $first = $ARGV[0];
        $member = _first_member($zip, "script/$first", "script/$first.pl", $first, "$first.pl");
        die qq{VEK.pm: Can't open perl script "$first": No such file or directory} unless $member;
        shift @ARGV;
    }
    die "Usage: $0 script_file_name.\n" unless $member;
    _run_member($member);
}

sub find_vek {
    return _find_vek_internals(\@VEK_INC, @_);
}

sub find_vek_last {
    return _find_vek_internals(\@VEK_INC_LAST, @_);
}

sub _find_vek_internals {
    my ($list, $hook, $file, $member_only) = @_;
    return unless defined $file && !ref $file && length $file;
    my @entries = @$list ? @$list : @INC;
    for my $entry (@entries) {
        next if !defined $entry || ref $entry;
        my @answer = unvek($entry, $file, $member_only, 1);
        next unless @answer && $answer[0];
        $VEK_INC{$entry}{$file} = 1;
        if (!$member_only && lc($file) =~ /\.pm\z/ && lc($file) !~ /^tk/) {
            $INC{$file} = $LastTempFile;
        }
        return $answer[0];
    }
    return;
}

# Opens (or finds among those already open) the archive at $path; with a
# file name, serves that file from it.
sub unvek {
    my ($path, $file, $member_only, $any_ext) = @_;
    return unless defined $path;
    return if $__unvek;
    local $__unvek = 1;

    my $zip = $LibCache{$path};
    if (!$zip) {
        $zip = _open_archive($path, $any_ext) or return;
        push @LibCache, $zip;
        $LibCache{$path} = $zip;
        _place_shared_libraries($zip);
    }
    $LastAccessedVEK = $zip;
    return ($path) unless defined $file;

    my $member = _first_member($zip, _candidates($file)) or return;
    return $member if $member_only;

    my $content = _contents($member);
    my ($fh, $is_new, $temp) = _tempfile(_crc_text($member, $content) . '.pm', $content);
    $LastTempFile = $temp;
    die "Bad Things Happened..." unless $fh;
    return $fh;
}

sub _candidates {
    my ($file) = @_;
    return ("lib/$file", "arch/$file", "$ArchName/$file", "$PerlVersion/$file",
            "$PerlVersion/$ArchName/$file", $file);
}

sub _open_archive {
    my ($path, $any_ext) = @_;
    if ((!$any_ext && $path !~ /\.vek\z/i) || !-f $path) {
        $path .= '.vek';
        return unless -f $path;
    }
    my $zip = Archive::Zip->new;
    my $status;
    {
        my $saved = Archive::Zip::setErrorHandler(sub { });
        $status = eval { $zip->read($path) };
        Archive::Zip::setErrorHandler($saved);
    }
    return unless defined $status && $status == AZ_OK;
    return $zip;
}

# Shared libraries that an added archive carries for this platform go into
# the private directory, which then joins the library search variables.
sub _place_shared_libraries {
    my ($zip) = @_;
    my $temp = $ENV{VEK_TEMP};
    return unless defined $temp && length $temp;
    for my $member ($zip->members) {
        my $name = $member->fileName;
        next if $member->isDirectory;
        next unless $name =~ m{^shlib/\Q$ArchName\E/} && $name =~ /\.\Q$LibExt\E(?:\.|\z)/;
        my $base = (split m{/}, $name)[-1];
        next if !length $base || $base eq '..' || $base eq '.';
        my $dest = File::Spec->catfile($temp, $base);
        next if -e $dest;
        _write_atomically($dest, _contents($member), 0755);
    }
    my $sep = _path_sep();
    for my $var (@LibraryVars) {
        if (defined $ENV{$var} && length $ENV{$var}) {
            $ENV{$var} .= "$sep$temp" unless grep { $_ eq $temp } split /\Q$sep\E/, $ENV{$var};
        }
        else {
            $ENV{$var} = $temp;
        }
    }
}

sub _member_index {
    my ($zip) = @_;
    return $FileCache{$zip} ||= { map { ($_->fileName => $_) } $zip->members };
}

sub _first_member {
    my ($zip, @names) = @_;
    return unless $zip;
    my $index = _member_index($zip);
    for my $name (@names) {
        return $index->{$name} if exists $index->{$name};
    }
    return;
}

sub _contents {
    my ($member) = @_;
    my ($data, $status) = $member->contents;
    die "Read '" . $member->fileName . "' error: $status\n" unless $status == AZ_OK;
    return defined $data ? $data : '';
}

# CRC text of a member, computed from its content when the member has none
# yet (one added in memory and never written).
sub _crc_text {
    my ($member, $content) = @_;
    return $member->crc32String if $member->crc32 || !length $content;
    return sprintf '%08x', Archive::Zip::computeCRC32($content);
}

sub _temp_dir {
    my $dir = $VEK::SetupTemp::VEKTemp;
    $dir = VEK::SetupTemp::_untaint($ENV{VEK_TEMP}) unless defined $dir && length $dir;
    return $dir;
}

# Writes a file that other processes may reuse: under a temporary name in
# the same directory, renamed into place only when complete.
sub _write_atomically {
    my ($path, $content, $mode) = @_;
    require File::Temp;
    my ($dir, $base) = (File::Basename::dirname($path), File::Basename::basename($path));
    my ($fh, $tmp) = File::Temp::tempfile(".$base.XXXXXX", DIR => $dir, UNLINK => 0);
    binmode $fh;
    my $ok = (print {$fh} $content) && close($fh);
    my $err = $!;
    if ($ok && defined $mode) { chmod $mode, $tmp }
    if (!$ok || !rename($tmp, $path)) {
        $err = $! if $ok;
        unlink $tmp;
        $! = $err;
        die "$!\n";
    }
    return $path;
}

# Returns a handle to read the file for $name in the private directory,
# whether it was made now, and its path. A new file receives $content (the
# handle is rewound); a CRC-named one is written under a temporary name first,
# so a reader never sees half of it. Clean mode, no $content, or a name that
# is not a plain file name get a new uniquely named file instead.
sub _tempfile {
    my ($name, $content) = @_;
    my $dir = _temp_dir();
    if (_clean_mode() || !defined $name || !defined $content || $name =~ m{/} || $name =~ /^\.\.?\z/) {
        require File::Temp;
        my ($fh, $path) = eval {
            File::Temp::tempfile(('X' x 10), (defined $dir ? (DIR => $dir) : (TMPDIR => 1)), UNLINK => 0);
        };
        die "Cannot create temporary file: $!" unless $fh;
        binmode $fh;
        if (defined $content) {
            # The rewind flushes: a short write must not leave half a text to run.
            (print {$fh} $content) && seek($fh, 0, 0) or die "$!\n";
        }
        return ($fh, 1, $path);
    }
    my $path = defined $dir ? "$dir/$name" : $name;
    ($path) = $path =~ /\A(.*)\z/s;
    if (-f $path && -r _) {
        open my $fh, '<:raw', $path or die "$!\n";
        return ($fh, 0, $path);
    }
    _write_atomically($path, $content);
    open my $fh, '<:raw', $path or die "$!\n";
    return ($fh, 1, $path);
}

sub _inc_dirs {
    my ($inc) = @_;
    return map { File::Spec->catdir($inc, @$_) }
        ['lib'], ['arch'], [$ArchName], [$PerlVersion], [$PerlVersion, $ArchName], [];
}

sub _extract_inc {
    my ($source, $force) = @_;
    my $temp = _temp_dir();
    die "No private directory to extract into\n" unless defined $temp && length $temp;
    my $inc = File::Spec->catdir($temp, 'inc');

    if (!-d $inc || $force) {
        my $lock = File::Spec->catdir($temp, 'inc.lock');
        my $locked = 0;
        for my $try (1 .. 10) {
            if (mkdir $lock, 0755) { $locked = 1; last }
            sleep 1;
        }
        my $ok = eval {
            # Another process may have completed the tree while we waited.
            _extract_tree($source, $temp, $inc) if !-d $inc || $force;
            1;
        };
        my $err = $@;
        rmdir $lock;
        die $err unless $ok;
    }

    my @add = grep { my $d = $_; -d $d && !grep { !ref $_ && $_ eq $d } @INC } _inc_dirs($inc);
    unshift @INC, @add;
    return $inc;
}

sub _extract_tree {
    my ($source, $temp, $inc) = @_;
    my $zip = $source;
    if (!ref $source) {
        open my $fh, '<:raw', $source or die "Cannot find '$source': $!";
        $zip = Archive::Zip->new;
        my $saved = Archive::Zip::setErrorHandler(sub { });
        my $status = eval { $zip->readFromFileHandle($fh, $source) };
        Archive::Zip::setErrorHandler($saved);
        die "Read '$source' error: $!" unless defined $status && $status == AZ_OK;
    }

    require File::Temp;
    my $work = File::Temp::tempdir('inc.tmp-XXXXXX', DIR => $temp, CLEANUP => 0);
    my $ok = eval {
        for my $member ($zip->members) {
            my $name = $member->fileName;
            $name =~ s{^/}{};
            next if _unsafe_name($name);
            my $last = (split m{/}, $name)[-1];
            next if defined $last && index($last, ".$LibExt") >= 0
                && $name !~ m{^lib/auto/share/(?:dist|module)/};
            next if $member->can('isSymbolicLink') && $member->isSymbolicLink;
            my $target = "$work/$name";
            if ($member->isDirectory) {
                File::Path::mkpath($target);
                next;
            }
            next if -e $target && !-w _;
            File::Path::mkpath(File::Basename::dirname($target));
            my $status = $member->extractToFileNamed($target);
            die "Read '$source' error: $name\n" unless $status == AZ_OK;
        }
        1;
    };
    my $err = $@;
    if ($ok && -d $inc) {
        # Forced: move the old tree aside, then drop it.
        my $old = "$work.old";
        $ok = rename($inc, $old) ? 1 : 0;
        $err = "$!\n" unless $ok;
        File::Path::rmtree($old) if $ok;
    }
    if ($ok && !rename($work, $inc)) {
        $err = "$!\n";
        $ok = -d $inc ? 1 : 0;    # someone else finished first
    }
    File::Path::rmtree($work) if -d $work;
    die $err unless $ok;
    return $inc;
}

sub _prepared_script {
    my ($member, $clear_stack) = @_;
    my $text = "package main; shift \@INC;\n";
    $text .= "Internals::VEK::CLEARSTACK();\n"
        if $clear_stack && defined &Internals::VEK::CLEARSTACK;
    $text .= '#line 1 "' . $member->fileName . "\"\n";
    return $text . _contents($member);
}

sub _run_member {
    my ($member, $clear_stack) = @_;
    my $text = _prepared_script($member, $clear_stack);
    my ($fh, $is_new, $path) = _tempfile(_crc_text($member, _contents($member)) . '.pl', $text);
    unshift @INC, sub { return $fh };
    $ENV{VEK_0} = $path;
    my $err;
    {
        package main;
        do 'main';
        $err = $@;
    }
    if (ref $err || (defined $err && length $err)) {
        exit($1) if !ref $err && $err =~ /^_TK_EXIT_\((\d+)\)/;
        die $err;
    }
    exit 0;
}

sub read_file {
    my ($file) = @_;
    for my $path (@VEK_INC) {
        my $member = _first_member($LibCache{$path} || next, $file);
        return _contents($member) if $member;
    }
    for my $zip (@LibCache) {
        my $member = _first_member($zip, $file);
        return _contents($member) if $member;
    }
    return;
}

sub vek_handle {
    my ($path) = @_;
    return $LibCache{$path} if $LibCache{$path};
    return unvek($path, undef, 0, 1) ? $LibCache{$path} : undef;
}

sub reload_libs {
    my @paths = @_ ? @_ : keys %VEK_INC;
    for my $path (@paths) {
        for my $file (sort keys %{ $VEK_INC{$path} || {} }) {
            next unless $file =~ /\.pm\z/;
            delete $INC{$file};
            eval { require $file; 1 } or warn $@;
        }
    }
    return;
}

END {
    if ($ENV{VEK_CLEAN} && defined $ENV{VEK_TEMP} && -d $ENV{VEK_TEMP}) {
        local ($!, $@);
        rmdir $ENV{VEK_TEMP};
    }
}

1;
