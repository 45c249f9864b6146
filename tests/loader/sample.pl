# A small script for the loader: prints its arguments, one per line.
print "sample: $_\n" for @ARGV;
