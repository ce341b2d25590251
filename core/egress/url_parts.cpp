/*
 * Splits an address into parts and decides whether a host or a socket address is local or
 * otherwise not public. There are two checks for two moments: is_local_address judges a host as
 * text, before any name is resolved, and peer_kind judges the binary address of a connection. Both
 * unwrap IPv4 inside IPv6 and then apply IPv4 rules, but the text check covers fewer ranges. The
 * code keeps no shared state.
 */
#include "core/egress/url_parts.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <vector>

#include <curl/curl.h>

#include "core/egress/url.hpp"

namespace core::egress {
namespace {

std::optional<std::string> part(CURLU* h, CURLUPart p, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(h, p, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// One number of an IPv4 address as inet_aton reads it: "0x" hexadecimal, a leading 0 octal,
// else decimal. None for anything else or past 32 bits.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  unsigned base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
    // A bare "0x" counts as zero.
    if (s.empty()) return 0;
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    unsigned d = 0;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    // Rejects digits outside the base: "0177" gives 127, but "08" is no number, because its
    // leading zero makes it octal.
    if (d >= base) return std::nullopt;
    v = v * base + d;
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return v;
}

// An IPv4 address in one to four parts ("127.1", "0x7f000001", "0177.0.0.1"), the last part
// filling the remaining bytes.
std::optional<std::uint32_t> ipv4_address(std::string_view s) {
  std::vector<std::uint64_t> parts;
  for (;;) {
    const auto dot = s.find('.');
    // An empty part, from a leading, doubled or final dot, is no number and rejects the whole
    // address. is_local_address therefore removes one final dot beforehand.
    auto n = ipv4_number(s.substr(0, dot));
    if (!n) return std::nullopt;
    parts.push_back(*n);
    if (dot == std::string_view::npos) break;
    // Four parts are already read and another dot follows, so there would be a fifth.
    if (parts.size() == 4) return std::nullopt;
    s.remove_prefix(dot + 1);
  }
  std::uint64_t v = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 255) return std::nullopt;
    v |= parts[i] << (8 * (3 - i));
  }
  // Bits left for the last part: 32, 24, 16 or 8 for one to four parts. "127.1" has 24, so 1 fills
  // the last three bytes and the result is 0x7F000001, or 127.0.0.1. A single part needs no range
  // test, as ipv4_number already stops at 32 bits.
  const std::size_t room = 8 * (5 - parts.size());
  if (room < 32 && parts.back() >= (std::uint64_t{1} << room)) return std::nullopt;
  v |= parts.back();
  return static_cast<std::uint32_t>(v);
}

bool local_ipv4(std::uint32_t a) {
  const auto first = a >> 24;
  return first == 127 || first == 0 || (a >> 16) == 0xA9FE;
}

PeerKind ipv4_peer(std::uint32_t a) {
  const auto first = a >> 24;
  if (first == 127) return PeerKind::Loopback;
  const bool special = first == 0 || first == 10 || first >= 224 ||           // this network, private, multicast, reserved
                       (a & 0xFFC00000u) == 0x64400000u ||                      // 100.64.0.0/10
                       (a >> 16) == 0xA9FE ||                                   // 169.254.0.0/16
                       (a & 0xFFF00000u) == 0xAC100000u ||                      // 172.16.0.0/12
                       (a & 0xFFFFFF00u) == 0xC0000000u ||                      // 192.0.0.0/24
                       (a & 0xFFFFFF00u) == 0xC0000200u ||                      // 192.0.2.0/24
                       (a >> 16) == 0xC0A8 ||                                   // 192.168.0.0/16
                       (a & 0xFFFE0000u) == 0xC6120000u ||                      // 198.18.0.0/15
                       (a & 0xFFFFFF00u) == 0xC6336400u ||                      // 198.51.100.0/24
                       (a & 0xFFFFFF00u) == 0xCB007100u;                        // 203.0.113.0/24
  return special ? PeerKind::Private : PeerKind::Public;
}

}  // namespace

