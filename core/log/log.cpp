/*
 * Hands out spdlog loggers by module name, with levels set by a text filter and output going
 * through one shared sink. init() parses the filter into directives, sets up the sink and
 * re-levels the loggers already created; get() creates a logger on first request and keeps it for
 * later ones. They share one process-wide State under its mutex, and the helpers ending in _locked
 * expect the caller to hold it. get() and level_for() may run before init(), because they install
 * the default filter when there are no directives.
 */
#include "core/log/log.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

namespace core::log {
namespace {

struct Directive {
  std::string module;  // empty: every module
  spdlog::level::level_enum level;
};

struct State {
  std::mutex mu;
  std::vector<Directive> directives;
  spdlog::sink_ptr sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

State& state() {
  static State s;
  return s;
}

std::vector<Directive> default_filter() {
  return {{"", spdlog::level::info}, {"sqlite", spdlog::level::warn}};
}

std::optional<spdlog::level::level_enum> level_from(std::string_view t) {
  if (t == "trace") return spdlog::level::trace;
  if (t == "debug") return spdlog::level::debug;
  if (t == "info") return spdlog::level::info;
  if (t == "warn") return spdlog::level::warn;
  if (t == "error") return spdlog::level::err;
  if (t == "off") return spdlog::level::off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One bad directive rejects the whole filter, while empty parts are skipped: "info, core::store =
// debug," gives info for every module and debug for core::store, but "info,core=loud" gives
// nullopt. A filter without any directive is nullopt too, so a parsed list has at least one entry.
std::optional<std::vector<Directive>> parse(std::string_view filter) {
  std::vector<Directive> out;
  while (true) {
    auto comma = filter.find(',');
    auto part = trim(filter.substr(0, comma));
    if (!part.empty()) {
      auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        auto lvl = level_from(part);
        if (!lvl) return std::nullopt;
        out.push_back({"", *lvl});
      } else {
        auto module = trim(part.substr(0, eq));
        auto lvl = level_from(trim(part.substr(eq + 1)));
        if (module.empty() || !lvl) return std::nullopt;
        out.push_back({std::string(module), *lvl});
      }
    }
    if (comma == std::string_view::npos) break;
    filter.remove_prefix(comma + 1);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool module_matches(std::string_view module, std::string_view prefix) {
  if (prefix.empty()) return true;
  if (module.size() < prefix.size() || module.substr(0, prefix.size()) != prefix) return false;
  // The prefix must end at a "::" boundary: "core" matches "core" and "core::log", but not
  // "corelib", where the next two characters are "li".
  return module.size() == prefix.size() || module.substr(prefix.size(), 2) == "::";
}

spdlog::level::level_enum level_locked(const State& s, std::string_view module) {
  // The most specific (longest) matching module path decides; without any match nothing is logged.
  std::size_t best_len = 0;
  bool found = false;
  auto level = spdlog::level::off;
  for (const auto& d : s.directives) {
    // With >= the later of two equally long matches wins, so "info,debug" logs at debug.
    if (module_matches(module, d.module) && (!found || d.module.size() >= best_len)) {
      best_len = d.module.size();
      level = d.level;
      found = true;
    }
  }
  return level;
}

// Upper-case level right-aligned in five characters: "ERROR", " WARN", " INFO", "DEBUG", "TRACE".
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    // Indexed by spdlog's numeric level, trace being 0 and off 6; critical prints the same text as
    // error.
    static constexpr std::string_view names[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR", "ERROR", "  OFF"};
    auto n = names[static_cast<int>(msg.level)];
    dest.append(n.data(), n.data() + n.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag must be registered before set_pattern, which compiles the pattern at once and would
  // otherwise read L as spdlog's own one-letter level.
  f->add_flag<LevelFlag>('L').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%L%$ %n: %v");
  return f;
}

std::shared_ptr<spdlog::logger> make_logger_locked(State& s, std::string_view module) {
  auto logger = std::make_shared<spdlog::logger>(std::string(module), s.sink);
  logger->set_level(level_locked(s, module));
  logger->flush_on(spdlog::level::warn);
  return logger;
}

// An existing sink is kept and only its colour mode changes: loggers already handed out point to
// it, and a replacement would leave them writing to the old one.
void ensure_sink_locked(State& s, bool color) {
  if (!s.sink) {
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(
        color ? spdlog::color_mode::automatic : spdlog::color_mode::never);
    sink->set_formatter(make_formatter());
    s.sink = sink;
  } else if (auto* c = dynamic_cast<spdlog::sinks::ansicolor_stdout_sink_mt*>(s.sink.get())) {
    c->set_color_mode(color ? spdlog::color_mode::automatic : spdlog::color_mode::never);
  }
}

}  // namespace

bool parse_filter(std::string_view filter) { return parse(filter).has_value(); }

void init(std::string_view filter, bool color) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.directives = parse(filter).value_or(default_filter());
  ensure_sink_locked(s, color);
  // Levels change in place, so callers that kept a pointer from get() follow the new filter
  // without asking again.
  for (auto& [name, logger] : s.loggers) logger->set_level(level_locked(s, name));
  auto fallback = make_logger_locked(s, "lumivale");
  spdlog::set_default_logger(fallback);
}

void init_from_env() {
  const char* filter = std::getenv("LUMIVALE_LOG");
  const char* no_color = std::getenv("NO_COLOR");
  init(filter ? filter : "", !(no_color && *no_color));
}

std::shared_ptr<spdlog::logger> get(std::string_view module) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  // The map's std::less<> lets find take the string_view without building a string. Lookup and
  // insertion share one lock, so two threads asking for the same new module get the same logger.
  if (auto it = s.loggers.find(module); it != s.loggers.end()) return it->second;
  if (s.directives.empty()) s.directives = default_filter();
  ensure_sink_locked(s, false);
  auto logger = make_logger_locked(s, module);
  s.loggers.emplace(std::string(module), logger);
  return logger;
}

spdlog::level::level_enum level_for(std::string_view module) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  if (s.directives.empty()) s.directives = default_filter();
  return level_locked(s, module);
}

}  // namespace core::log
