#include "core/server/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <microhttpd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/log/log.hpp"
#include "core/server/local_server.hpp"
#include "core/server/media.hpp"
#include "core/server/rpc_body.hpp"

namespace core::server {

namespace {

using namespace std::chrono_literals;

// How often a waiting stream looks at its client and at the server's stop flag.
constexpr auto kStreamPoll = 250ms;
// Idle time after which the library closes a connection that neither reads nor writes while a
// request is under way (a paused media stream, a client that stopped reading).
constexpr unsigned kConnectionTimeoutSeconds = 300;
// A connection must complete its request headers within this time, on arrival and between two
// requests on one connection; past it the connection is closed.
constexpr auto kHeaderWait = 5s;
// How often the watcher looks at waiting connections and at the listening socket.
constexpr auto kWatchPeriod = 250ms;
// At most this many connections are open at once; the library refuses any further one.
constexpr unsigned kConnectionLimit = 512;
// Past this many open connections, each new one makes the connection that has waited longest for
// its request headers give way, so idle connections can never fill every place.
constexpr std::size_t kWaitingRoom = 384;
// Event streams open at once with the token: a page holds one, a few windows or a reload a few
// more. Past it a new one is refused, so streams can never take the places "/health" and "/rpc"
// need (the watcher never closes a connection with a request under way).
constexpr std::size_t kEventStreamLimit = 64;
// The bytes of "/rpc" bodies held at once, by every request together (read or being answered).
constexpr std::size_t kBodyBudget = 96u * 1024u * 1024u;

constexpr const char* kExposeHeaders = "Content-Range, Accept-Ranges, Content-Length";
constexpr const char* kAllowMethods = "GET, POST, PUT, OPTIONS";
constexpr const char* kAllowHeaders = "Content-Type, Range";
constexpr const char* kSvgPolicy = "default-src 'none'; style-src 'unsafe-inline'; sandbox";
constexpr const char* kVary = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";
constexpr const char* kUnauthorised = "Acceso no autorizado al servidor local.";
constexpr const char* kPathRefused = "La ruta no está permitida.";
constexpr const char* kBusy = "El servidor local está ocupado con otras peticiones grandes.";
constexpr const char* kBusyRecovery = "Vuelve a intentarlo en unos segundos.";
constexpr const char* kTooManyStreams = "Hay demasiadas conexiones de eventos abiertas con el servidor local.";
constexpr const char* kTooManyStreamsRecovery =
    "Cierra las pestañas o ventanas de Lumivale que no uses y vuelve a cargar la página.";

std::string decimal(std::uint64_t v) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, p);
}

std::vector<std::string_view> split_path(std::string_view url) {
  std::vector<std::string_view> out;
  if (url.empty() || url.front() != '/') return out;
  url.remove_prefix(1);
  for (;;) {
    auto slash = url.find('/');
    out.push_back(url.substr(0, slash));
    if (slash == std::string_view::npos) break;
    url.remove_prefix(slash + 1);
  }
  return out;
}

enum class Route { None, Health, Rpc, Events, Media, PreviewStream, PreviewFrame };

struct Match {
  Route route = Route::None;
  std::string token;
  std::string id;
};

Match match_route(std::string_view url, bool rpc_served) {
  auto seg = split_path(url);
  for (auto s : seg) {
    if (s.empty()) return {};
  }
  if (seg.size() == 1 && seg[0] == "health") return {Route::Health, {}, {}};
  if (seg.size() == 2) {
    if (seg[0] == "rpc" && rpc_served) return {Route::Rpc, std::string(seg[1]), {}};
    if (seg[0] == "events") return {Route::Events, std::string(seg[1]), {}};
    if (seg[0] == "media") return {Route::Media, std::string(seg[1]), {}};
  }
  if (seg.size() == 3 && seg[0] == "preview") return {Route::PreviewStream, std::string(seg[1]), std::string(seg[2])};
  if (seg.size() == 4 && seg[0] == "preview" && seg[3] == "frame") {
    return {Route::PreviewFrame, std::string(seg[1]), std::string(seg[2])};
  }
  return {};
}

bool is_json_content_type(std::string_view ct) {
  auto semi = ct.find(';');
  std::string_view mime = ct.substr(0, semi);
  while (!mime.empty() && (mime.back() == ' ' || mime.back() == '\t')) mime.remove_suffix(1);
  while (!mime.empty() && (mime.front() == ' ' || mime.front() == '\t')) mime.remove_prefix(1);
  std::string lower(mime);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "application/json") return true;
  return lower.rfind("application/", 0) == 0 && lower.size() > 5 && lower.compare(lower.size() - 5, 5, "+json") == 0;
}

