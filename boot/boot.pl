#!/usr/bin/perl
# Boot script of the interpreter host. Everything happens inside one BEGIN
# block: settle the VEK_* environment, read the module records appended to
# the running executable and serve them to require, handle the loader's own
# options (or write a new executable), then run the main script.
# Nothing is loaded at compile time: every module comes from the records or,
# failing that, from the interpreter's library directories.
package __vek_pl;

my ($vek_temp, $progname, $quiet, %Config, $data_pos, $start_pos);
my ($logfh, @vek_args, $out, $bundle, $cache_name, %require_list);
my ($boot_ok, $boot_error);
my $io_file_ready;    # anonymous temporary files can be made

my $MAGIC;    # set by _init_config: file-scope values are not yet assigned in BEGIN

# The writer fills this field in place ("VEK_CLEAN=<value>" over the
# spaces); its width must never change.
sub _clean_field { '__ENV_VEK_CLEAN__               ' }

sub _clean_mode { return $ENV{VEK_CLEAN} ? 1 : 0 }

sub outs {
    return if $quiet;
    my $fh = $logfh || \*STDOUT;
    print {$fh} join(' ', @_), "\n";
}

sub _init_config {
    $MAGIC = "\nVEK.pm\n";
    %Config = (
        path_sep => $^O eq 'MSWin32' ? ';' : ':',
        _exe     => $^O =~ /^(?:MSWin32|os2|cygwin)\z/ ? '.exe' : '',
        _delim   => $^O =~ /^(?:MSWin32|os2)\z/ ? '\\' : '/',
    );
}

sub _vek_init_env {
    my $before = ($ENV{VEK_INITIALIZED} || 0) + 0;
    $ENV{VEK_INITIALIZED} = 2;
    return if $before == 1;
    delete @ENV{qw(VEK_SPAWNED VEK_TEMP VEK_CLEAN VEK_DEBUG VEK_CACHE
                   VEK_PROGNAME VEK_ARGC VEK_ARGV_0)};
    $ENV{VEK_TMPDIR} = $ENV{VEK_GLOBAL_TMPDIR} if exists $ENV{VEK_GLOBAL_TMPDIR};
    $ENV{VEK_TEMP}   = $ENV{VEK_GLOBAL_TEMP}   if exists $ENV{VEK_GLOBAL_TEMP};
    $ENV{VEK_CLEAN}  = $ENV{VEK_GLOBAL_CLEAN}  if exists $ENV{VEK_GLOBAL_CLEAN};
    $ENV{VEK_DEBUG}  = $ENV{VEK_GLOBAL_DEBUG}  if exists $ENV{VEK_GLOBAL_DEBUG};
    if ($ENV{VEK_TEMP}) {
        # A fixed private directory never runs in clean mode.
        delete $ENV{VEK_CLEAN};
    }
    elsif (!exists $ENV{VEK_GLOBAL_CLEAN}) {
        my $setting = substr(_clean_field(), 12 + length 'CLEAN');
        $ENV{VEK_CLEAN} = $1 if $setting =~ /^VEK_CLEAN=(\S+)/;
    }
}

sub _restore_args {
    if ($ENV{VEK_ARGV_0}) {
        my $argc = $ENV{VEK_ARGC} || 0;
        @ARGV = map { defined $ENV{"VEK_ARGV_$_"} ? $ENV{"VEK_ARGV_$_"} : '' }
                1 .. $argc - 1;
        $0 = $ENV{VEK_ARGV_0};
    }
    else {
        delete $ENV{$_} for grep { /^VEK_ARGV_/ } keys %ENV;
    }
}

# ---- program path and private directory --------------------------------

sub _set_progname {
    my $d = $Config{_delim};
    $progname = $ENV{VEK_PROGNAME}
        if defined $ENV{VEK_PROGNAME} && length $ENV{VEK_PROGNAME};
    $progname = $0 unless defined $progname && length $progname;
    if ($ENV{VEK_TEMP} && index($progname, $ENV{VEK_TEMP}) >= 0) {
        $progname =~ s/.*\Q$d\E//s;
    }
    if (!$ENV{VEK_PROGNAME} || index($progname, $d) >= 0) {
        return if open(my $fh, '<', $progname) && -s $fh;
        if (-s "$progname$Config{_exe}") {
            $progname .= $Config{_exe};
            return;
        }
    }
    for my $dir (split /\Q$Config{path_sep}\E/, defined $ENV{PATH} ? $ENV{PATH} : '') {
        next if defined $ENV{VEK_TEMP} && $dir eq $ENV{VEK_TEMP};
        $dir =~ s/\Q$d\E\z//;
        for my $try ("$dir$d$progname$Config{_exe}", "$dir$d$progname") {
            if (-f $try && -s _) {
                $progname = $try;
                return;
            }
        }
    }
}

