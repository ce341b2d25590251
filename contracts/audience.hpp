// The audience a piece, an editorial line, a script or a focus area is made for.
#pragma once

#include <cstdint>

#include "contracts/json/dialect.hpp"

namespace contracts {

enum class Audience : std::uint8_t { GeneralPublic, Patients, Residents, Specialists, Researchers, Press, Congress };
LUMI_JSON_ENUM(Audience, (GeneralPublic, "GENERAL_PUBLIC"), (Patients, "PATIENTS"), (Residents, "RESIDENTS"),
               (Specialists, "SPECIALISTS"), (Researchers, "RESEARCHERS"), (Press, "PRESS"), (Congress, "CONGRESS"))

}  // namespace contracts
