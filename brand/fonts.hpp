// Font faces as the brand kit sees them: the sfnt table directory check, where a face may be used
// (PDF, video, the kit's texts) and why, the suggested pairs of built-in families, and the face a
// renderer is handed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brand/kit.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"

namespace brand::fonts {

enum class FontFormat : std::uint8_t { Ttf, Otf, Woff2 };
LUMI_JSON_ENUM(FontFormat, (Ttf, "TTF"), (Otf, "OTF"), (Woff2, "WOFF2"))

enum class Embedding : std::uint8_t { Installable, Editable, PreviewAndPrint, Restricted, Unknown };
LUMI_JSON_ENUM(Embedding, (Installable, "INSTALLABLE"), (Editable, "EDITABLE"), (PreviewAndPrint, "PREVIEW_AND_PRINT"),
               (Restricted, "RESTRICTED"), (Unknown, "UNKNOWN"))

// Column texts: "WOFF2" and "OTF" as written, anything else TTF; an unknown embedding is UNKNOWN.
FontFormat format_from_text(std::string_view text);
Embedding embedding_from_text(std::string_view text);
std::string_view format_text(FontFormat format);
std::string_view embedding_text(Embedding embedding);

struct FontUsage {
  bool selectable = false;  // may be chosen for the kit's texts
  bool pdf = false;         // embedded in PDF exports
  bool video = false;       // used in subtitles and captions
  std::vector<std::string> notes;
  friend bool operator==(const FontUsage&, const FontUsage&) = default;
};
LUMI_JSON_RECORD(FontUsage, selectable, pdf, video, notes)

// `missing` holds the Spanish characters the face lacks, in order.
FontUsage usage(FontFormat format, Embedding embedding, std::string_view missing);

struct FontPair {
  std::string id;
  std::string label;
  std::string description;
  kit::BuiltinFamily heading = kit::BuiltinFamily::PlexSans;
  kit::BuiltinFamily body = kit::BuiltinFamily::PlexSans;
  friend bool operator==(const FontPair&, const FontPair&) = default;
};
LUMI_JSON_RECORD(FontPair, id, label, description, heading, body)

// The five suggested pairings, always in the same order.
const std::vector<FontPair>& pairs();

// One face as renderers need it: a built-in family (no path) or an imported file.
struct FontFaceRef {
  std::string family;
  std::optional<kit::BuiltinFamily> builtin;
  std::optional<std::string> path;
  bool pdf = true;
  bool subset = true;
  friend bool operator==(const FontFaceRef&, const FontFaceRef&) = default;
};
LUMI_JSON_RECORD(FontFaceRef, family, builtin, path, pdf, subset)

// What the font library keeps of one uploaded face, decided from its bytes alone.
struct FontInspection {
  std::string family;          // name ID 1 first: the name renderers match by
  std::string style;           // "Regular" when the font names none
  std::string display_name;    // typographic family and style
  std::string missing_glyphs;  // the Spanish characters without a glyph, in set order (empty for WOFF2)
  std::uint16_t weight = 400;
  bool italic = false;
  bool subsetting = false;
  FontFormat format = FontFormat::Ttf;
  Embedding embedding = Embedding::Unknown;
  friend bool operator==(const FontInspection&, const FontInspection&) = default;
};
LUMI_JSON_RECORD(FontInspection, family, style, display_name, missing_glyphs, weight, italic, subsetting, format,
                 embedding)

// A refusal of an uploaded font: INVALID_INPUT with the import recovery text.
contracts::AppError invalid_font(std::string message);

// One TTF, OTF or WOFF2 face, or the refusal saying what is wrong with the file.
contracts::Result<FontInspection> inspect(std::string_view bytes);
contracts::Result<FontInspection> inspect_sfnt(std::string_view bytes, FontFormat format);
contracts::Result<FontInspection> inspect_woff2(std::string_view bytes);

// A `name` table's records over its string storage.
struct NameTable {
  struct Record {
    std::uint16_t platform = 0, encoding = 0, language = 0, name_id = 0, length = 0, offset = 0;
  };
  std::vector<Record> records;
  std::string_view storage;
};
std::optional<NameTable> parse_name_table(std::string_view table);
// The first usable text among the name IDs, cleaned; a Windows US English record wins within an ID.
std::optional<std::string> pick_name(const NameTable& names, std::initializer_list<std::uint16_t> ids);
struct FaceNames {
  std::string family, style, display_name;
};
std::optional<FaceNames> names_of(const NameTable& names);

// The WOFF2 decompression sink: appends while the total stays within `limit`.
class Capped {
 public:
  explicit Capped(std::size_t limit);
  // False (and nothing appended) when the bytes would pass the limit.
  bool write(std::string_view bytes);
  const std::string& bytes() const { return buffer_; }

 private:
  std::string buffer_;
  std::size_t limit_;
};

// The table directory of a single sfnt face (TrueType or CFF outlines), with the tables every
// renderer needs present and long enough.
struct SfntTables {
  std::uint16_t num_glyphs = 0;
  struct Table {
    std::uint32_t tag = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  std::vector<Table> tables;
  std::optional<std::string_view> table(std::string_view bytes, std::string_view tag) const;
};

// The failure texts name what could not be read: "malformed font", "unknown magic", "the head
// table is missing or malformed", the same for hhea and maxp.
tl::expected<SfntTables, std::string> read_sfnt(std::string_view bytes);

}  // namespace brand::fonts