sub _user_name {
    my $name = (getpwuid($>))[0];
    for my $var (qw(USERNAME USER)) {
        last if $name;
        $name = $ENV{$var} if $ENV{$var};
    }
    $name = 'SYSTEM' unless $name;
    $name =~ s/[^A-Za-z0-9_]/_/g;
    return $name;
}

# The user directory lives in a directory everyone may write: use it only
# when it is a real directory of ours that nobody else can enter.
sub _check_private_dir {
    my ($dir) = @_;
    my @st = lstat $dir or return;
    return if -d _ && !-l _ && $st[4] == $> && ($st[2] & 077) == 0;
    die "$0: private subdirectory $dir is unsafe "
      . "(please remove it and retry your operation)\n";
}

sub _read_cache_marker {
    my ($file) = @_;
    open(my $fh, '<', $file) or return;
    binmode $fh;
    my $size = -s $fh;
    return unless $size && $size >= 58;
    my $tag;
    seek($fh, $size - 18, 0) && read($fh, $tag, 6) == 6 && $tag eq "\0CACHE"
        or return;
    my $name;
    seek($fh, $size - 58, 0) && read($fh, $name, 41) == 41 or return;
    $name =~ tr/\0//d;
    return $name;
}

sub _digest_file {
    my ($file) = @_;
    for my $try (['Digest::SHA', sub { Digest::SHA->new(1) }],
                 ['Digest::SHA1', sub { Digest::SHA1->new }],
                 ['Digest::MD5', sub { Digest::MD5->new }]) {
        my ($module, $make) = @$try;
        my $hex = eval {
            (my $path = "$module.pm") =~ s{::}{/}g;
            require $path;
            open(my $fh, '<', $file) or return;
            binmode $fh;
            $make->()->addfile($fh)->hexdigest;
        };
        return $hex if $hex;
    }
    return;
}

sub _set_vek_temp {
    if (defined $ENV{VEK_TEMP} && length $ENV{VEK_TEMP}) {
        $vek_temp = $ENV{VEK_TEMP};
        return;
    }
    my $d = $Config{_delim};
    for my $base ((map { $ENV{$_} } qw(VEK_TMPDIR TMPDIR TEMPDIR TEMP TMP)), '/tmp', '.') {
        next unless defined $base && length $base && -d $base && -w _;
        my $user_dir = "$base${d}vek-" . _user_name();
        mkdir $user_dir, 0700;
        _check_private_dir($user_dir);
        my $mtime = (stat $progname)[9];
        my $dir;
        if (!_clean_mode() && $mtime) {
            my $name = _read_cache_marker($progname);
            $name = _digest_file($progname) unless defined $name && length $name;
            $name = $mtime unless defined $name && length $name;
            $dir = "$user_dir${d}cache-$name";
        }
        else {
            $dir = "$user_dir${d}temp-$$";
            $ENV{VEK_CLEAN} = 1;
        }
        $ENV{VEK_TEMP} = $dir;
        mkdir $dir, 0700;
        last;
    }
    $vek_temp = $ENV{VEK_TEMP} if defined $ENV{VEK_TEMP} && length $ENV{VEK_TEMP};
}

sub _fix_progname {
    my $d = $Config{_delim};
    $progname = $ENV{VEK_PROGNAME} unless defined $progname && length $progname;
    $0 = $progname;
    $progname = ".$d$progname" if index($progname, $d) < 0;
    my $cwd = eval { require Cwd; Cwd::getcwd() };
    unless (defined $cwd) {
        $cwd = `pwd`;
        chomp $cwd if defined $cwd;
    }
    $progname = "$cwd$d$progname" if defined $cwd && $progname =~ /^\.\.?\Q$d\E/;
    $ENV{VEK_PROGNAME} = $progname;
}

# ---- files written into the private directory ---------------------------

# CRC-32 as zip computes it; only for record names that lack their prefix.
sub _crc32 {
    my ($data) = @_;
    my $crc = 0xFFFFFFFF;
    for my $byte (unpack 'C*', $data) {
        $crc ^= $byte;
        $crc = ($crc >> 1) ^ ($crc & 1 ? 0xEDB88320 : 0) for 1 .. 8;
    }
    return sprintf '%08x', $crc ^ 0xFFFFFFFF;
}

