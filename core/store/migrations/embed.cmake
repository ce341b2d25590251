# Compiles the migration scripts into lumivale_core as byte arrays, so that the program never
# reads them from disk and their checksums cover exactly the checked-in bytes.
set(_lumi_mig_dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB _lumi_mig_files CONFIGURE_DEPENDS ${_lumi_mig_dir}/*.sql)
list(SORT _lumi_mig_files)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_lumi_mig_files})

set(_lumi_mig_body "")
set(_lumi_mig_table "")
set(_lumi_mig_n 0)
foreach(_f ${_lumi_mig_files})
  get_filename_component(_name ${_f} NAME)
  file(READ ${_f} _hex HEX)
  file(SIZE ${_f} _size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _lumi_mig_body "alignas(1) const unsigned char m${_lumi_mig_n}[] = {${_bytes} 0};\n")
  string(APPEND _lumi_mig_table "    {\"${_name}\", {reinterpret_cast<const char*>(m${_lumi_mig_n}), ${_size}}},\n")
  math(EXPR _lumi_mig_n "${_lumi_mig_n} + 1")
endforeach()

set(_lumi_mig_out ${CMAKE_BINARY_DIR}/generated/core/store/migrations_embedded.cpp)
file(CONFIGURE OUTPUT ${_lumi_mig_out} CONTENT "// Generated from core/store/migrations/*.sql; do not edit.
#include <string_view>
#include <utility>

namespace core::store::detail {
namespace {
${_lumi_mig_body}
struct Entry {
  std::string_view name;
  std::string_view text;
};
const Entry entries[] = {
${_lumi_mig_table}};
}  // namespace

std::string_view embedded_migration(std::string_view file_name) {
  for (const auto& e : entries) {
    if (e.name == file_name) return e.text;
  }
  return {};
}
}  // namespace core::store::detail
" @ONLY)
target_sources(lumivale_core PRIVATE ${_lumi_mig_out})
