// The egress firewall: the only road from the program to the network. Every outgoing request is
// judged by `decide`, paced per host, sent (or streamed into a checked file) and logged: one row for
// the request and one per redirect target, a refused target with its verdict.
// All operations are blocking calls, safe from any thread; callers run them on worker threads.
// A stop token given to `send` abandons the request at its current step.
// An answer body past the request's `max_answer_bytes` (declared or as it arrives) ends the
// transfer: it is logged with its status and fails with PROVIDER_ERROR, nothing of it kept. A
// connection whose resolved address is this computer or a private range is refused (EGRESS_BLOCKED,
// logged as a blocked host); loopback is let through only with the development switch.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"
#include "contracts/privacy_records.hpp"
#include "contracts/traits.hpp"
#include "core/egress/audio.hpp"
#include "core/egress/request.hpp"
#include "core/egress/url.hpp"
#include "core/store/db.hpp"

namespace core::egress {

using contracts::AppError;
using contracts::Result;
using contracts::Status;
using contracts::privacy::EgressLogEntry;

inline constexpr std::string_view kUserAgent = "Lumivale/1.0.0 (aplicacion de escritorio)";
// The cloud relay's API host, the one built-in audio transcription host.
inline constexpr std::string_view kRelayAudioHost = "api.lumivale.app";

inline constexpr std::string_view kOfflineSetting = "egress.offline_mode";
inline constexpr std::string_view kExtraHostsSettingKey = "egress.extra_hosts";
inline constexpr std::string_view kAudioHostsSetting = "egress.audio_hosts";

// The firewall refused where the answer led, not the request itself: a redirect to a destination
// it does not allow, or a name that led to this computer or the local network. The service
// misbehaved; the connection is not lost.
bool refused_by_answer(const AppError& error);

struct HostRule {
  std::chrono::milliseconds interval{0};  // least time between the starts of two requests; 0: none
  bool suffix = false;                    // the key matches every host that ends with it
  EgressCategory category = EgressCategory::Bibliography;
  friend bool operator==(const HostRule&, const HostRule&) = default;
};

// Ordered by the host's bytes: listing and the first matching suffix rule follow this order.
using HostRules = std::map<std::string, HostRule, std::less<>>;

// The seven built-in rules (bibliographic APIs, the model hub and its delivery domains).
HostRules default_hosts();
// Exact key first, then the first suffix rule (map order) whose key ends the host.
std::optional<HostRule> lookup(const HostRules& rules, std::string_view host);

// Inline data ("data:" with ";base64,") or a run of 1,024 characters of the base64/base64url set.
bool has_encoded_blob(std::string_view text);
// Any string inside the value (member names are not looked at).
bool json_has_encoded_blob(const nlohmann::json& value);

// Size the log records for a body (the multipart framing is not counted).
std::uint64_t body_len(const EgressBody& body);
// Content type the log records for a body; none for an empty body.
std::optional<std::string> body_content_type(const EgressBody& body);

// Retry-After as whole seconds; anything but an unsigned decimal (with an optional '+') is 0.
std::uint64_t parse_retry_after(std::string_view value);
// Wait before retrying after an answer of 429 or 5xx at `attempt` (0-based): the longer of the
// back-off and Retry-After capped at 30 s.
std::chrono::milliseconds answer_retry_delay(std::uint32_t attempt, std::uint64_t retry_after_seconds);
// Wait before retrying after a connection failure or time-out at `attempt` (0-based).
std::chrono::milliseconds failure_retry_delay(std::uint32_t attempt);

// The multipart form of an audio body with the boundary given.
std::string multipart_form(const AudioBody& body, std::string_view boundary);

struct EgressDecision {
  std::optional<ParsedUrl> url;  // absent only when the address did not parse
  EgressVerdict verdict = EgressVerdict::BlockedScheme;
  std::optional<HostRule> rule;  // present exactly when ALLOWED
};

struct EgressOptions {
  // Proxy address for every transfer; without it no proxy is used, whatever the environment says.
  std::optional<std::string> proxy;
  // A download slower than 1 KiB/s for this long is ended with TIMEOUT.
  std::chrono::seconds stall_time{60};
  // Test-only: a PEM file of root certificates used instead of the system's (verification stays on).
  std::filesystem::path test_ca_file;
  // Test-only: "host:port:address" entries that pin a host name to an address.
  std::vector<std::string> test_resolve;
  // Test-only: connections may reach 127.0.0.1 under another name (the pinned names above).
  bool test_loopback_peers = false;
};

class EgressFirewall {
 public:
  using AllowedHost = std::pair<std::string, EgressCategory>;

