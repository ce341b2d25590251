// The platform report's row for importing text from PDF files.
#pragma once

#include "contracts/capability.hpp"

namespace editorial::import {

// "editorial.import.pdf": AVAILABLE with pdftotext's path when the tool is found, else
// MISSING_REQUIREMENT without an implementation. Looks the tool up on every call.
contracts::capability::Capability pdf_capability();

}  // namespace editorial::import
