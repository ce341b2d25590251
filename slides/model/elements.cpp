/*
 * Appends single key and value pairs to a JSON object whose braces the caller writes.
 */
#include "slides/model/elements.hpp"

namespace slides::model {

namespace {
// Starting with `first` true, two calls give "a": and then ,"b": with the value written in
// between.
void member_key(std::string& out, std::string_view key, bool& first) {
  if (!first) out += ',';
  first = false;
  contracts::json::append_string(out, key);
  out += ':';
}
}  // namespace

void write_style_member(std::string& out, const TextStyle& style, bool& first) {
  member_key(out, "style", first);
  contracts::json::Codec<TextStyle>::write_text(out, style);
}

void write_font_member(std::string& out, std::string_view key, FontFamily family, bool& first) {
  member_key(out, key, first);
  contracts::json::Codec<FontFamily>::write_text(out, family);
}

}  // namespace slides::model
