// Start-up of the back end as both programs run it: lock, context, areas, loopback server.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/build.hpp"
#include "app/startup.hpp"
#include "core/server/local_server.hpp"

namespace app {

struct Started {
  App app;
  InstanceLock lock;
  core::server::BoundAddr addr;
};

struct ServeOptions {
  // Hands the command router to the server ("/rpc/{token}"): the development host only.
  bool serve_rpc = false;
  // Answers the front end's own files on other GET paths (the development host).
  core::server::StaticFiles static_files;
};

// Takes the instance lock, enters the data directory, builds the back end and starts the loopback
// server on 127.0.0.1.
contracts::Result<Started> start(core::context::InitOptions options, ServeOptions serve);

// Runs one command as the page's "rpc" does: the compact JSON text of the answer.
contracts::Result<std::string> dispatch_text(const App& app, std::string_view cmd, std::string_view args_json);

}  // namespace app
