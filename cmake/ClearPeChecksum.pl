#!/usr/bin/perl
# Sets a PE file's header checksum to 0, as the stub's format requires (the linker fills it
# in, and offers no switch against that). The field sits 64 bytes into the optional header,
# which follows the 4-byte signature and the 20-byte file header at e_lfanew.
use strict;
use warnings;
my ($path) = @ARGV;
open(my $fh, '+<:raw', $path) or die "$path: $!\n";
my $buf;
seek($fh, 0x3c, 0) && read($fh, $buf, 4) == 4 or die "$path: not a PE file\n";
my $pe = unpack('V', $buf);
seek($fh, $pe, 0) && read($fh, $buf, 4) == 4 && $buf eq "PE\0\0" or die "$path: not a PE file\n";
seek($fh, $pe + 24 + 64, 0) or die "$path: $!\n";
print $fh "\0\0\0\0" or die "$path: $!\n";
close($fh) or die "$path: $!\n";
