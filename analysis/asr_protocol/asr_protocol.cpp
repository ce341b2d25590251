/*
 * Turns protocol records into JSON lines and lines back into records. On the way out, message_text
 * replaces non-finite floats, emit_to adds the line feed, and write_all sends the line while a
 * process-wide lock is held. On the way in, a line passes refuse_array and then the dialect's
 * reader, and a request is also searched for NUL characters. Reading faults come back as text for
 * the caller to report.
 */
#include "analysis/asr_protocol/asr_protocol.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

namespace analysis::asr_protocol {
namespace {

// Of the message types only AsrResult carries floats, so it is the only one that needs this check.
bool has_non_finite(const AsrResult& r) {
  for (const auto& s : r.segments) {
    if (!std::isfinite(s.no_speech_prob)) return true;
    for (const auto& w : s.words)
      if (!std::isfinite(w.p)) return true;
  }
  return false;
}

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// The lines are JSON objects only: the dialect's positional (array) form is not part of the
// protocol. Anything else than '{' or '[' is left to the dialect's own syntax errors.
std::optional<std::string> refuse_array(std::string_view line, std::string_view expected) {
  std::size_t i = 0;
  std::size_t line_no = 1;
  std::size_t col = 1;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n' || line[i] == '\r')) {
    if (line[i] == '\n') {
      ++line_no;
      col = 1;
    } else {
      ++col;
    }
    ++i;
  }
  if (i < line.size() && line[i] == '[')
    return fmt::format("invalid type: sequence, expected {} at line {} column {}", expected, line_no, col);
  return std::nullopt;
}

// A write may accept only part of the text, so the loop drops the bytes taken and sends the rest;
// a write interrupted by a signal is tried again.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the reader is gone: the program goes on without it
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One mutex serves every descriptor, so messages from different threads cannot mix within a line.
std::mutex& output_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

std::string message_text(const AsrMessage& message) {
  // The copy is made only when a value has to be replaced; other messages are serialised as they
  // are.
  if (const auto* r = std::get_if<AsrResult>(&message); r && has_non_finite(*r)) {
    AsrResult copy = *r;
    for (auto& s : copy.segments) {
      s.no_speech_prob = finite_or_zero(s.no_speech_prob);
      for (auto& w : s.words) w.p = finite_or_zero(w.p);
    }
    return contracts::json::to_text(AsrMessage{std::move(copy)});
  }
  return contracts::json::to_text(message);
}

std::string request_text(const AsrRequest& request) { return contracts::json::to_text(request); }

void emit_to(int fd, const AsrMessage& message) {
  // The text and its line feed are prepared before the lock is taken, so other threads wait only
  // for the write itself.
  std::string line = message_text(message);
  line += '\n';
  std::lock_guard lock(output_lock());
  write_all(fd, line);
}

void emit(const AsrMessage& message) { emit_to(STDOUT_FILENO, message); }

tl::expected<AsrRequest, std::string> read_request(std::string_view line) {
  // The array form is refused first, since the dialect's reader would otherwise accept it as a
  // record.
  if (auto refused = refuse_array(line, "struct AsrRequest")) return tl::unexpected(std::move(*refused));
  auto request = contracts::json::from_text<AsrRequest>(line);
  if (!request) return tl::unexpected(request.error().text());
  for (auto [key, value] : {std::pair<std::string_view, const std::string*>{"wav", &request->wav},
                            {"language", &request->language},
                            {"prompt", &request->prompt}}) {
    if (value->find('\0') != std::string::npos)
      return tl::unexpected(fmt::format("invalid value: string with a NUL character, field `{}`", key));
  }
  return std::move(*request);
}

tl::expected<AsrMessage, std::string> read_message(std::string_view line) {
  if (auto refused = refuse_array(line, "internally tagged enum AsrMessage")) return tl::unexpected(std::move(*refused));
  auto message = contracts::json::from_text<AsrMessage>(line);
  if (!message) return tl::unexpected(message.error().text());
  return std::move(*message);
}

}  // namespace analysis::asr_protocol
