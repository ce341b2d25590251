// The dossier as a minimal WordprocessingML document: three zip entries written in memory, one
// paragraph and one run per block, fixed fonts and spacing by kind. Every entry is deflated at
// level 6 with the DOS epoch as its time and permissions 0644, so the same blocks always give the
// same bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "evidence/export/blocks.hpp"

namespace evidence::export_ {

// The bytes of the .docx file; INTERNAL when the zip writer fails.
contracts::Result<std::string> to_docx(const std::vector<Block>& blocks);

// Text fit for XML character data and attribute values: control characters dropped except the
// tab, a line break (CR, LF or CR LF) turned into one blank, U+FFFE and U+FFFF dropped, and
// " & < > written as entities.
std::string xml_escape(std::string_view text);

// The two fixed parts of the package.
std::string_view docx_content_types();
std::string_view docx_relationships();

}  // namespace evidence::export_
