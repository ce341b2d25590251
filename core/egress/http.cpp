/*
 * Carries one HTTP request through libcurl on the calling thread and reports how it ended as an
 * Outcome. `perform` checks the headers, fills an easy handle from Config and Exchange, and lets
 * `perform_abortable` drive it. While it runs, the callbacks share one Context on `perform`'s
 * stack: `on_open_socket` judges the peer, `on_header` gathers the head, and `on_write` passes on
 * or collects the body. A callback that ends the transfer first sets a flag there, because
 * libcurl's result code alone would not tell a cancel from an oversized answer. `perform` turns
 * flags, status and code into one Failure.
 */
#include "core/egress/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <stop_token>

#include <sys/socket.h>

#include <charconv>

#include "core/egress/firewall.hpp"
#include "core/egress/url_parts.hpp"

namespace core::egress::http {

namespace {

// Initialising libcurl's global state is not thread-safe in every build, so concurrent first
// requests must go through this one call.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
struct EasyDeleter {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};

// Changes ASCII letters only, whatever the locale, so a received "Content-Length" matches the
// lower-case name compared in `on_header`.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The end is also stripped of CR and LF, since libcurl delivers header lines with their line
// ending. The blank line that closes a header block therefore becomes empty.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// One per call to `perform`, reached by the callbacks through their user pointer. `ex` is borrowed
// and must outlive the transfer; `received` counts body bytes accepted so far.
struct Context {
  const Exchange* ex = nullptr;
  CURL* curl = nullptr;
  TextPairs headers;
  long head_status = 0;
  bool head_done = false;
  bool aborted_by_callback = false;
  bool cancelled = false;
  bool too_large = false;
  bool local_peer = false;
  bool loopback_peers = false;
  bool check_peers = true;
  std::uint64_t received = 0;
  std::string body;
};

// Past the caller's limit: true when `more` bytes would not fit.
bool over_limit(const Context& ctx, std::uint64_t more) {
  const std::uint64_t limit = ctx.ex->max_body;
  // Subtracting from the limit avoids an overflow in `received + more`. With a limit of 100 and 60
  // received, 40 more fit (60 > 60 is false) but 41 do not (60 > 59). The first test keeps `limit
  // - more` from wrapping below zero.
  return limit > 0 && (more > limit || ctx.received > limit - more);
}

// The address a connection actually uses is judged here, after the name was resolved: a name that
// maps to this computer or the local network is refused like the address written out.
curl_socket_t on_open_socket(void* user, curlsocktype, struct curl_sockaddr* address) {
  auto* ctx = static_cast<Context*>(user);
  if (ctx->check_peers) {
    const PeerKind kind = peer_kind(&address->addr, address->addrlen);
    if (kind == PeerKind::Private || (kind == PeerKind::Loopback && !ctx->loopback_peers)) {
      ctx->local_peer = true;
      return CURL_SOCKET_BAD;
    }
  }
  // Close-on-exec keeps child processes from inheriting the connection.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ctx = static_cast<Context*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A status line opens a new block, so headers of an earlier interim answer such as 103 are
    // dropped and do not mix with the final ones.
    ctx->headers.clear();
    ctx->head_done = false;
    // "HTTP/1.1 200 OK"
    auto sp = line.find(' ');
    long status = 0;
    if (sp != std::string_view::npos) {
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        status = status * 10 + (line[i] - '0');
    }
    ctx->head_status = status;
    return n;
  }
  std::string_view trimmed = trim_ows(line);
  if (trimmed.empty()) {
    // End of a header block; interim answers (1xx) are followed by another one.
    if (ctx->head_status >= 200 && !ctx->head_done) {
      // Set before the checks so that `on_head` runs once per block, even if trailer lines and
      // another blank line follow the body.
      ctx->head_done = true;
      ctx->received = 0;
      if (ctx->ex->max_body > 0) {
        for (const auto& [name, value] : ctx->headers) {
          if (name != "content-length") continue;
          std::uint64_t declared = 0;
          auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), declared);
          // A length too big for 64 bits counts as over the limit. One that is not a number is
          // passed over here, and `on_write` still counts the real bytes.
          if (ec == std::errc::result_out_of_range || (ec == std::errc() && declared > ctx->ex->max_body)) {
            ctx->too_large = true;
            // Returning fewer bytes than were delivered makes libcurl end the transfer, here
            // before any body is read.
            return 0;
          }
        }
      }
      if (ctx->ex->on_head && !ctx->ex->on_head(ctx->head_status, ctx->headers)) {
        ctx->aborted_by_callback = true;
        return 0;
      }
    }
    return n;
  }
  auto colon = trimmed.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  ctx->headers.emplace_back(lower(trimmed.substr(0, colon)), std::string(trim_ows(trimmed.substr(colon + 1))));
  return n;
}

