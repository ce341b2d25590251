// The kinds of exported files.
#pragma once

#include <cstdint>

#include "contracts/json/dialect.hpp"

namespace slides::files {

enum class ExportFormat : std::uint8_t { Png, Pdf, Pptx, Manifest };
LUMI_JSON_ENUM(ExportFormat, (Png, "PNG"), (Pdf, "PDF"), (Pptx, "PPTX"), (Manifest, "MANIFEST"))

}  // namespace slides::files
