// A plain HTTP/1.1 client over a loopback socket, written out by hand so that tests control every
// byte of the request (Host included) and see every byte of the answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace test_http {

// Sends hand-written requests over a blocking IPv4 loopback socket and turns the raw answer back
// into status, headers and body. A request is plain text, usually built by request_text; Conn
// sends it and gathers what comes back in one growing string, and parse reads that string without
// touching the socket. roundtrip joins these steps and relies on the server closing the
// connection, which request_text asks for with its Connection header. Tests that depend on timing,
// partial requests or early closes drive a Conn themselves and parse what it holds so far.
struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
  }
};

struct Reply {
  int status = 0;
  std::multimap<std::string, std::string, CaseLess> headers;
  std::string body;  // de-chunked

  // When a header is repeated, std::multimap::find does not promise which copy comes back, so use
  // count to check for duplicates.
  std::optional<std::string> header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
  std::size_t count(const std::string& name) const { return headers.count(name); }
};

class Conn {
 public:
  explicit Conn(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  }
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  void send(std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL keeps a write to a closed connection from raising SIGPIPE and ending the
      // whole test process. A short write is normal, so the loop drops what was taken and sends
      // the rest.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the server may close early (413, 415)
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Sends what the socket takes within `wait`; false when it stalls or the server has closed.
  bool send_for(std::string_view data, std::chrono::milliseconds wait) {
    while (!data.empty()) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0 || (p.revents & (POLLERR | POLLHUP))) return false;
      // POLLOUT promises only some room. Without MSG_DONTWAIT a large piece could block here until
      // the peer reads, however short the wait is.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads whatever arrives within `wait`; false on end of stream.
  bool pump(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    // A quiet interval also returns true, so true means the stream has not ended, not that bytes
    // arrived. A wait of 0 only collects what is already there.
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      // A receive error, such as a reset, counts as end of stream too; the bytes gathered earlier
      // stay in raw_.
      eof_ = true;
      return false;
    }
    raw_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  // Reads until `done(raw)` holds, the stream ends, or `limit` passes.
  template <class Pred>
  bool read_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done(raw_)) {
      // The predicate sees everything received since the connection opened, not just the latest
      // piece, and has the last word after a timeout or close.
      if (eof_ || std::chrono::steady_clock::now() >= end) return done(raw_);
      pump(std::chrono::milliseconds(50));
    }
    return true;
  }

  void read_to_end(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // Reaching the limit is not reported, so a test that needs the close itself must check eof()
    // afterwards.
    read_until([&](const std::string&) { return eof_; }, limit);
  }

  bool eof() const { return eof_; }
  const std::string& raw() const { return raw_; }

 private:
  int fd_ = -1;
  std::string raw_;
  bool eof_ = false;
};

// Splits a raw answer into its head and its body, de-chunking what is complete.
inline Reply parse(const std::string& raw) {
  Reply r;
  auto head_end = raw.find("\r\n\r\n");
  // An unfinished head yields status 0 and no headers, so a status check fails plainly instead of
  // throwing.
  if (head_end == std::string::npos) return r;
  std::string_view head(raw.data(), head_end);
  auto line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  // In "HTTP/1.1 200 OK" the version and its space take 9 characters, so the code sits at offset 9
  // and the line needs at least 12.
  if (status_line.size() >= 12) r.status = std::stoi(std::string(status_line.substr(9, 3)));
  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!rest.empty()) {
    auto e = rest.find("\r\n");
    std::string_view line = rest.substr(0, e);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      r.headers.emplace(std::string(line.substr(0, colon)), std::string(v));
    }
    if (e == std::string_view::npos) break;
    rest.remove_prefix(e + 2);
  }
  std::string_view body(raw.data() + head_end + 4, raw.size() - head_end - 4);
  auto te = r.header("Transfer-Encoding");
  if (te && te->find("chunked") != std::string::npos) {
    while (true) {
      auto e = body.find("\r\n");
      if (e == std::string_view::npos) break;
      std::size_t size = std::stoul(std::string(body.substr(0, e)), nullptr, 16);
      if (size == 0) break;
      // A chunk counts only once its data and closing line break are in: "5\r\nhello\r\n" has e =
      // 1 and needs 1 + 2 + 5 + 2 = 10 bytes.
      if (body.size() < e + 2 + size + 2) break;
      r.body.append(body.substr(e + 2, size));
      body.remove_prefix(e + 2 + size + 2);
    }
  } else {
    r.body.assign(body);
  }
  return r;
}

// A complete request on a fresh connection, closed after the answer.
inline std::string request_text(std::string_view method, std::string_view target, std::optional<std::string> host,
                                const std::vector<std::pair<std::string, std::string>>& headers = {},
                                std::string_view body = {}, bool with_length = true) {
  std::string req;
  req += method;
  req += ' ';
  req += target;
  req += " HTTP/1.1\r\n";
  // No value leaves the Host line out altogether, while an empty string sends the header with
  // nothing in it.
  if (host) req += "Host: " + *host + "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // A POST without a body still declares length 0. Passing with_length as false lets a test write
  // its own length header without a second one being added.
  if (with_length && (!body.empty() || method == "POST")) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n";
  req += body;
  return req;
}

inline Reply roundtrip(std::uint16_t port, const std::string& request) {
  Conn c(port);
  c.send(request);
  c.read_to_end();
  return parse(c.raw());
}

// Percent-encodes a query value.
inline std::string encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7F; "ñ" in UTF-8 becomes
  // %C3%B1.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace test_http
