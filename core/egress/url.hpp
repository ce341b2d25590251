// An address parsed once. The same parsed form serves the decision, the transfer and the log, so
// the host that was checked is the host that is contacted.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct Curl_URL CURLU;

namespace core::egress {

class ParsedUrl {
 public:
  // Absolute addresses only; none when the text does not parse.
  static std::optional<ParsedUrl> parse(std::string_view text);

  ParsedUrl(const ParsedUrl& other);
  ParsedUrl& operator=(const ParsedUrl& other);
  ParsedUrl(ParsedUrl&&) noexcept = default;
  ParsedUrl& operator=(ParsedUrl&&) noexcept = default;
  ~ParsedUrl();

  // Lower-case scheme ("https").
  const std::string& scheme() const noexcept { return scheme_; }
  // Host as the parser gives it (IPv6 in brackets), without port; empty when there is none.
  const std::string& host() const noexcept { return host_; }
  // Path without query and fragment; "/" when the address has none.
  const std::string& path() const noexcept { return path_; }
  bool has_user() const noexcept { return has_user_; }
  bool has_password() const noexcept { return has_password_; }

  // The handle for the transfer. The full address never leaves this object as text except here,
  // towards the HTTP layer.
  CURLU* handle() const noexcept { return handle_.get(); }

 private:
  struct Deleter {
    void operator()(CURLU* u) const noexcept;
  };
  ParsedUrl() = default;
  std::unique_ptr<CURLU, Deleter> handle_;
  std::string scheme_;
  std::string host_;
  std::string path_;
  bool has_user_ = false;
  bool has_password_ = false;
};

}  // namespace core::egress
