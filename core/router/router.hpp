// The back end's one table of commands: name -> handler, with typed argument reading and result
// writing through the JSON dialect. Filled once during start-up, read without a lock afterwards.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"

namespace core::context {
struct AppContext;
}

namespace core::router {

// The shared application context every handler receives.
using Context = std::shared_ptr<core::context::AppContext>;

inline constexpr std::string_view kUnknownCommand = "Comando desconocido.";
inline constexpr std::string_view kInvalidArguments = "Los argumentos del comando no son válidos.";

// The argument record of every command that takes no arguments: any object (keys ignored) or an
// empty array.
struct NoArgs {
  friend bool operator==(const NoArgs&, const NoArgs&) = default;
};
LUMI_JSON_RECORD(NoArgs)

// The argument record of every command that names one record by its id.
struct IdArg {
  std::string id;
  friend bool operator==(const IdArg&, const IdArg&) = default;
};
LUMI_JSON_RECORD(IdArg, id)

namespace detail {

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<tl::expected<T, contracts::AppError>> : std::true_type {
  using value_type = T;
};

// Stops start-up: a command name was registered twice.
[[noreturn]] void duplicate_command(std::string_view name);

// Null (or no text at all) reads as an empty object.
std::string_view effective_args(std::string_view args_text);

contracts::AppError invalid_arguments(std::string_view name, const contracts::json::JsonError& error);
contracts::AppError unhandled_exception(std::string_view name);

}  // namespace detail

class CommandRouter {
 public:
  // Reads the arguments' JSON text and runs the command; the answer is a JSON value whose objects
  // keep their keys in byte order.
  using Handler = std::function<contracts::Result<nlohmann::json>(Context, std::string_view args_text)>;

  CommandRouter() = default;
  CommandRouter(const CommandRouter&) = delete;
  CommandRouter& operator=(const CommandRouter&) = delete;
  CommandRouter(CommandRouter&&) = default;
  CommandRouter& operator=(CommandRouter&&) = default;

  // Registers one command. `f` is called as f(Context, A) and returns contracts::Result<R> (R
  // written through the dialect's value writer) or contracts::Status (answered with null). A name
  // registered twice stops the program with "comando duplicado: {name} (...)".
  template <class A, class F>
  void add(std::string name, F f) {
    using Ret = std::invoke_result_t<F&, Context, A>;
    static_assert(detail::is_result<Ret>::value, "a command returns contracts::Result<R> or contracts::Status");
    if (handlers_.find(name) != handlers_.end()) detail::duplicate_command(name);
    auto fn = std::make_shared<F>(std::move(f));
    std::string own = name;
    Handler handler = [fn, own = std::move(own)](Context ctx, std::string_view args_text)
        -> contracts::Result<nlohmann::json> {
      try {
        auto args = contracts::json::from_text<A>(detail::effective_args(args_text));
        if (!args) return contracts::fail(detail::invalid_arguments(own, args.error()));
        Ret out = (*fn)(std::move(ctx), std::move(*args));
        if (!out) return contracts::fail(std::move(out).error());
        if constexpr (std::is_void_v<typename detail::is_result<Ret>::value_type>) {
          return nlohmann::json();
        } else {
          return contracts::json::to_value(*out);
        }
      } catch (...) {
        return contracts::fail(detail::unhandled_exception(own));
      }
    };
    order_.push_back(name);
    handlers_.emplace(std::move(name), std::move(handler));
  }

  // Runs the command `name` (exact bytes) with the arguments' JSON text (empty or "null" when the
  // caller had none). Unknown name: NOT_FOUND "Comando desconocido." with the name as detail.
  // Arguments that do not fit: INVALID_INPUT "Los argumentos del comando no son válidos." with
  // detail "{name}: {reader's description}". A handler's own error comes back unchanged.
  contracts::Result<nlohmann::json> dispatch(Context ctx, std::string_view name, std::string_view args_text) const;

  // The same with arguments that are already a JSON value (written to text and read strictly).
  contracts::Result<nlohmann::json> dispatch_value(Context ctx, std::string_view name,
                                                   const nlohmann::json& args) const;

  bool contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }
  // Every command name in the order it was registered.
  const std::vector<std::string>& names() const noexcept { return order_; }

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
  std::vector<std::string> order_;
};

}  // namespace core::router
