// Collects what one module logs while the object lives, each line as "<level> <message>".
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "core/log/log.hpp"

namespace test_support {

// Adds a sink to the module's logger and leaves its level alone, so messages below that level are
// not captured. Create and destroy it while no other thread is logging there, as spdlog does not
// lock the sink list.
class LogCapture {
 public:
  explicit LogCapture(std::string_view module) : logger_(core::log::get(module)) {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  // The sink refers to out_, so it has to leave the logger before out_ is destroyed.
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() {
    logger_->flush();
    return out_.str();
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace test_support
