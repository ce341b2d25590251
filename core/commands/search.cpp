#include "core/commands/search.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "core/store/search_index.hpp"

namespace core::commands {

using contracts::Result;

namespace {

// Normal form C of UTF-8 text; ill-formed bytes become U+FFFD (a separator either way).
std::string to_nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (U_FAILURE(status)) {
    std::string out;
    source.toUTF8String(out);
    return out;
  }
  icu::UnicodeString normal = nfc->normalize(source, status);
  std::string out;
  (U_FAILURE(status) ? source : normal).toUTF8String(out);
  return out;
}

}  // namespace

std::optional<std::string> fts_query(std::string_view text) { return core::store::fts_query(to_nfc(text)); }

Result<std::vector<SearchHit>> search(core::store::Pool& pool, const SearchArgs& args) {
  // The store runs the ranked statement; it builds the same expression from the normalised text.
  core::store::SearchQuery query;
  query.text = to_nfc(args.query);
  if (!core::store::fts_query(query.text)) return std::vector<SearchHit>{};
  if (args.entity_types) query.entity_types = *args.entity_types;
  query.project_id = args.project_id;
  query.limit = clamp_limit(args.limit, 30, 1, 200);
  return core::store::search(pool, query);
}

}  // namespace core::commands
