package VEK::Filter;
# Base of the content filters that output mode runs over file texts before
# they become module records. A filter changes the text in place.
use strict;
use warnings;

our $VERSION = '1.000';

sub new {
    my ($class, %args) = @_;
    return bless {%args}, $class;
}

# VEK::Filter::X->apply(\$content, $filename, @more) or $obj->apply(...).
# Returns what the subclass's filter returns.
sub apply {
    my ($self, $ref, @rest) = @_;
    $self = $self->new unless ref $self;
    die ref($self) . "::apply needs a reference to the text\n"
        unless ref $ref eq 'SCALAR';
    return $self->filter($ref, @rest);
}

sub filter {
    my ($self) = @_;
    die ref($self) . " does not define filter\n";
}

1;
