# Entry script of a packed program: finds the application script in the
# program's own archive and runs it with the module search narrowed to the
# private directory and the archive hooks. '@SCRIPT@' is replaced by the
# application script's member name when the program is packed.
my $script = '@SCRIPT@';

if (defined $ENV{VEK_APP_REUSE}) {
    warn "Executable was created without the --reusable option. See 'perldoc vekmake'.\n";
    exit 1;
}

my $zip = $VEK::LibCache{ $ENV{VEK_PROGNAME} };
if (!$zip) {
    require Archive::Zip;
    $zip = Archive::Zip->new;
    $zip = undef unless eval { $zip->read(__FILE__) == Archive::Zip::AZ_OK() };
}

my $member = eval { $zip->memberNamed($script) };
die qq{main.pl: Can't open perl script "$script": No such file or directory ($zip)}
    unless $member;

{
    require File::Spec;
    my $temp = defined $ENV{VEK_TEMP} ? File::Spec->canonpath($ENV{VEK_TEMP}) : undef;
    @INC = grep {
        ref $_
            ? ($_ == \&VEK::find_vek || $_ == \&VEK::find_vek_last)
            : (defined $temp && length $temp && index($_, $temp) == 0)
    } @INC;
}

VEK::_run_member($member, 1);
