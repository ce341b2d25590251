/*
 * Looks commands up by name and forwards their argument text to the registered handler. JSON
 * values take the same path: they are written to text first, so both entries share one strict
 * reader. The helpers in detail normalise absent arguments and build the errors that the handler
 * wrapper returns.
 */
#include "core/router/router.hpp"

#include <cstdio>
#include <cstdlib>

namespace core::router {
namespace detail {

void duplicate_command(std::string_view name) {
  std::string line = "comando duplicado: " + std::string(name) +
                     " (cada área registra sus comandos con su propio prefijo)\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

// Only absent arguments are replaced: " null\n" has b = 1 and e = 4, its trimmed part is "null",
// and the answer is "{}". Other text goes back whole, outer whitespace included. The result is
// either a literal or a view of the caller's buffer, which must outlive its use.
std::string_view effective_args(std::string_view args_text) {
  std::size_t b = args_text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "{}";
  std::size_t e = args_text.find_last_not_of(" \t\r\n");
  if (args_text.substr(b, e - b + 1) == "null") return "{}";
  return args_text;
}

contracts::AppError invalid_arguments(std::string_view name, const contracts::json::JsonError& error) {
  return contracts::AppError::invalid(std::string(kInvalidArguments))
      .with_detail(std::string(name) + ": " + error.text());
}

contracts::AppError unhandled_exception(std::string_view name) {
  return contracts::AppError::internal(std::string(name) + ": excepción no controlada");
}

}  // namespace detail

contracts::Result<nlohmann::json> CommandRouter::dispatch(Context ctx, std::string_view name,
                                                          std::string_view args_text) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    return contracts::fail(contracts::AppError::make(contracts::ErrorCode::NotFound, std::string(kUnknownCommand))
                               .with_detail(std::string(name)));
  }
  return it->second(std::move(ctx), args_text);
}

contracts::Result<nlohmann::json> CommandRouter::dispatch_value(Context ctx, std::string_view name,
                                                                const nlohmann::json& args) const {
  // An unknown name skips writing the arguments; dispatch then builds the same NOT_FOUND error as
  // for text callers.
  if (!contains(name)) return dispatch(std::move(ctx), name, {});
  return dispatch(std::move(ctx), name, contracts::json::write_value(args));
}

}  // namespace core::router