# Returns (write handle or nothing, final path, temporary path). The caller
# writes the temporary file and hands it to _install_file, so no other run
# can pick up a half-written file under the final name.
sub _tempfile {
    my ($ext, $crc) = @_;
    my $path = (defined $vek_temp ? "$vek_temp/" : '') . $crc . $ext;
    return (undef, $path) if !_clean_mode() && -f $path && -r _;
    my $tmp = "$path.$$.tmp";
    unlink $tmp;
    open(my $fh, '>', $tmp) or die "Cannot create $tmp: $!\n";
    binmode $fh;
    return ($fh, $path, $tmp);
}

sub _install_file {
    my ($fh, $tmp, $path, $content, $mode) = @_;
    my $ok = print {$fh} $$content;
    $ok = close($fh) && $ok;
    unless ($ok) {
        my $err = $!;
        unlink $tmp;
        die "Cannot write $tmp: $err\n";
    }
    chmod $mode, $tmp if defined $mode;
    rename($tmp, $path) or do {
        my $err = $!;
        unlink $tmp;
        die "Cannot rename $tmp to $path: $err\n";
    };
    return $path;
}

sub _cached_file {
    my ($ext, $crc, $content, $mode) = @_;
    $crc = _crc32($$content) unless defined $crc;
    my ($fh, $path, $tmp) = _tempfile($ext, $crc);
    _install_file($fh, $tmp, $path, $content, $mode) if $fh;
    return $path;
}

# ---- bundle reading ------------------------------------------------------

sub _bundle_error {
    my ($at, $what) = @_;
    die "$progname: corrupt bundle: $what at offset $at runs past the end of the file\n";
}

# Reads $len bytes of a record starting no later than $end.
sub _read_exact {
    my ($len, $end, $at, $what) = @_;
    _bundle_error($at, $what) if tell(_FH) + $len > $end;
    my $buf = '';
    my $got = $len ? read(_FH, $buf, $len) : 0;
    _bundle_error($at, $what) unless defined $got && $got == $len;
    return $buf;
}

sub _split_name {
    my ($path) = @_;
    my ($last) = $path =~ m{([^/]*)\z};
    return $last =~ /^(.*)(\.[^.]*)\z/s ? ($1, $2) : ($last, '');
}

sub _take_record {
    my ($name, $content) = @_;
    outs(qq{Unpacking file "$name"...});
    my $crc;
    $crc = $1 if $name =~ s{^([0-9a-f]{8})/}{};
    my ($base, $ext) = _split_name($name);
    if ($ext ne '' && $ext !~ /^\.(?:pm|pl|ix|al)\z/i) {
        my $file = _cached_file($ext, $crc, \$content, 0755);
        $VEK::Heavy::FullCache{$name} = $file;
        $VEK::Heavy::FullCache{$file} = $name;
    }
    elsif ($name =~ m{^/?shlib/} && defined $ENV{VEK_TEMP}) {
        my $file = "$ENV{VEK_TEMP}/$base$ext";
        my $tmp = "$file.$$.tmp";
        unlink $tmp;
        open(my $fh, '>', $tmp) or die "Cannot create $tmp: $!\n";
        binmode $fh;
        _install_file($fh, $tmp, $file, \$content);
        outs("SHLIB: $file\n");
    }
    else {
        my $entry = { buf => $content, crc => $crc, name => $name };
        $VEK::Heavy::ModuleCache{$name} = $entry;
        $require_list{$name} = $entry;
    }
}

# Walks the records from the bundle offset. Returns the tag that stopped the
# walk, or nothing when the executable carries no bundle.
sub _read_records {
    open(_FH, '<', $progname) or return;
    binmode _FH;
    my $size = -s _FH;
    return unless $size && $size >= 12;
    my ($magic, $buf) = ('', '');
    seek(_FH, $size - 8, 0) && read(_FH, $magic, 8) == 8 && $magic eq $MAGIC
        or return;
    seek(_FH, $size - 12, 0) && read(_FH, $buf, 4) == 4 or return;
    my $end = $size - 12;
    my $pos = $end - unpack('N', $buf);
    my $tag = '';
    if ($pos >= 0) {
        seek(_FH, $pos, 0);
        read(_FH, $tag, 4);
        $data_pos = $pos;
    }
    while ($tag eq 'FILE') {
        my $at = tell(_FH) - 4;
        my $n = unpack 'N', _read_exact(4, $end, $at, 'record');
        my $name = _read_exact($n, $end, $at, 'record name');
        my $m = unpack 'N', _read_exact(4, $end, $at, 'record');
        my $content = _read_exact($m, $end, $at, qq{record "$name"});
        _take_record($name, $content);
        $tag = '';
        read(_FH, $tag, 4);
    }
    return $tag;
}

