#!/usr/bin/perl
# Fundcaster: estimates how likely each final money volume of an investment
# is, by simulating many paths of normally distributed yearly returns.
use strict;
use warnings;
use Carp ();
use Getopt::Long;
use Pod::Usage;
use IO::Handle ();
use File::Copy qw(move);
use POSIX ();
use Class::CSV;
use Chart::Gnuplot;
use Fundcaster::Simulation;

# Settings; real ones hold the text as typed (underscores removed).
our $InterestRate;
our $AssetVolatility;
our $RetentionPeriod;
our $InitialMoneyVolume;
our $YearlyIncreaseMoneyVolume = 0;
our $RoundToMagnitudePower     = 3;
our $SimulationCycles          = 1000;
our $GnuplotDataFilePath;
our $GnuplotImageFilePath;
our $CsvFilePath;

# A real value: sign, digits/points/underscores, optional exponent.
my $RealPattern = qr/^[-+]?[0-9._]+(?:[eE][-+]?[0-9_]+)?$/;

# Each name of a real option is its own entry, so a rejected value names the
# option as it was matched ("i", "interest").
sub RealOption {
    my ($Target, @Names) = @_;
    return map {
        my $Name = $_;
        ("$Name=s" => sub {
            my (undef, $Value) = @_;
            if ($Value =~ $RealPattern) {
                ($$Target = $Value) =~ tr/_//d;
            }
            else {
                warn "Value \"$Value\" invalid for option $Name (real number expected)\n";
            }
        });
    } @Names;
}

sub ReadOptions {
    GetOptions(
        RealOption(\$InterestRate,              'interest',     'i'),
        RealOption(\$AssetVolatility,           'volatility',   'v'),
        RealOption(\$RetentionPeriod,           'retention',    'r'),
        RealOption(\$InitialMoneyVolume,        'moneyvolume',  'm'),
        RealOption(\$YearlyIncreaseMoneyVolume, 'additional',   'a'),
        RealOption(\$RoundToMagnitudePower,     'roundtopower', 'p'),
        'simcycles|s=i' => \$SimulationCycles,
        'gnudata|gd=s'  => \$GnuplotDataFilePath,
        'gnuimage|gm=s' => \$GnuplotImageFilePath,
        'csv|c=s'       => \$CsvFilePath,
        'help|h'        => \&PrintHelpAndExit,
    );
    PrintHelpAndExit()
      unless defined $InterestRate && defined $AssetVolatility
      && defined $RetentionPeriod && defined $InitialMoneyVolume;
}

# "1", "01", "1.0", " +1e0 " and the like stand for the standard output.
sub IsStandardOutput {
    my ($Destination) = @_;
    return $Destination =~ /^\s*[-+]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][-+]?[0-9]+)?\s*\z/
      && $Destination == 1;
}

# The data table: eleven header lines, then one row per end volume.
sub OutputGnuplotDataFile {
    my ($Destination, $Volumes, $Propabilities) = @_;
    my $Text = DataTableText($Volumes, $Propabilities);
    if (IsStandardOutput($Destination)) {
        WriteStandardOutput($Text);
        return;
    }
    # Any other destination is a file, created or emptied.
    my $Handle;
    open($Handle, '>', $Destination) or die "Could not open $Destination: $!";
    FinishFile($Handle, $Destination, $Text);
}

sub DataTableText {
    my ($Volumes, $Propabilities) = @_;
    my $Text = join('', map { "$_\n" }
        "# Propability of a resultig money volume with the following input data:",
        "# Annualized Interest Rate: $InterestRate %",
        "# Volatility: $AssetVolatility %",
        "# Retention Period: $RetentionPeriod Years",
        "# Initial Money Volume: $InitialMoneyVolume",
        "# Yearly additional increase of the money volume from outside: $YearlyIncreaseMoneyVolume",
        "#",
        "# The propability was calculated by simulating $SimulationCycles cycles.",
        "#",
        "# Columns:",
        "# Propability MoneyVolume");
    $Text .= sprintf("%-3.1f %s\n", $Propabilities->[$_], $Volumes->[$_]) for 0 .. $#$Volumes;
    return $Text;
}

# A report that did not reach its destination in full is a failure; a
# truncated regular file is not left behind.
sub FinishFile {
    my ($Handle, $Destination, $Text) = @_;
    my $Written = print {$Handle} $Text;
    my $Error = $!;
    my $Closed = close($Handle);
    $Error = $! unless $Closed;
    return if $Written && $Closed;
    unlink $Destination if -f $Destination;
    $! = $Error;
    die "Could not write $Destination: $!\n";
}

