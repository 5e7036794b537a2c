// host_address.h: host-address literals (IPv4 dotted quads and IPv6 text).
#pragma once

#include <cstdint>

// A host address as the socket layer takes it. Stored in host records, so
// the layout is fixed: 20 bytes.
//   OFFSET SIZE DESCRIPTION
//   0      1    kind: 4 IPv4, 6 IPv6
//   1      3    zero
//   4      16   address bytes in network order (4 used for IPv4)
struct HostAddress {
    uint8_t kind;         // 4 or 6
    uint8_t zero[3];      // always 0
    uint8_t address[16];  // network order; IPv4 uses the first 4
};
static_assert(sizeof(HostAddress) == 20, "HostAddress is 20 bytes");

// 1 when the host text is an address literal (the address is filled), 0
// for a host name (the address is then unspecified). A text of digits and
// dots is IPv4 only as four decimal parts of 0 to 255 without leading zeros
// ("010.0.0.1", "10.0.0.256", "1.2.3" and "1.2.3.4." are no literals);
// anything else goes to Net_ParseIpv6.
int Net_ParseHost(const char *text, int32_t length, HostAddress *out);
// 1 when the text (optionally in "[" "]") is an IPv6 literal: hexadecimal
// groups of at most four digits separated by ":", eight of them or fewer
// with one "::" standing for the missing zero groups. Text after the eighth
// group is ignored.
int Net_ParseIpv6(const char *text, int32_t length, HostAddress *out);

// 1 when a host text that is no address literal still ends in a numeric
// label (decimal digits, or "0x" and hexadecimal digits; one final dot
// ignored): "127.1", "2130706433", "0x7f.0.0.1", "0177.0.0.1",
// "1.2.3.256". A name resolver would read such a text as an address, so it
// is refused as a host name.
int Net_IsNumericName(const char *text, int32_t length);

// 1 when two addresses are equal: the first 8 bytes for IPv4, all 20 for IPv6.
int HostAddress_Equal(const HostAddress *a, const HostAddress *b);