std::optional<std::string_view> header(MHD_Connection* c, const char* name) {
  const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
  if (!v) return std::nullopt;
  return std::string_view(v);
}

// True once the client has closed its side of the connection.
bool peer_gone(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLRDHUP, 0};
  int n = ::poll(&p, 1, 0);
  return n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int connection_fd(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info ? info->connect_fd : -1;
}

// Per request, kept across the handler's calls while the body arrives.
struct RequestState {
  bool seen = false;
  Match match;
  std::string body;
  bool too_large = false;
  bool busy = false;         // no room left in the body budget
  std::size_t reserved = 0;  // bytes taken from the server's body budget
};

// The bytes that request bodies may hold at once, shared by every connection.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t capacity) : capacity_(capacity) {}
  bool take(std::size_t n) {
    std::lock_guard lock(mu_);
    if (n > capacity_ - used_) return false;
    used_ += n;
    return true;
  }
  void give(std::size_t n) {
    std::lock_guard lock(mu_);
    used_ -= std::min(n, used_);
  }

 private:
  std::mutex mu_;
  const std::size_t capacity_;
  std::size_t used_ = 0;
};

// The open connections, so that none can hold a place without sending a request: one that has
// not completed its request headers within kHeaderWait is closed, and when the server is nearly
// full the one that has waited longest gives way to a newcomer. Connections with a request under
// way (event streams, media, a command being answered) are never touched.
class ConnectionWatch {
 public:
  using Clock = std::chrono::steady_clock;

  void started(MHD_Connection* c, int fd) {
    std::lock_guard lock(mu_);
    std::size_t live = 0;
    for (const auto& [_, e] : open_) live += e.dropped ? 0 : 1;
    if (live >= kWaitingRoom) drop_longest_waiting();
    open_[c] = Entry{fd, Clock::now(), false, false};
  }
  // The library calls this before it closes the socket, so a descriptor in the table is never a
  // reused one.
  void closed(MHD_Connection* c) {
    std::lock_guard lock(mu_);
    open_.erase(c);
  }
  void request_began(MHD_Connection* c) { set_busy(c, true); }
  void request_ended(MHD_Connection* c) { set_busy(c, false); }

  // Closes the connections that have waited too long for their request headers.
  void sweep() {
    std::lock_guard lock(mu_);
    const auto limit = Clock::now() - kHeaderWait;
    for (auto& [_, e] : open_) {
      if (!e.busy && !e.dropped && e.since <= limit) drop(e);
    }
  }

 private:
  struct Entry {
    int fd = -1;
    Clock::time_point since;  // arrival, or the end of the last request
    bool busy = false;
    bool dropped = false;
  };

  void set_busy(MHD_Connection* c, bool busy) {
    std::lock_guard lock(mu_);
    auto it = open_.find(c);
    if (it == open_.end()) return;
    it->second.busy = busy;
    it->second.since = Clock::now();
  }
  void drop_longest_waiting() {
    Entry* oldest = nullptr;
    for (auto& [_, e] : open_) {
      if (e.busy || e.dropped) continue;
      if (!oldest || e.since < oldest->since) oldest = &e;
    }
    if (oldest) drop(*oldest);
  }
  // The connection's own thread wakes on the shut socket and closes it.
  static void drop(Entry& e) {
    if (e.fd >= 0) ::shutdown(e.fd, SHUT_RDWR);
    e.dropped = true;
  }

  std::mutex mu_;
  std::unordered_map<MHD_Connection*, Entry> open_;
};

// A body made of messages produced one at a time, each copied out as the client reads.
class MessageStream {
 public:
  MessageStream(const std::atomic<bool>& stopping, int fd) : stopping_(stopping), fd_(fd) {}
  virtual ~MessageStream() = default;

