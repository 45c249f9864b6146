# The content filters of output mode: POD stripping that keeps line numbers,
# and module patches checked against the text of the modules installed here.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use BootTest;
use lib source_dir() . '/lib';
use VEK::Filter::PodStrip;
use VEK::Filter::PatchContent;

sub strip {
    my ($text, $file) = @_;
    VEK::Filter::PodStrip->apply(\$text, $file);
    return $text;
}

subtest 'POD stripping' => sub {
    my @cases = (
        ['block in the middle', "a;\n=head1 X\n\ntext\n=cut\nb;\n", undef,
         "a;\n#line 6\nb;\n"],
        ['block to the end', "a;\n=pod\n\nrest\n", undef, "a;\n#line 5\n"],
        ['every opener', join('', map { "=$_ x\n=cut\n" } qw(head2 begin item over for back end)), undef,
         join('', map { '#line ' . (2 * $_ + 1) . "\n" } 1 .. 7)],
        ['encoding becomes blank', "=encoding utf8\nx;\n", undef, "\nx;\n"],
        ['unknown command stays', "=cmmt\nx;\n", undef, "=cmmt\nx;\n"],
        ['__DATA__ kept as is', "x;\n__DATA__\n=head1 kept\n=cut\n", undef,
         "x;\n__DATA__\n=head1 kept\n=cut\n"],
        ['file name directive', "x;\n", '/lib/Foo.pm', qq{#line 1 "/lib/Foo.pm"\nx;\n}],
        ['behind a #! line', "#!/usr/bin/perl\nx;\n", 'tool', qq{#!/usr/bin/perl\n#line 2 "tool"\nx;\n}],
    );
    for my $c (@cases) {
        my ($what, $in, $file, $want) = @$c;
        is strip($in, $file), $want, $what;
    }

    # Line numbers and file names of the stripped code match the source.
    my $src = "package Stripped;\n=head1 NAME\n\nStripped\n\n=over\n\n=item x\n\n=back\n\n=cut\n"
            . "sub line { __LINE__ }\nsub file { __FILE__ }\n=pod\n\nmore\n\n=cut\n"
            . "sub die_line { die 'here' }\n1;\n";
    my $out = strip($src, '/src/Stripped.pm');
    unlike $out, qr/^=/m, 'no POD left';
    ok eval($out), 'still compiles' or diag $@;
    is Stripped::line(), 13, '__LINE__ as in the source';
    is Stripped::file(), '/src/Stripped.pm', '__FILE__ is the source file';
    eval { Stripped::die_line() };
    like $@, qr{^here at /src/Stripped\.pm line 20\.$}, 'messages point at the source line';
};

subtest 'module patches fit the installed modules' => sub {
    my $tmp = fresh_dir();
    my %installed;
    for my $name (VEK::Filter::PatchContent->names) {
        my ($dir) = grep { !ref && -f "$_/$name" } @INC;
        next unless $dir;
        $installed{$name} = 1;
        my $text = slurp("$dir/$name");
        for my $patch (VEK::Filter::PatchContent->patches_for($name)) {
            my $hits = () = $text =~ /$patch->[0]/g;
            ok $hits, "$name: pattern $patch->[0] matches the installed text";
        }
        my $n = VEK::Filter::PatchContent->apply(\$text, "$dir/$name", uc $name);
        is $n, scalar(VEK::Filter::PatchContent->patches_for($name)), "$name: patched (name matched without case)";
        my $path = "$tmp/$name";
        mkdir $1 if $path =~ m{^(.*)/} && !-d $1;
        spew($path, $text);
    }
    ok $installed{$_}, "$_ is installed and covered"
        for qw(XSLoader.pm AutoLoader.pm Pod/Usage.pm diagnostics.pm);

    my @runs = (
        ['XSLoader hands every library to DynaLoader::bootstrap',
         ['-e', 'BEGIN { require DynaLoader; my $o = \&DynaLoader::bootstrap; no warnings;'
              . ' *DynaLoader::bootstrap = sub { print "bootstrap($_[0])\n"; goto &$o } }'
              . ' use List::Util qw(sum); print $INC{"XSLoader.pm"} =~ m{^\Q' . $tmp . '\E} ? "patched " : "system ", sum(1, 2), "\n"'],
         {}, "bootstrap(List::Util)\npatched 3\n"],
        ['Pod::Usage documents the script named by VEK_0',
         ['-MPod::Usage', '-e', 'pod2usage(-exitval => "NOEXIT", -verbose => 0, -output => \*STDOUT)'],
         { VEK_0 => "$tmp/doc.pl" }, "Usage:\n        doc.pl --from-vek-0\n\n"],
        ['AutoLoader still loads', ['-MAutoLoader', '-e', 'print "ok\n"'], {}, "ok\n"],
        ['diagnostics asks the archive first',
         ['-e', 'sub VEK::read_file { push @main::asked, $_[0]; return } use diagnostics; print "@main::asked\n"'],
         {}, "pod/perldiag.pod Pod/perldiag.pod\n"],
    );
    spew("$tmp/doc.pl", "=head1 SYNOPSIS\n\n    doc.pl --from-vek-0\n\n=cut\n");
    for my $run (@runs) {
        my ($what, $args, $env, $want) = @$run;
        my $r = run(['perl', "-I$tmp", @$args], dir => $tmp, env => $env);
        is $r->{out}, $want, $what or diag $r->{err};
    }
};

subtest 'patches for modules not installed, and the byte order mark' => sub {
    my $text = "\xEF\xBB\xBFpackage Spreadsheet::ParseExcel;\n=cmmt\nnotes\n=cut\nsub x { 1 }\n";
    is(VEK::Filter::PatchContent->apply(\$text, 'x', 'Spreadsheet/ParseExcel.pm'), 2, 'two changes');
    is $text, "package Spreadsheet::ParseExcel;\nsub x { 1 }\n", 'mark and comment block removed';
    my $other = "package Other;\n=cmmt\n=cut\n";
    is(VEK::Filter::PatchContent->apply(\$other, 'x', 'Other.pm'), 0, 'other records untouched');
};

done_testing;
