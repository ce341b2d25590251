#include "evidence/register.hpp"

namespace evidence {

void register_area(core::context::AppContext& /*ctx*/, core::router::CommandRouter& /*router*/) {}

}  // namespace evidence