  ssize_t read(char* buf, size_t max) {
    while (pos_ >= pending_.size()) {
      pending_.clear();
      pos_ = 0;
      if (stopping_.load()) return MHD_CONTENT_READER_END_WITH_ERROR;
      switch (produce(pending_)) {
        case Produced::Message: break;
        case Produced::Idle:
          if (peer_gone(fd_)) return MHD_CONTENT_READER_END_WITH_ERROR;
          break;
        case Produced::End: return MHD_CONTENT_READER_END_OF_STREAM;
      }
    }
    size_t n = std::min(max, pending_.size() - pos_);
    std::memcpy(buf, pending_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  static ssize_t reader(void* cls, uint64_t, char* buf, size_t max) {
    return static_cast<MessageStream*>(cls)->read(buf, max);
  }
  static void release(void* cls) { delete static_cast<MessageStream*>(cls); }

 protected:
  enum class Produced { Message, Idle, End };
  // Fills `out` with the next message, or reports that nothing came within a short wait.
  virtual Produced produce(std::string& out) = 0;

 private:
  const std::atomic<bool>& stopping_;
  int fd_;
  std::string pending_;
  size_t pos_ = 0;
};

class EventStream final : public MessageStream {
 public:
  // `open` counts the streams alive; this one was counted in before it was made.
  EventStream(const std::atomic<bool>& stopping, int fd, std::unique_ptr<EventFeed> feed,
              std::chrono::milliseconds keep_alive, std::atomic<std::size_t>& open)
      : MessageStream(stopping, fd), feed_(std::move(feed)), keep_alive_(keep_alive),
        last_(std::chrono::steady_clock::now()), open_(open) {}
  ~EventStream() override { open_.fetch_sub(1); }

 protected:
  Produced produce(std::string& out) override {
    auto now = std::chrono::steady_clock::now();
    auto due = last_ + keep_alive_;
    if (now >= due) {
      out = ":\n\n";
      last_ = now;
      return Produced::Message;
    }
    auto wait = std::min<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(due - now) + 1ms, kStreamPoll);
    auto next = feed_->next(wait);
    if (auto* json = std::get_if<std::string>(&next)) {
      // A line break would split the message; compact JSON never holds one.
      if (json->find_first_of("\r\n") != std::string::npos) return Produced::Idle;
      out.reserve(std::max<size_t>(128, json->size() + 8));
      out += "data: ";
      out += *json;
      out += "\n\n";
      last_ = std::chrono::steady_clock::now();
      return Produced::Message;
    }
    if (std::holds_alternative<EventFeed::Closed>(next)) return Produced::End;
    return Produced::Idle;
  }

 private:
  std::unique_ptr<EventFeed> feed_;
  std::chrono::milliseconds keep_alive_;
  std::chrono::steady_clock::time_point last_;
  std::atomic<std::size_t>& open_;
};

class PreviewStream final : public MessageStream {
 public:
  PreviewStream(const std::atomic<bool>& stopping, int fd, PreviewReceiver rx)
      : MessageStream(stopping, fd), rx_(std::move(rx)) {}

 protected:
  Produced produce(std::string& out) override {
    auto next = rx_.next(kStreamPoll);
    switch (next.status) {
      case PreviewReceiver::Status::Closed: return Produced::End;
      case PreviewReceiver::Status::Timeout: return Produced::Idle;
      case PreviewReceiver::Status::Frame: break;
    }
    const auto& bytes = *next.frame;
    out.reserve(bytes.size() + 96);
    out += "--lumivaleframe\r\nContent-Type: image/jpeg\r\nContent-Length: ";
    out += decimal(bytes.size());
    out += "\r\n\r\n";
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    out += "\r\n";
    return Produced::Message;
  }

 private:
  PreviewReceiver rx_;
};

// The open file of one media answer, read as the client consumes the body.
struct FileBody {
  int fd = -1;
  std::uint64_t start = 0;
  std::uint64_t length = 0;

  ~FileBody() {
    if (fd >= 0) ::close(fd);
  }

  static ssize_t reader(void* cls, uint64_t pos, char* buf, size_t max) {
    auto* self = static_cast<FileBody*>(cls);
    if (pos >= self->length) return MHD_CONTENT_READER_END_OF_STREAM;
    size_t want = static_cast<size_t>(std::min<std::uint64_t>({max, self->length - pos, kMediaChunk}));
    for (;;) {
      ssize_t n = ::pread(self->fd, buf, want, static_cast<off_t>(self->start + pos));
      if (n < 0 && errno == EINTR) continue;
      // A file that shrank or failed mid-way ends the connection rather than sending a short body.
      if (n <= 0) return MHD_CONTENT_READER_END_WITH_ERROR;
      return n;
    }
  }
  static void release(void* cls) { delete static_cast<FileBody*>(cls); }
};

void log_from_library(void*, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  std::string_view text(buf);
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  core::log::get("core::http")->debug("libmicrohttpd: {}", text);
}

}  // namespace

