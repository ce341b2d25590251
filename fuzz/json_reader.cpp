// libFuzzer target for the strict JSON text reader: the generic value parser and a few records.
// Whatever reads must write back to a text that reads again to the same value; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "contracts/json/dialect.hpp"
#include "contracts/json/testing/sample_records.hpp"

namespace json = contracts::json;

namespace {

template <class T>
void check_record(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r) {
    (void)r.error().text();
    return;
  }
  std::string written = json::to_text(*r);
  auto again = json::from_text<T>(written);
  if (!again || json::to_text(*again) != written) std::abort();
  auto from_value = json::from_value<T>(json::to_value(*r));
  if (!from_value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::parse_value(text);
  if (v) {
    std::string written = json::write_value(*v);
    auto again = json::parse_value(written);
    if (!again || json::write_value(*again) != written) std::abort();
    (void)json::write_value_pretty(*v);
  } else if (v.error().line == 0) {
    std::abort();  // text errors always carry a position
  }
  check_record<jsontest::Sample>(text);
  check_record<jsontest::Holder>(text);
  check_record<jsontest::Report>(text);
  check_record<jsontest::ErrorLike>(text);
  check_record<jsontest::ListArgs>(text);
  check_record<jsontest::Widths>(text);
  check_record<jsontest::Floats>(text);
  (void)json::make_valid_utf8(text);
  return 0;
}