# ---- loader hook ---------------------------------------------------------

sub _loader_hook {
    my (undef, $path) = @_;
    return if !defined $path || ref $path || $path eq '';
    # A partial match must cover whole path components: "Mine.pm" must not
    # be served "NotMine.pm".
    my $key = exists $require_list{$path} ? $path
            : (sort grep { substr($_, -1 - length $path) eq "/$path" } keys %require_list)[0];
    return unless defined $key;
    my $entry = delete $require_list{$key};
    $INC{$path} = "/loader/$entry/$entry->{name}";
    if (_clean_mode() && $io_file_ready) {
        my $fh = IO::File->new_tmpfile or die "Cannot create temporary file: $!\n";
        binmode $fh;
        print {$fh} $entry->{buf};
        seek($fh, 0, 0);
        return $fh;
    }
    my $file = _cached_file('.pm', $entry->{crc}, \$entry->{buf});
    open(my $fh, '<', $file) or die "Cannot open $file: $!\n";
    binmode $fh;
    return $fh;
}

sub _load_records {
    local $SIG{__WARN__} = sub { };
    my @saved = @INC;
    unshift @INC, \&_loader_hook;
    my $ok = eval {
        require XSLoader;
        require VEK::Heavy;
        require Carp::Heavy;
        require Exporter::Heavy;
        VEK::Heavy::_init_dynaloader();
        require IO::File;
        $io_file_ready = 1;
        # Entries only ever leave the list (the hook serves them as they are
        # required), so one sorted pass takes the smallest remaining key
        # each time.
        for my $key (sort keys %require_list) {
            next unless exists $require_list{$key};
            if (!exists $INC{$key} && index($key, 'BSDPAN') < 0) {
                if ($key =~ /\.pmc?\z/i) {
                    require $key;
                }
                elsif ($key !~ /sitecustomize\.pl\z/) {
                    eval { do $key };    # errors of these files do not matter
                }
            }
            delete $require_list{$key};
        }
        1;
    };
    my $err = $@;
    @INC = @saved;
    die $err unless $ok;
}

# ---- options ---------------------------------------------------------------

sub init_inc {
    require Config;
    push @INC, grep { defined } @Config::Config{
        qw(archlibexp privlibexp sitearchexp sitelibexp vendorarchexp vendorlibexp)};
}

sub _run_dist {
    my ($letter) = @_;
    my %dist_cmd = (p => 'blib_to_vek', i => 'install_vek', u => 'uninstall_vek',
                    s => 'sign_vek', v => 'verify_vek');
    delete $ENV{VEK_TEMP};
    init_inc();
    require VEK::Dist;
    my $func = \&{"VEK::Dist::$dist_cmd{$letter}"};
    if (@ARGV) { $func->($_) for splice @ARGV }
    else       { $func->() }
    exit 0;
}

sub _read_options {
    # -I directories go to the front of @INC in the order given; they take
    # effect at once, so a later -M or distribution command finds them.
    my $front = 0;
    while (@ARGV && $ARGV[0] =~ /^-([AIMOBLbqpiusTv])(.*)\z/s) {
        my ($opt, $val) = ($1, $2);
        shift @ARGV;
        if    ($opt eq 'I') { splice @INC, $front++, 0, $val }
        elsif ($opt eq 'M') { eval "package __vek_pl; use $val; 1" }
        elsif ($opt eq 'A') { unshift @vek_args, $val }
        elsif ($opt eq 'O') { $out = $val }
        elsif ($opt eq 'b') { $bundle = 'site' }
        elsif ($opt eq 'B') { $bundle = 'all' }
        elsif ($opt eq 'q') { $quiet = 1 }
        elsif ($opt eq 'T') { $cache_name = $val }
        elsif ($opt eq 'L') {
            open($logfh, '>>', $val) or die "XXX: Cannot open log: $!";
            my $old = select $logfh; $| = 1; select $old;
        }
        else { _run_dist($opt) }
    }
}

sub _process_args {
    delete $ENV{VEK_APP_REUSE};
    $quiet = 0;
    my $own = !defined $start_pos;
    if (@ARGV && $ARGV[0] eq '--vek-options') {
        shift @ARGV;
        $own = 1;
    }
    elsif (!$own) {
        return;
    }
    if (@ARGV && $ARGV[0] eq '--reuse') {
        shift @ARGV;
        my $value = shift @ARGV;
        $ENV{VEK_APP_REUSE} = defined $value ? $value : '';
        return;
    }
    _read_options();
}