struct HttpServer::Impl {
  std::string token;
  PreviewHub& previews;
  Routes routes;
  std::uint16_t port = 0;
  std::string host_ip;
  std::string host_name;
  std::atomic<bool> stopping{false};
  BodyBudget budget{kBodyBudget};
  ConnectionWatch watch;
  std::atomic<std::size_t> event_streams{0};
  int listen_fd = -1;
  std::jthread watcher;

  Impl(std::string t, PreviewHub& p, Routes r) : token(std::move(t)), previews(p), routes(std::move(r)) {}

  // Closes connections that keep a place without a request, and reports once when the listening
  // socket no longer accepts connections (the routes are then gone; the application goes on).
  void watch_loop(std::stop_token stop) {
    // A plain condition variable: this loop runs every quarter second for the life of the server,
    // so it allocates and copies nothing on the way round.
    std::mutex mu;
    std::condition_variable cv;
    std::stop_callback wake(stop, [&] {
      std::lock_guard guard(mu);
      cv.notify_all();
    });
    bool reported = false;
    std::unique_lock lock(mu);
    for (;;) {
      if (stop.stop_requested()) return;
      cv.wait_for(lock, kWatchPeriod);
      if (stop.stop_requested()) return;
      watch.sweep();
      if (reported) continue;
      int accepting = 0;
      socklen_t len = sizeof accepting;
      std::string error;
      if (::getsockopt(listen_fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) != 0) {
        error = std::strerror(errno);
      } else if (accepting == 0) {
        error = "el socket de escucha ya no acepta conexiones";
      } else {
        continue;
      }
      core::log::get("core::http")->error("el servidor local se ha detenido error={}", error);
      reported = true;
    }
  }

  // ---- answers -------------------------------------------------------------------------------

  // Adds the CORS headers of an ordinary answer and queues it.
  MHD_Result send(MHD_Connection* c, unsigned status, MHD_Response* r) {
    if (auto origin = header(c, "Origin"); origin && origin_allowed(*origin)) {
      MHD_add_response_header(r, "Access-Control-Allow-Origin", std::string(*origin).c_str());
    }
    MHD_add_response_header(r, "Access-Control-Expose-Headers", kExposeHeaders);
    MHD_add_response_header(r, "Vary", kVary);
    MHD_Result ret = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return ret;
  }

