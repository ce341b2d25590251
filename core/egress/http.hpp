// One HTTP exchange over libcurl, without following redirects: the firewall follows them itself
// after judging every hop. Internal to the egress module.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/egress/request.hpp"
#include "core/egress/url.hpp"

namespace core::egress::http {

struct Config {
  std::optional<std::string> proxy;
  std::string ca_file;               // empty: the system's roots
  std::vector<std::string> resolve;  // "host:port:address"
  // Connections may reach 127.0.0.0/8 and ::1 (the development switch and the tests' fake servers);
  // without it they are refused, as are the private ranges always. Not checked through a proxy,
  // which resolves the name itself.
  bool loopback_peers = false;
};

enum class Failure { None, Timeout, Connect, Redirect, InvalidHeader, Cancelled, BodyRead, TooLarge, LocalPeer, Other };

struct Exchange {
  const ParsedUrl* url = nullptr;
  std::string_view method;
  std::optional<std::string_view> body;
  const TextPairs* headers = nullptr;
  std::chrono::milliseconds timeout{0};  // 0: none
  bool allow_plain_http = false;
  std::chrono::seconds stall_time{0};    // 0: no low-speed limit
  std::uint64_t max_body = 0;            // largest answer body taken in; 0: none
  std::stop_token stop;
  // Extra cancellation check, asked while the transfer runs.
  std::function<bool()> cancelled;
  // Called once the final header block of an answer has arrived; false aborts.
  std::function<bool(long status, const TextPairs& headers)> on_head;
  // Streams the body; without it the body is collected. False aborts.
  std::function<bool(std::string_view chunk)> on_chunk;
};

struct Outcome {
  Failure failure = Failure::None;
  std::string error_text;       // never holds the address
  bool timed_out = false;       // the failure was the time limit or the low-speed limit
  long status = 0;              // 0 when no answer arrived
  TextPairs headers;            // raw names (lower-cased), in arrival order
  std::string body;
  std::optional<std::string> location;  // absolute redirect target, for 3xx answers
};

Outcome perform(const Config& config, const Exchange& exchange);

// RFC 9110 token: method and header names.
bool is_token(std::string_view text) noexcept;
// Header values must not hold CR, LF or NUL.
bool is_field_value(std::string_view text) noexcept;

}  // namespace core::egress::http