sub CsvReportText {
    my ($Volumes, $Propabilities) = @_;
    my $Csv = Class::CSV->new(fields => [qw(Propability MoneyVolume)], line_separator => "\r\n");
    $Csv->add_line($_) for
        ['Propablity of money volumes after investment period', undef],
        [undef, undef],
        ['Annualized Interest Rate in [%]:', $InterestRate],
        ['Volatility in [%]:', $AssetVolatility],
        ['Retention Period in [Years]:', $RetentionPeriod],
        ['Initial Money Volume [MoneyUnits]:', $InitialMoneyVolume],
        ['Yearly additional increase of the money volume from outside [MoneyUnits]:',
         $YearlyIncreaseMoneyVolume],
        ['Number of simulation cycles for resulting graph:', $SimulationCycles],
        [undef, undef],
        ['Propability', 'MoneyVolume'];
    $Csv->add_line([sprintf('%-3.1f', $Propabilities->[$_]), $Volumes->[$_]]) for 0 .. $#$Volumes;
    return $Csv->string;
}

sub OutputCSVFile {
    my ($Destination, $Volumes, $Propabilities) = @_;
    my $Text = CsvReportText($Volumes, $Propabilities);
    if (IsStandardOutput($Destination)) {
        WriteStandardOutput($Text);
        return;
    }
    my $Handle;
    open($Handle, '>', $Destination) or die "Could not open $Destination: $!";
    binmode($Handle);
    FinishFile($Handle, $Destination, $Text);
}

# The standard output is written to and left open.
sub WriteStandardOutput {
    my ($Text) = @_;
    print STDOUT $Text and STDOUT->flush
      or die "Could not write standard output: $!\n";
}

# The chart: gnuplot draws PostScript from a command file, convert turns it
# into the format the file name asks for.
sub OutputGnuplotImage {
    my ($ImagePath, $Volumes, $Propabilities) = @_;
    # The path goes into gnuplot's command file; a line end there would let
    # it add commands of its own.
    die "Chart file name must not contain a line end\n" if $ImagePath =~ /[\r\n]/;

    my $Chart = Chart::Gnuplot->new(
        output => $ImagePath,
        title  => 'Propablity of money volumes after investment period',
        xlabel => 'Money volume',
        ylabel => 'Propablity in %',
        bg     => 'white',
    );
    my $Script = $Chart->{_script};
    $Chart->command('set label "' . ChartLabel() . '" at graph 0.03, graph 0.97');
    my $DataSet = Chart::Gnuplot::DataSet->new(
        xdata => $Volumes,
        ydata => $Propabilities,
        style => 'linespoints',
    );
    WriteChartSettings($Script, $ImagePath, $Chart->{terminal});
    my $Plot = $DataSet->_thaw($Chart);
    open(my $Handle, '>>', $Script) or Carp::confess("Can't write $Script");
    print {$Handle} "\nplot $Plot\n";
    close($Handle) or Carp::confess("Can't write $Script");

    RunGnuplot($Script);
    my $Extension = ImageExtension($ImagePath);
    return if $Extension eq 'ps' || $Extension eq 'eps';
    return unless -e $ImagePath;
    ConvertImage($Script, $ImagePath, $Extension);
}

sub ChartLabel {
    return join('\n',
        "Annualized Interest Rate: $InterestRate % ",
        "Volatility: $AssetVolatility % ",
        "Retention Period: $RetentionPeriod Years ",
        "Initial Money Volume: $InitialMoneyVolume ",
        "Yearly additional increase of the money volume from outside: $YearlyIncreaseMoneyVolume ",
        '',
        "The propability was calculated by simulation $SimulationCycles cycles");
}