  MHD_Result send_buffer(MHD_Connection* c, unsigned status, std::string_view content_type,
                         std::string_view body) {
    MHD_Response* r =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!content_type.empty()) MHD_add_response_header(r, "Content-Type", std::string(content_type).c_str());
    return send(c, status, r);
  }

  MHD_Result send_text(MHD_Connection* c, unsigned status, std::string_view text) {
    return send_buffer(c, status, "text/plain; charset=utf-8", text);
  }

  MHD_Result send_error(MHD_Connection* c, const contracts::AppError& e) {
    HttpAnswer a = err_response(e);
    return send_buffer(c, static_cast<unsigned>(a.status), a.content_type, a.body);
  }

  MHD_Result send_empty(MHD_Connection* c, unsigned status) { return send_buffer(c, status, {}, {}); }

  // Takes `n` more bytes of the body budget for this request.
  bool reserve(RequestState& st, std::size_t n) {
    if (!budget.take(n)) return false;
    st.reserved += n;
    return true;
  }

  void release(RequestState& st) {
    budget.give(st.reserved);
    st.reserved = 0;
  }

  MHD_Result refuse_busy(MHD_Connection* c) {
    auto e = contracts::AppError::make(contracts::ErrorCode::RateLimited, kBusy)
                 .with_recovery(kBusyRecovery)
                 .with_retryable(true);
    return send_buffer(c, MHD_HTTP_SERVICE_UNAVAILABLE, "application/json", error_envelope(e));
  }

  // Too many event streams: refused, and the connection closed after the answer so it keeps no
  // place either.
  MHD_Result refuse_streams(MHD_Connection* c) {
    auto e = contracts::AppError::make(contracts::ErrorCode::RateLimited, kTooManyStreams)
                 .with_recovery(kTooManyStreamsRecovery)
                 .with_retryable(true);
    const std::string body = error_envelope(e);
    MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(r, "Content-Type", "application/json");
    MHD_add_response_header(r, "Retry-After", "5");
    MHD_add_response_header(r, "Connection", "close");
    return send(c, MHD_HTTP_SERVICE_UNAVAILABLE, r);
  }

  MHD_Result refuse_token(MHD_Connection* c) {
    return send_error(c, contracts::AppError::make(contracts::ErrorCode::PermissionDenied, kUnauthorised));
  }

  // ---- the guard and the routing layer -------------------------------------------------------

  // Exactly one Host header, of visible ASCII (tab allowed), naming the bound address and port.
  bool host_ok(MHD_Connection* c, const char* method) const {
    struct Field {
      const char* key;
      const char* value;
      size_t size;
    };
    std::vector<Field> fields;
    MHD_get_connection_values_n(
        c, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, size_t, const char* value, size_t value_size) -> MHD_Result {
          static_cast<std::vector<Field>*>(cls)->push_back({key, value, value_size});
          return MHD_YES;
        },
        &fields);
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (::strcasecmp(fields[i].key, "host") != 0) continue;
      if (found) return false;  // given twice
      found = i;
    }
    if (!found || !fields[*found].value) return false;
    const Field& host = fields[*found];
    std::string_view value(host.value, host.size);
    for (unsigned char ch : value) {
      if (ch != '\t' && (ch < 0x20 || ch > 0x7E)) return false;
    }
    if (value != host_ip && value != host_name) return false;
    // The library reads the request in place, in the connection's buffer that starts with the
    // method, ends every line with zero bytes and hands values out as C strings: a zero byte sent
    // inside the value would hide what follows it. Between the value's end and the next field
    // (or the end of the header block) only the line's own ending may lie.
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (!info || !method) return true;
    const char* block_end = method + info->header_size;
    const char* end = host.value + host.size;
    if (host.value < method || end > block_end) return true;  // not laid out in place: nothing to look at
    const char* next = *found + 1 < fields.size() ? fields[*found + 1].key : block_end;
    if (next < end || next > block_end) return true;
    if (next - end > 4) return false;
    return std::all_of(end, next, [](char ch) { return ch == '\0' || ch == '\r' || ch == '\n'; });
  }

  MHD_Result preflight(MHD_Connection* c) {
    MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (auto origin = header(c, "Origin"); origin && origin_allowed(*origin)) {
      MHD_add_response_header(r, "Access-Control-Allow-Origin", std::string(*origin).c_str());
    }
    MHD_add_response_header(r, "Access-Control-Allow-Methods", kAllowMethods);
    MHD_add_response_header(r, "Access-Control-Allow-Headers", kAllowHeaders);
    MHD_add_response_header(r, "Vary", kVary);
    MHD_Result ret = MHD_queue_response(c, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return ret;
  }

  MHD_Result handle(MHD_Connection* c, const char* url, std::string_view method, const char* upload,
                    size_t* upload_size, RequestState& st) {
    if (!st.seen) {
      st.seen = true;
      if (!host_ok(c, method.data())) {
        MHD_Response* r = MHD_create_response_from_buffer(17, const_cast<char*>("host no permitido"),
                                                          MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(r, "Content-Type", "text/plain; charset=utf-8");
        MHD_Result ret = MHD_queue_response(c, MHD_HTTP_FORBIDDEN, r);
        MHD_destroy_response(r);
        return ret;
      }
      if (method == "OPTIONS" && header(c, "Access-Control-Request-Method")) return preflight(c);

      st.match = match_route(url, routes.rpc.has_value());
      if (st.match.route == Route::None) {
        // The development host also serves the front end's own files from this origin.
        if (routes.static_files && (method == "GET" || method == "HEAD")) {
          if (auto file = routes.static_files(url)) {
            MHD_Response* r = MHD_create_response_from_buffer(file->body.size(), file->body.data(),
                                                              MHD_RESPMEM_MUST_COPY);
            MHD_add_response_header(r, "Content-Type", file->content_type.c_str());
            if (file->csp) MHD_add_response_header(r, "Content-Security-Policy", file->csp->c_str());
            MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
            return send(c, MHD_HTTP_OK, r);
          }
        }
        return send_empty(c, MHD_HTTP_NOT_FOUND);
      }
      const bool post_route = st.match.route == Route::Rpc;
      const bool method_ok = post_route ? method == "POST" : (method == "GET" || method == "HEAD");
      if (!method_ok) {
        MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(r, "Allow", post_route ? "POST" : "GET,HEAD");
        return send(c, MHD_HTTP_METHOD_NOT_ALLOWED, r);
      }
      if (!post_route) return serve_get(c, st.match);

      // "/rpc": the token, the media type and the declared size are checked from the headers,
      // before a single byte of the body is read or any memory is set aside for it.
      if (!token_matches(st.match.token, token)) return refuse_token(c);
      auto ct = header(c, "Content-Type");
      if (!ct || !is_json_content_type(*ct)) {
        return send_text(c, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE,
                         "Se esperaba un cuerpo JSON (Content-Type: application/json).");
      }
      if (auto len = header(c, "Content-Length")) {
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
        if (ec != std::errc() || p != len->data() + len->size() || n > kRpcBodyLimit) {
          return send_text(c, MHD_HTTP_CONTENT_TOO_LARGE, "El cuerpo de la petición es demasiado grande.");
        }
        if (!reserve(st, static_cast<std::size_t>(n))) return refuse_busy(c);
        st.body.reserve(static_cast<size_t>(n));
      }
      return MHD_YES;
    }

    // Only the command route reads a body; anything sent with another route is ignored.
    if (st.match.route != Route::Rpc) {
      *upload_size = 0;
      return MHD_YES;
    }
    if (*upload_size > 0) {
      if (st.busy) {
        *upload_size = 0;
        return MHD_YES;
      }
      if (!st.too_large && st.body.size() + *upload_size <= kRpcBodyLimit) {
        // A body of undeclared length takes its budget as it grows, doubling each time.
        const std::size_t need = st.body.size() + *upload_size;
        if (need > st.reserved) {
          std::size_t want = std::min(std::max(need, 2 * st.reserved), kRpcBodyLimit);
          if (!reserve(st, want - st.reserved)) {
            // The library answers only once the body is in: the rest is read and dropped.
            st.busy = true;
            st.body.clear();
            st.body.shrink_to_fit();
            *upload_size = 0;
            return MHD_YES;
          }
          st.body.reserve(st.reserved);
        }
        st.body.append(upload, *upload_size);
      } else {
        st.too_large = true;
        st.body.clear();
        st.body.shrink_to_fit();
      }
      *upload_size = 0;
      return MHD_YES;
    }
    if (st.busy) return refuse_busy(c);
    if (st.too_large) {
      return send_text(c, MHD_HTTP_CONTENT_TOO_LARGE, "El cuerpo de la petición es demasiado grande.");
    }
    return serve_rpc(c, st);
  }

  // ---- routes --------------------------------------------------------------------------------

  MHD_Result serve_rpc(MHD_Connection* c, RequestState& st) {
    auto body = read_rpc_body(st.body);
    if (!body) return send_text(c, static_cast<unsigned>(body.error().status), body.error().message);
    contracts::Result<std::string> result = contracts::fail(contracts::AppError::internal("sin despachador"));
    try {
      result = (*routes.rpc)(body->cmd, body->args_json);
    } catch (const std::exception& e) {
      result = contracts::fail(contracts::AppError::internal(e.what()));
    } catch (...) {
      result = contracts::fail(contracts::AppError::internal("excepción desconocida"));
    }
    std::string out = result ? data_envelope(*result) : error_envelope(result.error());
    return send_buffer(c, MHD_HTTP_OK, "application/json", out);
  }

  MHD_Result serve_get(MHD_Connection* c, const Match& m) {
    switch (m.route) {
      case Route::Health: return send_text(c, MHD_HTTP_OK, "ok");
      case Route::Events: return serve_events(c, m);
      case Route::Media: return serve_media(c, m);
      case Route::PreviewStream: return serve_preview_stream(c, m);
      case Route::PreviewFrame: return serve_preview_frame(c, m);
      default: return send_empty(c, MHD_HTTP_NOT_FOUND);
    }
  }

  MHD_Result serve_events(MHD_Connection* c, const Match& m) {
    if (!token_matches(m.token, token)) return refuse_token(c);
    if (!routes.events) return send_error(c, contracts::AppError::internal("sin bus de eventos"));
    if (event_streams.fetch_add(1) >= kEventStreamLimit) {
      event_streams.fetch_sub(1);
      return refuse_streams(c);
    }
    auto feed = routes.events();
    if (!feed) {
      event_streams.fetch_sub(1);
      return send_error(c, contracts::AppError::internal("sin bus de eventos"));
    }
    auto* stream = new EventStream(stopping, connection_fd(c), std::move(feed), routes.keep_alive, event_streams);
    MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32 * 1024, &MessageStream::reader,
                                                        stream, &MessageStream::release);
    MHD_add_response_header(r, "Content-Type", "text/event-stream");
    MHD_add_response_header(r, "Cache-Control", "no-cache");
    return send(c, MHD_HTTP_OK, r);
  }

  MHD_Result serve_preview_frame(MHD_Connection* c, const Match& m) {
    if (!token_matches(m.token, token)) return refuse_token(c);
    Frame frame = previews.latest(m.id);
    if (!frame) return send_empty(c, MHD_HTTP_NO_CONTENT);
    MHD_Response* r = MHD_create_response_from_buffer(
        frame->size(), const_cast<std::uint8_t*>(frame->data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(r, "Content-Type", "image/jpeg");
    MHD_add_response_header(r, "Cache-Control", "no-store");
    return send(c, MHD_HTTP_OK, r);
  }

  MHD_Result serve_preview_stream(MHD_Connection* c, const Match& m) {
    if (!token_matches(m.token, token)) return refuse_token(c);
    auto* stream = new PreviewStream(stopping, connection_fd(c), previews.subscribe(m.id));
    MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, &MessageStream::reader,
                                                        stream, &MessageStream::release);
    MHD_add_response_header(r, "Content-Type", "multipart/x-mixed-replace; boundary=lumivaleframe");
    MHD_add_response_header(r, "Cache-Control", "no-store");
    return send(c, MHD_HTTP_OK, r);
  }

  MHD_Result serve_media(MHD_Connection* c, const Match& m) {
    // The query reader: exactly one `path`.
    struct Query {
      int count = 0;
      std::string path;
    } q;
    MHD_get_connection_values_n(
        c, MHD_GET_ARGUMENT_KIND,
        [](void* cls, MHD_ValueKind, const char* key, size_t key_size, const char* value,
           size_t value_size) -> MHD_Result {
          auto* q = static_cast<Query*>(cls);
          if (std::string_view(key, key_size) == "path") {
            ++q->count;
            if (value) q->path.assign(value, value_size);
          }
          return MHD_YES;
        },
        &q);
    if (q.count == 0) return send_text(c, MHD_HTTP_BAD_REQUEST, "Falta el parámetro `path` en la consulta.");
    if (q.count > 1) return send_text(c, MHD_HTTP_BAD_REQUEST, "duplicate field `path`");

    if (!token_matches(m.token, token)) return refuse_token(c);

    if (q.path.find('\0') != std::string::npos) {
      return send_error(c, contracts::AppError::make(contracts::ErrorCode::PermissionDenied, kPathRefused));
    }
    if (!routes.allowed_path) {
      return send_error(c, contracts::AppError::make(contracts::ErrorCode::PermissionDenied, kPathRefused));
    }
    auto allowed = routes.allowed_path(std::filesystem::path(q.path));
    if (!allowed) return send_error(c, allowed.error());
    const std::filesystem::path& path = *allowed;
    if (is_protected_data_file(path, routes.data_dir)) {
      return send_error(c, contracts::AppError::make(contracts::ErrorCode::PermissionDenied, kPathRefused));
    }

    // The checked path is canonical, so its last component is no link: a link swapped in since the
    // check is refused, and a folder or special file is never waited on.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      int err = errno;
      if (err == ELOOP) {
        return send_error(c, contracts::AppError::make(contracts::ErrorCode::PermissionDenied, kPathRefused));
      }
      return send_error(c, contracts::AppError::from_errno(err));
    }
    auto body = std::make_unique<FileBody>();
    body->fd = fd;
    struct stat sb {};
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
      return send_error(c, contracts::AppError::not_found("archivo"));
    }
    // A folder swapped for a link between the check and the open would land elsewhere: the file
    // actually opened must still be the checked one.
    {
      char link[64];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      std::error_code ec;
      auto real = std::filesystem::read_symlink(link, ec);
      if (ec || real != path) {
        return send_error(c, contracts::AppError::make(contracts::ErrorCode::PermissionDenied, kPathRefused));
      }
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    const auto total = static_cast<std::uint64_t>(sb.st_size);
    auto range_header = header(c, "Range");
    auto range = parse_range(range_header, total);
    unsigned status = MHD_HTTP_OK;
    std::uint64_t start = 0;
    std::uint64_t end = total ? total - 1 : 0;
    if (range) {
      status = MHD_HTTP_PARTIAL_CONTENT;
      start = range->start;
      end = range->end;
    } else if (range_header && total > 0) {
      MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
      MHD_add_response_header(r, "Content-Range", ("bytes */" + decimal(total)).c_str());
      return send(c, MHD_HTTP_RANGE_NOT_SATISFIABLE, r);
    }
    const std::uint64_t length = total == 0 ? 0 : end - start + 1;
    body->start = start;
    body->length = length;

    MHD_Response* r = nullptr;
    if (length == 0) {
      r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    } else {
      r = MHD_create_response_from_callback(length, kMediaChunk, &FileBody::reader, body.get(),
                                            &FileBody::release);
      if (!r) return send_error(c, contracts::AppError::internal("no se ha podido preparar la respuesta"));
      body.release();
    }
    const std::string_view mime = mime_for(path);
    MHD_add_response_header(r, "Content-Type", std::string(mime).c_str());
    MHD_add_response_header(r, "Accept-Ranges", "bytes");
    MHD_add_response_header(r, "Cache-Control", "no-store");
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    // An SVG opened on its own (outside an <img>) must not run scripts or load anything.
    if (mime == "image/svg+xml") MHD_add_response_header(r, "Content-Security-Policy", kSvgPolicy);
    if (status == MHD_HTTP_PARTIAL_CONTENT) {
      std::string cr = "bytes " + decimal(start) + "-" + decimal(end) + "/" + decimal(total);
      MHD_add_response_header(r, "Content-Range", cr.c_str());
    }
    return send(c, status, r);
  }
};