// Runs the transfer on a multi handle so that a stop request wakes the wait at once instead of at
// libcurl's next progress call (about once a second while an answer is awaited).
CURLcode perform_abortable(CURL* c, Context& ctx) {
  std::unique_ptr<CURLM, void (*)(CURLM*)> multi(curl_multi_init(), [](CURLM* m) { curl_multi_cleanup(m); });
  // Without a multi handle the transfer still runs and can be cancelled, through `on_progress` and
  // `on_write`, only with a slower reaction.
  if (!multi) return curl_easy_perform(c);
  CURLM* m = multi.get();
  if (curl_multi_add_handle(m, c) != CURLM_OK) return curl_easy_perform(c);
  auto stopped = [&] { return ctx.ex->stop.stop_requested() || (ctx.ex->cancelled && ctx.ex->cancelled()); };
  CURLcode rc = CURLE_OK;
  {
    // The inner scope matters: leaving it unregisters the callback, waiting for one already
    // running on another thread, before the multi handle is destroyed. `curl_multi_wakeup` is the
    // multi call libcurl allows from another thread.
    std::stop_callback wake(ctx.ex->stop, [m] { curl_multi_wakeup(m); });
    for (;;) {
      int running = 0;
      if (curl_multi_perform(m, &running) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        // Stands unless a completion message for this handle supplies the real result.
        rc = CURLE_GOT_NOTHING;
        while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) rc = msg->data.result;
        }
        break;
      }
      // Checked after the completion test, so a transfer that has just finished keeps its own
      // result.
      if (stopped()) {
        ctx.cancelled = true;
        rc = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      // The stop token wakes this wait, but `cancelled` has no wake-up, so the 100 ms cap bounds
      // how long the loop sleeps before asking it again.
      curl_multi_poll(m, nullptr, 0, 100, nullptr);
    }
  }
  // Detached before the multi handle is cleaned up; `perform` still owns the easy handle and reads
  // the status from it afterwards.
  curl_multi_remove_handle(m, c);
  return rc;
}

// A chunk that would cross the limit is dropped whole, before it is counted or reaches `on_chunk`
// or the collected body.
size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* ctx = static_cast<Context*>(user);
  const size_t n = size * count;
  if (ctx->ex->stop.stop_requested() || (ctx->ex->cancelled && ctx->ex->cancelled())) {
    ctx->cancelled = true;
    return 0;
  }
  if (over_limit(*ctx, n)) {
    ctx->too_large = true;
    return 0;
  }
  ctx->received += n;
  if (ctx->ex->on_chunk) {
    if (!ctx->ex->on_chunk(std::string_view(data, n))) {
      ctx->aborted_by_callback = true;
      return 0;
    }
    return n;
  }
  ctx->body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ctx = static_cast<Context*>(user);
  if (ctx->ex->stop.stop_requested() || (ctx->ex->cancelled && ctx->ex->cancelled())) {
    ctx->cancelled = true;
    return 1;
  }
  return 0;
}

// Keeps the address out of error texts: "failed for url X" becomes "failed". Text without the
// marker is returned unchanged.
std::string cut_url(std::string text) {
  auto pos = text.find(" for url ");
  if (pos != std::string::npos) text.resize(pos);
  return text;
}

}  // namespace

