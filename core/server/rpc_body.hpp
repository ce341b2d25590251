// Reads the body of a command posted to the loopback server: {"cmd": text, "args": any}.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace core::server {

struct RpcBody {
  std::string cmd;
  std::string args_json;  // the JSON text of "args" exactly as sent; "null" when absent
};

struct BodyRejection {
  int status = 400;     // 400 for text that is not JSON, 422 for JSON of the wrong shape
  std::string message;  // plain text for the answer
};

// The body must be one JSON object (no byte-order mark, valid UTF-8, nesting at most 128 deep)
// with a text "cmd"; other keys are ignored, a key given twice is refused.
tl::expected<RpcBody, BodyRejection> read_rpc_body(std::string_view body);

}  // namespace core::server
