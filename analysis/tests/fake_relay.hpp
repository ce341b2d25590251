// A stand-in for the cloud transcription relay on 127.0.0.1: records every upload (headers, form
// fields, the audio part) and answers through a handler the test sets.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace analysis_test {

// Form fields are kept as a list of pairs, so a name sent several times keeps all its values; a
// repeated header keeps only its last one.
struct RelayUpload {
  std::map<std::string, std::string> headers;                  // lower-case names
  std::vector<std::pair<std::string, std::string>> fields;     // text parts, by name then arrival
  std::string file_name;
  std::string file_type;
  std::string audio;
};

// The defaults make a plain RelayReply{} a 200 with an empty JSON object, which is also the answer
// while no handler is set.
struct RelayReply {
  RelayReply(int s = 200, std::string b = "{}", std::map<std::string, std::string> h = {},
             std::chrono::milliseconds d = std::chrono::milliseconds(0))
      : status(s), body(std::move(b)), headers(std::move(h)), delay(d) {}
  int status;
  std::string body;
  std::map<std::string, std::string> headers;
  std::chrono::milliseconds delay;  // answered after this long (cut short when the server stops)
};

// Requests are served on the server's own threads while the test reads from another, so mu_ guards
// both uploads_ and handler_. The constructor starts the listener and the destructor joins it
// before the members go.
class FakeRelay {
 public:
  using Handler = std::function<RelayReply(const RelayUpload&, std::size_t n)>;

  FakeRelay() {
    server_.Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
      RelayUpload up;
      for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        up.headers[lower] = value;
      }
      for (const auto& [name, part] : req.files) {
        if (name == "file") {
          up.file_name = part.filename;
          up.file_type = part.content_type;
          up.audio = part.content;
        } else {
          up.fields.emplace_back(name, part.content);
        }
      }
      std::size_t n = 0;
      Handler handler;
      {
        // The upload is stored and the handler copied under the lock, which is released before the
        // handler runs: a handler may therefore call count(), uploads() or on() without deadlock.
        // n counts from 0.
        std::lock_guard lock(mu_);
        uploads_.push_back(up);
        n = uploads_.size() - 1;
        handler = handler_;
      }
      RelayReply reply = handler ? handler(up, n) : RelayReply{};
      const auto until = std::chrono::steady_clock::now() + reply.delay;
      // The delay is slept in 5 ms slices so that stopping_ can end it early.
      while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      res.status = reply.status;
      for (const auto& [k, v] : reply.headers) res.set_header(k, v);
      res.set_content(reply.body, "application/json");
    });
    // Binding comes before the thread starts, so port_ is already set when anyone asks for the
    // address.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits up to about a second (500 × 2 ms) for the listener.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~FakeRelay() {
    // Must be set before stop(), or the join below would wait out the whole delay of a pending
    // reply.
    stopping_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  void on(Handler h) {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
  }
  // Returns a copy, so the caller can read it while more uploads arrive.
  std::vector<RelayUpload> uploads() const {
    std::lock_guard lock(mu_);
    return uploads_;
  }
  std::size_t count() const {
    std::lock_guard lock(mu_);
    return uploads_.size();
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return base() + "/v1/audio/transcriptions"; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<RelayUpload> uploads_;
};

}  // namespace analysis_test