bool is_token(std::string_view text) noexcept {
  if (text.empty()) return false;
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

bool is_field_value(std::string_view text) noexcept {
  // A line break inside a value would begin another header line in the request, and a NUL would
  // cut the C string given to libcurl. An empty value passes.
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Blocks until the transfer ends. `url` and `headers` must not be null, and whatever the Exchange
// points to must stay alive until the return.
Outcome perform(const Config& config, const Exchange& ex) {
  global_init();
  Outcome out;
  for (const auto& [name, value] : *ex.headers) {
    if (!is_token(name) || !is_field_value(value)) {
      out.failure = Failure::InvalidHeader;
      out.error_text = "cabecera HTTP no válida";
      return out;
    }
  }
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) {
    out.failure = Failure::Other;
    out.error_text = "no se pudo crear la transferencia";
    return out;
  }
  CURL* c = curl.get();
  Context ctx;
  ctx.ex = &ex;
  ctx.curl = c;
  ctx.loopback_peers = config.loopback_peers;
  ctx.check_peers = !config.proxy;
  char errbuf[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // The append returns the head of the same list, so the old owner must release it first;
  // otherwise `reset` would free nodes still in use.
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  // libcurl sends a header with an empty value only when written as "Name;", while "Name:" would
  // suppress it.
  for (const auto& [name, value] : *ex.headers) add(value.empty() ? name + ";" : name + ": " + value);
  // No "Expect: 100-continue" round trip for large bodies.
  add("Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> resolve;
  for (const auto& entry : config.resolve) {
    curl_slist* next = curl_slist_append(resolve.get(), entry.c_str());
    if (next) {
      (void)resolve.release();
      resolve.reset(next);
    }
  }

  // Hands over the address already parsed, so no second parse can read it differently.
  curl_easy_setopt(c, CURLOPT_CURLU, ex.url->handle());
  // Keeps libcurl from using signals for time-outs, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, ex.allow_plain_http ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 15'000L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(ex.timeout.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!config.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, config.ca_file.c_str());
    // Clears the default certificate directory, so that its roots are not accepted beside the
    // given file.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  // The empty string, unlike null, also turns off the proxy environment variables.
  curl_easy_setopt(c, CURLOPT_PROXY, config.proxy ? config.proxy->c_str() : "");
  if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  // Null asks for no compression and decodes nothing, so the size limit and `on_chunk` see the
  // body bytes as sent.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);
  if (ex.stall_time.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(ex.stall_time.count()));
  }

  std::string method(ex.method);
  if (method == "HEAD") {
    // Tells libcurl to expect no body; merely renaming the method to HEAD would leave it waiting
    // for one.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (ex.body) {
    // The explicit size lets the body hold NUL bytes. libcurl does not copy the data, so the
    // caller's buffer must last through the transfer.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, ex.body->data());
    // Setting the fields selects POST; this replaces just the method word, for example with PUT.
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    // Without fields the handle would send a GET; this sends a POST with a length of zero.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  } else if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ctx);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ctx);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ctx);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &ctx);

  const CURLcode rc = perform_abortable(c, ctx);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  out.status = status;
  out.headers = std::move(ctx.headers);
  out.body = std::move(ctx.body);
  if (rc == CURLE_OK) {
    char* location = nullptr;
    if (status >= 300 && status < 400 && curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr)
      out.location = location;
    return out;
  }
  // The buffer starts empty, so a filled one holds libcurl's detailed message; otherwise the
  // general text for the code is used.
  out.error_text = cut_url(errbuf[0] != 0 ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  out.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  // Order decides the result: the callbacks' flags come first, since the code behind them is just
  // a generic abort or write error.
  if (ctx.cancelled) {
    out.failure = Failure::Cancelled;
  } else if (ctx.too_large) {
    out.failure = Failure::TooLarge;
    out.body.clear();
    out.body.shrink_to_fit();
  } else if (ctx.local_peer && status == 0) {
    // Needs a status of 0 because libcurl may try the name's next address after a refused one, and
    // an answer from there is classed by the later branches.
    out.failure = Failure::LocalPeer;
  } else if (ctx.aborted_by_callback) {
    out.failure = Failure::Other;  // the caller set its own error while aborting
  } else if (status != 0) {
    // The head arrived but the transfer then broke. A time-out at this stage also lands here, and
    // `timed_out` tells it apart.
    out.failure = Failure::BodyRead;
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    out.failure = Failure::Timeout;
  } else if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_COULDNT_CONNECT ||
             rc == CURLE_SSL_CONNECT_ERROR) {
    out.failure = Failure::Connect;
  } else {
    out.failure = Failure::Other;
  }
  return out;
}

}  // namespace core::egress::http
