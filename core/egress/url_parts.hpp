// The parts of an address as the firewall's URL parser reads them, for code that checks an address
// a user typed before storing it (no other code outside this folder talks to libcurl). The parts
// come from the same `ParsedUrl` the firewall decides on, so a host checked here is the host a
// request to the address would contact.
#pragma once

#include <cstddef>

#include <optional>
#include <string>
#include <string_view>

namespace core::egress {

struct UrlParts {
  std::string scheme;  // lower case; any scheme is accepted here
  std::string host;    // as written (IPv6 in brackets); empty when there is none
  std::string user;    // empty when there is none
  bool has_password = false;
  bool has_query = false;
  bool has_fragment = false;
  std::string port;  // empty when absent or the scheme's default
  std::string path;  // "/" when the address has none
  std::optional<std::string> url;  // the whole address without a default port
};

// None when the text does not parse as an absolute address.
std::optional<UrlParts> url_parts(std::string_view text);

// The text with only A-Z mapped to a-z (host names compare so).
std::string ascii_lower(std::string_view s);

// Whether a host names this computer or an address no outside service answers at: "localhost"
// and its subdomains, a loopback (127.0.0.0/8, ::1), link-local (169.254.0.0/16, fe80::/10) or
// unspecified (0.0.0.0/8, ::) address, in any spelling an address reader accepts (IPv6 in
// brackets, IPv4 as one to four decimal, octal or hexadecimal numbers, IPv4 inside IPv6, a final
// dot). Names that only a resolver maps to such an address are not recognised here: the
// connection refuses them once resolved (`peer_kind`).
bool is_local_address(std::string_view host);

enum class PeerKind { Public, Loopback, Private };

// The kind of the address a connection is about to use (a sockaddr_in or sockaddr_in6; anything
// else is Private). Loopback: 127.0.0.0/8 and ::1. Private: every other address no outside
// service answers at: unspecified, link-local, the private and shared ranges (10/8, 172.16/12,
// 192.168/16, 100.64/10, fc00::/7), the special-purpose IPv4 blocks, multicast and broadcast.
// IPv4 inside IPv6 (mapped or compatible) counts as its IPv4 address.
PeerKind peer_kind(const void* sockaddr_bytes, std::size_t length);

}  // namespace core::egress