namespace {

MHD_Result access_handler(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                          const char* upload, size_t* upload_size, void** con_cls) {
  auto* impl = static_cast<HttpServer::Impl*>(cls);
  auto* st = static_cast<RequestState*>(*con_cls);
  if (!st) {
    st = new RequestState();
    *con_cls = st;
    impl->watch.request_began(c);
  }
  return impl->handle(c, url, method, upload, upload_size, *st);
}

void request_completed(void* cls, MHD_Connection* c, void** con_cls, MHD_RequestTerminationCode) {
  auto* impl = static_cast<HttpServer::Impl*>(cls);
  if (auto* st = static_cast<RequestState*>(*con_cls)) {
    impl->release(*st);
    delete st;
    *con_cls = nullptr;
  }
  impl->watch.request_ended(c);
}

void connection_changed(void* cls, MHD_Connection* c, void**, MHD_ConnectionNotificationCode code) {
  auto* impl = static_cast<HttpServer::Impl*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    impl->watch.started(c, connection_fd(c));
  } else {
    impl->watch.closed(c);
  }
}

contracts::AppError bind_error(int err) {
  return contracts::AppError::make(contracts::ErrorCode::Io, "No se ha podido abrir el servidor local.")
      .with_detail(std::string(std::strerror(err)) + " (os error " + decimal(static_cast<std::uint64_t>(err)) + ")");
}

}  // namespace

