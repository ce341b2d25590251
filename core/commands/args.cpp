/*
 * Holds the key check for interface settings and the clean-up of identity fields, both free of
 * database access.
 */
#include "core/commands/args.hpp"

#include "core/store/stored.hpp"

namespace core::commands {

contracts::Status check_ui_settings_key(std::string_view key) {
  if (key.size() < 3 || key.size() > 120 || key.substr(0, 3) != "ui.")
    return contracts::fail(contracts::AppError::invalid(std::string(kUiKeyOnly)));
  return {};
}

IdentityValues identity_values(const IdentityUpdateArgs& args) {
  IdentityValues out;
  out.display_name = core::store::trim_unicode(args.display_name);
  if (args.orcid_id) {
    std::string orcid = core::store::trim_unicode(*args.orcid_id);
    // An id of only white space trims to "", so `out.orcid_id` stays unset.
    if (!orcid.empty()) out.orcid_id = std::move(orcid);
  }
  return out;
}

}  // namespace core::commands