# ---- main script -----------------------------------------------------------

sub _zip_error_handler {
    my ($store) = @_;
    return sub { $$store = join '', @_; $$store =~ s/\s+\z//; };
}

sub _place_shared_libs {
    my ($zip) = @_;
    return unless defined $ENV{VEK_TEMP};
    require Config;
    my ($ver, $arch) = @Config::Config{qw(version archname)};
    for my $member ($zip->members) {
        next if $member->isDirectory;
        my $name = $member->fileName;
        next unless $name =~ m{^/?shlib/(?:\Q$ver\E/)?(?:\Q$arch\E/)?([^/]+)\z}s;
        my $file = $1;
        next if $file eq '.' || $file eq '..';
        my $dest = "$ENV{VEK_TEMP}/$file";
        if (-f $dest && -s _ == $member->uncompressedSize) {
            outs(qq{Skipping "$name" since it already exists at "$dest"});
            next;
        }
        outs(qq{Extracting "$name" to "$dest"});
        my $tmp = "$dest.$$.tmp";
        unlink $tmp;
        $member->extractToFileNamed($tmp) == Archive::Zip::AZ_OK()
            or do { unlink $tmp; die "Cannot extract $name to $dest\n" };
        chmod 0555, $tmp if $^O eq 'hpux';
        rename($tmp, $dest) or do { my $e = $!; unlink $tmp; die "Cannot rename $tmp to $dest: $e\n" };
    }
}

sub _prepare_main {
    _fix_progname();
    require VEK;
    require VEK::Heavy;
    VEK::Heavy::_init_dynaloader();
    eval { require File::Find };
    require Archive::Zip;
    my $zip_err = '';
    my $old = Archive::Zip::setErrorHandler(_zip_error_handler(\$zip_err));
    my ($zip, $fh);
    my $ok = open($fh, '<&', \*_FH) && do {
        binmode $fh;
        $zip = Archive::Zip::Archive->new;
        $zip->readFromFileHandle($fh, $progname) == Archive::Zip::AZ_OK();
    };
    Archive::Zip::setErrorHandler($old);
    unless ($ok) {
        my $sys = "$!" || "Cannot read the zip of $progname";
        $@ = $zip_err;
        die "$sys: $@";
    }
    push @VEK::LibCache, $zip;
    $VEK::LibCache{$progname} = $zip;
    $quiet = !$ENV{VEK_DEBUG};
    outs('$ENV{VEK_TEMP} = "' . (defined $ENV{VEK_TEMP} ? $ENV{VEK_TEMP} : '') . '"');
    _place_shared_libs($zip);
}

sub _usage {
    return "Usage: $0 [ -Alib.vek ] [ -Idir ] [ -Mmodule ] [ src.vek ] [ program.pl ]\n"
         . "       $0 [ -B|-b ] [-Ooutfile] src.vek\n";
}

sub _exit_code {
    my ($err) = @_;
    return $err =~ /^_TK_EXIT_\((\d+)\)/ ? $1 : undef;
}

sub _run_main {
    # A bare loader on a machine with Perl may lack the runtime on @INC; a
    # plain script then still runs, anything else needs the runtime.
    if (eval { require VEK; 1 }) {
        unshift @INC, \&VEK::find_vek;
        VEK->import(@vek_args);
    }
    elsif (@vek_args || $progname =~ /\.vek\z/i || $@ !~ /^Can't locate VEK\.pm /) {
        die $@;
    }
    die qq{vek.pl: Can't open perl script "$progname": No such file or directory\n}
        unless -e $progname;
    # The runtime passes over an archive it cannot read; running its bytes as
    # a script instead would report a damaged archive as success.
    die qq{vek.pl: Can't read archive "$progname": not a zip file\n}
        if $progname =~ /\.vek\z/i;
    die qq{vek.pl: Can't open perl script "$progname": Permission denied\n}
        unless -r _;
    # do() would search @INC for a bare relative name.
    my $path = $progname =~ m{^(?:/|\.\.?/)} ? $progname : "./$progname";
    package main;
    do $path;
    my $err = $@;
    if ($err) {
        my $code = __vek_pl::_exit_code($err);
        exit $code if defined $code;
        die $err;
    }
    exit 0;
}

# ---- output mode -----------------------------------------------------------

sub CreatePath {
    my ($path) = @_;
    my ($dir) = $path =~ m{^(.*)/[^/]*\z}s or return;
    return if $dir eq '' || -d $dir;
    my $sofar = '';
    for my $part (split m{(?=/)}, $dir) {
        $sofar .= $part;
        next if $sofar eq '/' || -d $sofar;
        mkdir($sofar, 0777) or -d $sofar or die "Cannot create directory $sofar: $!\n";
    }
}

sub require_modules {
    for my $module (qw(lib DynaLoader integer strict warnings vars Carp Carp::Heavy
                       Errno Exporter::Heavy Exporter Fcntl File::Temp File::Spec
                       XSLoader Config IO::Handle IO::File Compress::Zlib Archive::Zip
                       VEK VEK::Heavy VEK::Dist VEK::Filter::PodStrip
                       VEK::Filter::PatchContent attributes)) {
        eval "require $module; 1" or die $@;
    }
    # Optional ones; Digest::SHA and File::Find are what this loader itself
    # uses for cache names and the main-script preparation.
    for my $module (qw(Cwd Win32 Scalar::Util Tie::Hash::NamedCapture PerlIO
                       PerlIO::scalar Digest::SHA File::Find)) {
        eval "require $module; 1";
    }
}

# Key-value pairs of the "vek:" section of a META.yml text.
sub _meta_settings {
    my ($text) = @_;
    return () unless defined $text && length $text;
    my @lines = split /\r?\n/, $text;
    my $last;
    for my $i (0 .. $#lines) { $last = $i if $lines[$i] eq 'vek:' }
    return () unless defined $last;
    my %settings;
    for my $line (@lines[$last + 1 .. $#lines]) {
        last if $line =~ /^\S/;
        $settings{$1} = $2 if $line =~ /^  ([^:]+): (.+)\z/s;
    }
    return %settings;
}

sub _fill_patch_fields {
    my ($loader, %settings) = @_;
    for my $key (sort keys %settings) {
        my $value = $settings{$key};
        next if $value eq '' || $value eq '0';
        if ($value =~ /^(['"])(.*)\z/s) {
            my ($q, $rest) = ($1, $2);
            $value = $rest =~ /^(.*?)\Q$q\E/s ? $1 : $rest;
        }
        my $field = '__ENV_VEK_' . uc($key) . '__';
        my $setting = 'VEK_' . uc($key) . "=$value";
        $$loader =~ s{\Q$field\E( +)}{
            length($setting) > length($1)
                ? die(qq{Setting "$setting" from META.yml does not fit its patch field }
                      . '(' . length($1) . " characters)\n")
                : $field . $setting . (' ' x (length($1) - length $setting))
        }ge;
    }
}

sub _loader_bytes {
    open(_FH, '<', $progname) or die "Cannot open $progname: $!\n"
        unless defined fileno(_FH);
    binmode _FH;
    my $len = defined $data_pos ? $data_pos : -s _FH;
    my $loader = '';
    seek(_FH, 0, 0) && read(_FH, $loader, $len) == $len
        or die "Cannot read the loader from $progname: $!\n";
    return $loader;
}

sub _record_for {
    my ($cand, $dirs) = @_;
    if (defined(my $name = $VEK::Heavy::FullCache{$cand})) {
        return ($name, undef, $cand);
    }
    my ($rest) = $cand =~ m{^/loader/[^/]+/(.*[^cC])\z}s;
    if (defined $rest && $VEK::Heavy::ModuleCache{$rest}) {
        return ($rest, $VEK::Heavy::ModuleCache{$rest}, undef);
    }
    for my $dir (@$dirs) {
        if (index($cand, "$dir/") == 0) {
            my $r = substr($cand, length($dir) + 1);
            return ($r, undef, $cand) if $r =~ /[^cC]\z/;
        }
        if (defined $rest && -f "$dir/$rest") {
            return ($rest, undef, "$dir/$rest");
        }
    }
    return;
}

sub _candidates {
    my %seen;
    my @files = grep { -f } map { substr($_, 2) } grep { /^_</ } keys %main::;
    push @files, grep { defined && !ref } values %INC;
    push @files, @DynaLoader::dl_shared_objects;
    return sort grep { !$seen{$_}++ } @files;
}

sub _write_records {
    my ($ofh) = @_;
    require Config;
    my %skip;
    if ($bundle eq 'site') {
        $skip{$_} = 1 for grep { defined } @Config::Config{qw(archlibexp privlibexp)};
    }
    my %seen;
    my @dirs = sort { length $b <=> length $a }
               grep { !ref && defined && length && index($_, 'BSDPAN') < 0
                      && !$skip{$_} && !$seen{$_}++ } @INC;
    my $lib_ext = $Config::Config{lib_ext};
    my %written;
    for my $cand (_candidates()) {
        my ($name, $entry, $file) = _record_for($cand, \@dirs);
        next if !defined $name || $written{$name};
        next if defined $file && defined $lib_ext && length $lib_ext
             && substr($file, -length $lib_ext) eq $lib_ext;
        outs('Packing "' . ($entry ? $entry->{name} : $file) . '"...');
        my $content;
        if ($entry) {
            $content = $entry->{buf};
        }
        else {
            open(my $fh, '<', $file) or die "Can't open $file: $!";
            binmode $fh;
            local $/;
            $content = <$fh>;
            $content = '' unless defined $content;
            close $fh;
            VEK::Filter::PodStrip->apply(\$content, $file)
                if !$ENV{VEK_VERBATIM} && $name =~ /\.(?:pm|ix|al)\z/i;
            VEK::Filter::PatchContent->apply(\$content, $file, $name);
        }
        outs(qq{Written as "$name"});
        my $rname = sprintf '%08x/%s', Archive::Zip::computeCRC32($content), $name;
        print {$ofh} 'FILE', pack('N', length $rname), $rname,
                     pack('N', length $content), $content
            or die "Cannot write $out: $!\n";
        $written{$name} = 1;
    }
}

# Builds the new executable into $fh; returns nothing, dies on failure.
sub _write_executable {
    my ($ofh, $tmp, $src_zip, $settings) = @_;
    my $loader = _loader_bytes();
    if (!$ENV{VEK_VERBATIM} && $loader =~ /^(?:#!|\@rem)/) {
        require VEK::Filter::PodStrip;
        VEK::Filter::PodStrip->apply(\$loader, $0);
    }
    _fill_patch_fields(\$loader, %$settings);
    print {$ofh} $loader or die "Cannot write $out: $!\n";
    if ($bundle) {
        require VEK::Heavy;
        VEK::Heavy::_init_dynaloader();
        init_inc();
        require_modules();
        _write_records($ofh);
    }
    if ($src_zip) {
        $src_zip->writeToFileHandle($ofh, 1) == Archive::Zip::AZ_OK()
            or die "Cannot write the archive into $out\n";
    }
    my $name = defined $cache_name ? substr($cache_name, 0, 40) : '';
    if ($name eq '' || $name eq '0') {
        $ofh->flush or die "Cannot write $out: $!\n";
        $name = _digest_file($tmp);
        $name = (stat $tmp)[9] unless defined $name;
    }
    my $offset = tell($ofh) + 46 - length $loader;
    die "Bundle of $out is larger than 4 GiB\n" if $offset > 0xFFFFFFFF;
    print {$ofh} pack('a41', $name), 'CACHE', pack('N', $offset), $MAGIC
        or die "Cannot write $out: $!\n";
    close($ofh) or die "Cannot write $out: $!\n";
}

sub _output_mode {
    require IO::File;
    require Archive::Zip;
    my $vek = shift @ARGV;
    my ($src_zip, %settings);
    if (defined $vek) {
        open(my $in, '<', $vek) or die "Cannot find '$vek': $!";
        binmode $in;
        my $zip_err = '';
        my $old = Archive::Zip::setErrorHandler(_zip_error_handler(\$zip_err));
        $src_zip = Archive::Zip::Archive->new;
        my $status = $src_zip->readFromFileHandle($in, $vek);
        Archive::Zip::setErrorHandler($old);
        $status == Archive::Zip::AZ_OK() or die "Read '$vek' error: $!";
        my $meta = $src_zip->memberNamed('META.yml');
        %settings = _meta_settings(scalar $src_zip->contents('META.yml')) if $meta;
        open(my $chk, '<', $vek) or die "$!: $vek";
        binmode $chk;
        my $sig = '';
        read($chk, $sig, 4);
        $sig eq "PK\003\004" or die "$vek is not a VEK file";
    }
    if (defined $cache_name && substr($cache_name, 0, 40) =~ m{[/\0]}) {
        die "Cache name \"$cache_name\" must not contain \"/\" or NUL bytes\n";
    }
    CreatePath($out);
    # Write beside the output and rename when complete: an output path that
    # names this executable or the source cannot clobber them while they
    # are read, and a failure leaves no half-written executable.
    my ($dir, $base) = $out =~ m{^(.*/)?([^/]*)\z}s;
    $dir = '' unless defined $dir;
    my ($ofh, $tmp);
    for my $try (0 .. 99) {
        $tmp = sprintf '%s.%s.%d.%d.tmp', $dir, $base, $$, $try;
        last if sysopen($ofh, $tmp, 0301, 0777);    # O_WRONLY|O_CREAT|O_EXCL
        die "Cannot create $tmp: $!\n" unless -e $tmp;
        undef $ofh;
    }
    die "Cannot create a temporary file beside $out\n" unless $ofh;
    binmode $ofh;
    my $ok = eval { _write_executable($ofh, $tmp, $src_zip, \%settings); 1 };
    unless ($ok) {
        my $err = $@;
        close $ofh;
        unlink $tmp;
        die $err;
    }
    chmod 0755, $tmp;
    rename($tmp, $out) or do {
        my $err = $!;
        unlink $tmp;
        die "Cannot rename $tmp to $out: $err\n";
    };
    exit 0;
}

# ---- clean-up ----------------------------------------------------------------

sub _remove_tree {
    my ($dir) = @_;
    opendir(my $dh, $dir) or return;
    my @entries = grep { $_ ne '.' && $_ ne '..' } readdir $dh;
    closedir $dh;
    for my $entry (@entries) {
        my $path = "$dir/$entry";
        lstat $path;
        if (-d _ && !-l _) { _remove_tree($path) }
        else               { unlink $path }
    }
    rmdir $dir;
}

sub _spawn_cleanup {
    my ($dir, $user_dir) = @_;
    my ($base) = $user_dir =~ m{^(.*)/[^/]*\z}s or return;
    $base = '/' if $base eq '';
    my $script;
    my $fh;
    for (1 .. 20) {
        my $name = join '', map { ('a'..'z', 'A'..'Z', 0..9)[rand 62] } 1 .. 5;
        $script = "$base/tmp$name.cmd";
        last if sysopen($fh, $script, 0301, 0700);    # O_WRONLY|O_CREAT|O_EXCL
        undef $fh;
    }
    return unless $fh;
    print {$fh} <<'SH';
#!/bin/sh
# Removes a private directory that was still busy when its program ended.
i=0
while [ "$i" -lt 9 ] && [ -e "$1" ]; do
  rm -rf "$1"
  [ -e "$1" ] || break
  sleep 1
  i=$((i + 1))
done
rm -f "$0"
SH
    close $fh;
    chmod 0700, $script;
    system('/bin/sh', '-c', '/bin/sh "$0" "$1" >/dev/null 2>&1 &', $script, $dir);
    outs("Spawned background process to perform cleanup: $script");
}

sub _end_cleanup {
    return unless _clean_mode() && defined $vek_temp && length $vek_temp;
    my ($user_dir) = $vek_temp =~ m{^(.*)/[^/]+/*\z}s or return;
    # Only a directory inside a user directory ("vek-...") is ours to remove.
    return unless $user_dir =~ m{(?:^|/)vek-[^/]*\z};
    return unless -d $vek_temp;
    outs(qq{Removing files in "$vek_temp"});
    _remove_tree($vek_temp);
    _spawn_cleanup($vek_temp, $user_dir) if -d $vek_temp && $^O ne 'MSWin32';
}

# ---- the boot --------------------------------------------------------------

sub _boot {
    _init_config();
    _vek_init_env();
    _restore_args();
    $quiet = !$ENV{VEK_DEBUG};
    _set_progname();
    _set_vek_temp();

    my $tag;
    {
        local $SIG{__WARN__} = sub { };
        $tag = _read_records();
    }
    if (defined $tag) {
        my $after = tell(_FH);
        _load_records();
        $start_pos = $after - 4 if $tag eq "PK\003\004";
    }

    _process_args();
    _output_mode() if defined $out && length $out;
    _prepare_main() if defined $start_pos;

    # The script's output is its own: back to the VEK_DEBUG rule (-q stays).
    $quiet ||= !$ENV{VEK_DEBUG};
    unless ($VEK::LibCache{$progname}) {
        die _usage() unless @ARGV;
        $progname = shift @ARGV;
        $0 = $progname;
        $ENV{VEK_PROGNAME} = $progname;
    }
    _run_main();
}

# Compiled before BEGIN runs the application, so it is in place however the
# process ends.
END { _end_cleanup() }

BEGIN {
    Internals::VEK::BOOT() if defined &Internals::VEK::BOOT;
    $boot_ok = eval { _boot(); 1 };
    $boot_error = $@ unless $boot_ok;
}

unless ($boot_ok) {
    my $code = _exit_code($boot_error);
    exit $code if defined $code;
    # A stale errno would otherwise become the exit status.
    $! = 0;
    $? = 0;
    die $boot_error;
}

__END__