contracts::Result<std::unique_ptr<HttpServer>> HttpServer::start(std::string token, PreviewHub& previews,
                                                                 Routes routes) {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return contracts::fail(bind_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sock, 128) != 0) {
    int err = errno;
    ::close(sock);
    return contracts::fail(bind_error(err));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(sock);
    return contracts::fail(contracts::AppError::from_errno(err));
  }

  std::unique_ptr<HttpServer> server(new HttpServer());
  server->port_ = ntohs(addr.sin_port);
  server->impl_ = std::make_unique<Impl>(std::move(token), previews, std::move(routes));
  Impl& impl = *server->impl_;
  impl.port = server->port_;
  impl.host_ip = "127.0.0.1:" + decimal(impl.port);
  impl.host_name = "localhost:" + decimal(impl.port);
  if (!impl.routes.data_dir.empty()) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(impl.routes.data_dir, ec);
    if (!ec) impl.routes.data_dir = canonical;
  }

  // One thread per connection: a stream that waits for events or frames never holds up another
  // client, and accept errors are retried by the library rather than ending the service.
  server->daemon_ = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL | MHD_USE_ERROR_LOG, 0,
      nullptr, nullptr, &access_handler, &impl,
      MHD_OPTION_LISTEN_SOCKET, sock,
      MHD_OPTION_NOTIFY_COMPLETED, &request_completed, &impl,
      MHD_OPTION_NOTIFY_CONNECTION, &connection_changed, &impl,
      MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
      MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(128 * 1024),
      MHD_OPTION_EXTERNAL_LOGGER, &log_from_library, nullptr,
      MHD_OPTION_END);
  if (!server->daemon_) {
    ::close(sock);
    return contracts::fail(bind_error(EINVAL));
  }
  impl.listen_fd = sock;
  impl.watcher = std::jthread([&impl](std::stop_token stop) { impl.watch_loop(stop); });
  return server;
}

HttpServer::~HttpServer() {
  if (daemon_) {
    impl_->watcher = {};
    impl_->stopping.store(true);
    MHD_stop_daemon(daemon_);
  }
}

}  // namespace core::server