  // Built-in rules plus the saved settings. A setting that cannot be read or decoded fails.
  static Result<std::shared_ptr<EgressFirewall>> create(std::shared_ptr<core::store::Pool> pool, bool allow_loopback,
                                                        EgressOptions options = {});

  EgressFirewall(const EgressFirewall&) = delete;
  EgressFirewall& operator=(const EgressFirewall&) = delete;
  ~EgressFirewall();

  // ---- policy ----
  EgressDecision decide(const EgressRequest& request) const;
  static AppError block_error(EgressVerdict verdict, std::string_view host);
  // Every rule in map order, then every audio host with AUDIO_TRANSCRIPTION.
  std::vector<AllowedHost> allowed_hosts() const;
  // Stores the flag at once, then saves the setting; a failed save is returned, the flag stays.
  Status set_offline_mode(bool offline);
  bool offline_mode() const noexcept { return offline_.load(); }

  // ---- sending ----
  // Decides, paces, sends with retries; logs the final outcome once, and each redirect target.
  Result<EgressResponse> send(EgressRequest request, std::stop_token stop = {});
  // Streams a MODEL_DOWNLOAD GET into `destination`, checks its SHA-256 (hex, any case) and puts
  // it in place (a model is the program's own file: 0600, missing folders 0700). The sink hears
  // "Descargando" after every chunk and may cancel at any time. Returns the received digest in
  // lower-case hex.
  Result<std::string> download(EgressRequest request, const std::filesystem::path& destination,
                               std::string_view expected_sha256, contracts::traits::ProgressSink& sink);
  // Reserves the next start slot for the host and sleeps until it; false when stopped meanwhile.
  bool throttle(const std::string& host, std::chrono::milliseconds interval, std::stop_token stop = {});

  // ---- log ----
  // Writes one row; a failed write is reported as an error-level event and nothing else.
  void log(const EgressRequest& request, const ParsedUrl* url, EgressVerdict verdict,
           std::optional<std::uint16_t> status);
  // Logs a request another area refused to send and returns the error to report.
  AppError log_blocked(const EgressRequest& request, EgressVerdict verdict);
  // Newest rows first; the limit is clamped to 1..1000.
  Result<std::vector<EgressLogEntry>> recent_log(std::int64_t limit);

  // ---- allowed hosts ----
  // Trims, lower-cases; refuses an empty host, a slash, a space, a leading dot, a port, and a
  // different category for a built-in host. Saves "egress.extra_hosts".
  Status allow_host(std::string_view host, EgressCategory category);
  // Normalised like allow_host; a built-in host is CONFLICT. Saves "egress.extra_hosts".
  Status remove_host(std::string_view host);
  // Validated like allow_host; saves "egress.audio_hosts" when the host is new.
  Status allow_audio_host(std::string_view host);
  Status persist_extra();
  Status persist_audio();

 private:
  struct State {
    HostRules rules;
    std::set<std::string, std::less<>> audio_hosts;
  };
  struct Transport;

  EgressFirewall(std::shared_ptr<core::store::Pool> pool, bool allow_loopback, EgressOptions options);

  EgressDecision decide_parsed(const EgressRequest& request, std::optional<ParsedUrl> url) const;
  Status persist_extra_locked();
  Status persist_audio_locked();
  // Writes the row before the transfer; returns its id, or the error that stops the request.
  Result<std::string> log_ahead(const EgressRequest& request, const ParsedUrl& url);
  void log_status(const std::string& id, std::uint16_t status);
  // Marks the row written ahead as refused with `verdict`.
  void log_verdict(const std::string& id, EgressVerdict verdict);

  std::shared_ptr<core::store::Pool> pool_;
  bool allow_loopback_;
  EgressOptions options_;
  std::atomic<bool> offline_{false};

  mutable std::shared_mutex state_mutex_;
  State state_;

  std::mutex pacing_mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> pacing_;

  // Serialises a change of the allow-lists with its save, so the stored copy follows the last change.
  std::mutex change_mutex_;

  std::unique_ptr<Transport> transport_;
};

}  // namespace core::egress