sub WriteChartSettings {
    my ($Script, $ImagePath, $Terminal) = @_;
    (my $Output = $ImagePath) =~ s/(["\\])/\\$1/g;
    open(my $Handle, '>>', $Script) or Carp::confess("Can't write gnuplot script $Script");
    print {$Handle} map { "$_\n" }
        'set object rect from screen 0, screen 0 to screen 1, screen 1 fillcolor rgb "white" behind',
        qq{set output "$Output"},
        'set xlabel "Money volume" noenhanced',
        "set terminal $Terminal",
        'set ylabel "Propablity in %" noenhanced',
        'set title "Propablity of money volumes after investment period" noenhanced';
    close($Handle) or Carp::confess("Can't write gnuplot script $Script");
}

# Trailing points do not count; no point left means the whole path.
sub ImageExtension {
    my ($Path) = @_;
    (my $Trimmed = $Path) =~ s/\.+\z//;
    return $Trimmed =~ /\.([^.]*)\z/ ? $1 : $Trimmed;
}

sub RunGnuplot {
    my ($Script) = @_;
    my $Output = RunCaptured('gnuplot', $Script);
    return if $Output eq '';
    # A diagnostic with a line reference ends the run; gnuplot 5 writes
    # '"file" line N:' where older versions wrote '"file", line N:'.
    if (my ($Message) = $Output =~ /",? line \d+:\s(.+)/) {
        die "$Message\n";
    }
    warn "$Output\n";
}

sub ConvertImage {
    my ($Script, $ImagePath, $Extension) = @_;
    my $Input = "$Script.tmp";
    my $Converted = "$Input.$Extension";
    move($ImagePath, $Input);
    my $Output = RunCaptured('convert', '-rotate', '90', $Input, $Converted);
    if ($Output ne '') {
        die "Unsupported image format ($Extension)\n"
          if $Output =~ /^convert: unable to open module file/;
        if (my ($First) = $Output =~ /^convert: (.+)/) {
            die "$First Perhaps the image format is not supported\n";
        }
        die "$Output\n";
    }
    # A converter that reports nothing but leaves no result has failed too.
    move($Converted, $ImagePath) or die "Could not write $ImagePath: $!\n";
    unlink $Input;
}

# Runs a program directly (no shell: file names stay file names) and returns
# what it wrote on its standard output and error together.
sub RunCaptured {
    my @Command = @_;
    pipe(my $Reader, my $Writer) or die "Could not run $Command[0]: $!\n";
    my $Pid = fork;
    defined $Pid or die "Could not run $Command[0]: $!\n";
    if ($Pid == 0) {
        close $Reader;
        open(STDOUT, '>&', $Writer) && open(STDERR, '>&', $Writer)
          or POSIX::_exit(127);
        { no warnings 'exec'; exec { $Command[0] } @Command; }
        print STDERR "Could not run $Command[0]: $!\n";
        POSIX::_exit(127);
    }
    close $Writer;
    local $/;
    my $Output = <$Reader>;
    close $Reader;
    waitpid($Pid, 0);
    return defined $Output ? $Output : '';
}

sub PrintHelpAndExit {
    my $Source = defined $ENV{VEK_0} ? $ENV{VEK_0} : $0;
    pod2usage(-verbose => 1, -exitval => 1, -input => $Source, -output => \*STDOUT);
}

sub Main {
    ReadOptions();
    my ($ResultMoneyVolumes, $ResultMoneyPropabilities) = Fundcaster::Simulation::simulate(
        time, $InterestRate / 100, abs($AssetVolatility / 100), $RetentionPeriod,
        $InitialMoneyVolume, $YearlyIncreaseMoneyVolume, $RoundToMagnitudePower,
        $SimulationCycles);
    $GnuplotDataFilePath = 1
      unless defined $GnuplotDataFilePath || defined $GnuplotImageFilePath || defined $CsvFilePath;
    OutputGnuplotDataFile($GnuplotDataFilePath, $ResultMoneyVolumes, $ResultMoneyPropabilities)
      if defined $GnuplotDataFilePath;
    OutputGnuplotImage($GnuplotImageFilePath, $ResultMoneyVolumes, $ResultMoneyPropabilities)
      if defined $GnuplotImageFilePath;
    OutputCSVFile($CsvFilePath, $ResultMoneyVolumes, $ResultMoneyPropabilities)
      if defined $CsvFilePath;
    exit 0;
}

Main();

__END__

=head1 NAME

Fundcaster - Calculate propability of the money volume at the end of an investment with known volatility and mean interest over a given retention period given the asumption of a normal distribution of randomized interest rates.

=head1 SYNOPSIS

Fundcaster -i <InterestRate> -v <Volatility> -m <InitialMoneyVolume> -r <RetentionPeriod>

=head1 OPTIONS

=over 4

-h --help Prints out a help message.

-i <float> --interest <float> Required argument. Use the mean annualized interest rate in percent specified by the argument <float>.

-v <float> --volatility <float> Required argument. Use the volatility in percent specified by the argument <float>.

-r <float> --retention <float> Required argument. Specifies the retention of the investment in years.

-m <float> --moneyvolume <float> Required argument. Specifies the initial money volume of the investment in arbitrary money units.

-a <float> --additional <float> Optional argument. If present, an additional amount of money is invested in the stock each year (which yiels the same interest in the following years as the money already present in the stock). Default value is zero.

-p <float> --rounttopower <float> Optional argument. The calculated money volumes are rounded to the power of 10 specified by <float>. So the argument 3 rounds the money volume by multiples of 1000, an argument of 4 by multiples of 10000, and 3.70 something inbetween ( 10^(3.7) ~ 5000 ). Increase this if the resulting graph is too spikey. Default value is 3.

-s <integer> --simcycles <integer> Optional argument. The number of simulation cycles by which the propability is concluded. Default value is 1000.

-gd <filename> --gnudata <filename> Optional argument. Write data file of the results in the format suitable for gnuplot and other ploting progams (it's really only a simple ascii format). If <filename> is ommitted, results are printed to stdout. This is the standard output when no other output format is specified.

-gm <filename> --gnuimage <filename> Optional argument. Write plot of the results in the image file specified by <filename>. Needs the versions of gnuplot and perhaps convert in your $PATH.

-c <filename> --csv <filename> Optional argument. Write calculation results to the file specified by <filename> in the csv-format, which can be read by spreadsheet calculations.

=head1 Example

Fundcaster -i 3 -v 4 -m 10000 -r 10