// Null, too short or of another family: whatever cannot be read as an IP address counts as
// Private, never as Public.
PeerKind peer_kind(const void* bytes, std::size_t length) {
  if (bytes == nullptr || length < sizeof(sa_family_t)) return PeerKind::Private;
  sa_family_t family = 0;
  std::memcpy(&family, static_cast<const char*>(bytes) + offsetof(sockaddr, sa_family), sizeof family);
  if (family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    // Copied into a local structure because the caller's bytes need not be aligned for it.
    std::memcpy(&in, bytes, sizeof in);
    // ntohl puts the first octet in the top byte, where ipv4_peer expects it.
    return ipv4_peer(ntohl(in.sin_addr.s_addr));
  }
  if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, bytes, sizeof in6);
    const std::uint8_t* b = in6.sin6_addr.s6_addr;
    bool zero_head = true;  // the first ten bytes
    for (std::size_t i = 0; i < 10; ++i) zero_head = zero_head && b[i] == 0;
    const std::uint32_t tail = (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) |
                               (std::uint32_t{b[14]} << 8) | std::uint32_t{b[15]};
    if (zero_head && b[10] == 0 && b[11] == 0) {
      if (tail == 1) return PeerKind::Loopback;
      if (tail == 0) return PeerKind::Private;
      return ipv4_peer(tail);
    }
    if (zero_head && b[10] == 0xFF && b[11] == 0xFF) return ipv4_peer(tail);
    if ((b[0] & 0xFE) == 0xFC) return PeerKind::Private;                  // unique local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return PeerKind::Private;  // link-local
    if (b[0] == 0xFF) return PeerKind::Private;                           // multicast
    return PeerKind::Public;
  }
  return PeerKind::Private;
}

// Independent of the locale; bytes of non-ASCII characters stay as they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_local_address(std::string_view host_text) {
  std::string host = ascii_lower(host_text);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    // inet_pton does not accept a zone such as "%eth0", so it is cut off first.
    if (const auto zone = host.find('%'); zone != std::string::npos) host.resize(zone);
    std::array<std::uint8_t, 16> b{};
    if (::inet_pton(AF_INET6, host.c_str(), b.data()) != 1) return false;
    bool zero_head = true;  // the first ten bytes
    for (std::size_t i = 0; i < 10; ++i) zero_head = zero_head && b[i] == 0;
    const std::uint32_t tail = (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) |
                               (std::uint32_t{b[14]} << 8) | std::uint32_t{b[15]};
    if (zero_head && b[10] == 0 && b[11] == 0) {
      // "::", "::1", and the IPv4-compatible form of any local IPv4 address.
      return tail <= 1 || local_ipv4(tail);
    }
    if (zero_head && b[10] == 0xFF && b[11] == 0xFF) return local_ipv4(tail);  // IPv4-mapped
    // The mask keeps the top two bits of the second byte, so fe80 to febf match.
    return b[0] == 0xFE && (b[1] & 0xC0) == 0x80;                              // link-local
  }
  if (!host.empty() && host.back() == '.') host.pop_back();
  // The leading dot keeps a name such as "mylocalhost" out.
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  // Numeric spellings end here: "2130706433" and "0x7f.1" both become 127.0.0.1. A host that is no
  // number is an ordinary name and gives false.
  if (const auto v4 = ipv4_address(host)) return local_ipv4(*v4);
  return false;
}

std::optional<UrlParts> url_parts(std::string_view text) {
  auto parsed = ParsedUrl::parse(text);
  if (!parsed) return std::nullopt;
  // Borrowed from parsed, which must outlive every read below.
  CURLU* h = parsed->handle();
  UrlParts out;
  out.scheme = parsed->scheme();
  out.host = parsed->host();
  out.user = part(h, CURLUPART_USER).value_or("");
  out.has_password = parsed->has_password();
  out.has_query = part(h, CURLUPART_QUERY).has_value();
  out.has_fragment = part(h, CURLUPART_FRAGMENT).has_value();
  out.port = part(h, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).value_or("");
  out.path = parsed->path();
  out.url = part(h, CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  return out;
}

}  // namespace core::egress
