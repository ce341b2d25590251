#include "app/dev_host.hpp"

#include "core/secrets/secrets.hpp"

namespace app {

core::context::InitOptions dev_host_options(std::filesystem::path data_dir, bool own_data_dir,
                                            const core::proc::EnvPresence& env) {
  core::context::InitOptions options;
  options.data_dir = std::move(data_dir);
  // Development secrets stay in memory: nothing is written to the user's keychain.
  options.secrets = std::make_shared<core::secrets::MemorySecretStore>();
  options.env_overrides = true;
  options.allow_loopback = env(core::proc::kAllowLoopbackEnv);
  options.own_data_dir = own_data_dir;
  return options;
}

}  // namespace app
