/*
 * Takes in a brand logo, stores it and finds it again, and holds the rules an SVG must meet before
 * it is stored. `logo_import` decodes the text, recognises the format from the bytes, filters an
 * SVG, writes the file, registers the asset and points the profile at it last, so the profile
 * names an asset already registered. The filter reads an SVG three ways: a scan of the raw text, a
 * walk over the parsed nodes, and a check of its references and root sizes. The walks use loops
 * instead of recursion, so nesting depth costs no call stack.
 */
#include "editorial/profile/logo.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "contracts/ids.hpp"
#include "core/assets/assets.hpp"
#include "core/paths/paths.hpp"
#include "core/proc/files.hpp"
#include "core/proc/text.hpp"
#include "core/store/stored.hpp"
#include "editorial/commands/b64.hpp"
#include "editorial/profile/profile.hpp"
#include "editorial/profile/svg_filter.hpp"
#include "editorial/text/chars.hpp"

namespace editorial::profile {

using contracts::AppError;
using contracts::fail;
using core::store::trim_unicode;

namespace {

constexpr std::string_view kUnsafeSvg = "El SVG contiene scripts o recursos externos y no se importa.";

// The text read as UTF-8 with invalid sequences replaced, lower-cased (root locale).
std::u32string lowered(std::string_view bytes) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
  u.toLower(icu::Locale::getRoot());
  std::u32string out;
  out.reserve(static_cast<std::size_t>(u.length()));
  // ICU strings hold UTF-16, where a character above U+FFFF takes two units. Advancing by the
  // character's own length keeps such a pair as one code point.
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

// The second text must be lower-case ASCII: its bytes are widened one by one and compared with
// text that `lowered` has prepared.
bool contains(const std::u32string& hay, std::string_view ascii) {
  return hay.find(std::u32string(ascii.begin(), ascii.end())) != std::u32string::npos;
}

bool white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// The characters of a Unicode-aware \w: letters, marks, decimal digits, connectors such as "_",
// and the join controls.
bool word(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_hasBinaryProperty(cp, UCHAR_JOIN_CONTROL)) return true;
  const auto mask = U_GET_GC_MASK(cp);
  return (mask & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

// A match of \son\w+\s*= in the text.
bool has_handler_attribute(const std::u32string& t) {
  // In " onload =" the blank, "on", the word "load", the blank and "=" match; " on=" does not, as
  // one more word character must follow. No stepping back is needed, because a word character is
  // neither white space nor "=".
  for (std::size_t i = 0; i + 3 < t.size(); ++i) {
    if (!white(t[i]) || t[i + 1] != U'o' || t[i + 2] != U'n') continue;
    std::size_t j = i + 3;
    if (j >= t.size() || !word(t[j])) continue;
    while (j < t.size() && word(t[j])) ++j;
    while (j < t.size() && white(t[j])) ++j;
    if (j < t.size() && t[j] == U'=') return true;
  }
  return false;
}

// Taken as unsigned char because std::tolower is undefined for negative values, which the bytes of
// non-ASCII text can be.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Every url( in the text must be followed (after blanks and an opening quote) by "#".
bool urls_stay_inside(std::string_view value) {
  // Lower-cased so that "URL(" is found too. `url( '#a')` passes and `url(a.png)` does not; a
  // `url(` with nothing after it is refused.
  const std::string v = lower_ascii(value);
  for (std::size_t at = v.find("url("); at != std::string::npos; at = v.find("url(", at + 4)) {
    std::size_t j = at + 4;
    while (j < v.size() && (v[j] == ' ' || v[j] == '\t' || v[j] == '\n' || v[j] == '\r' || v[j] == '\f' ||
                            v[j] == '"' || v[j] == '\'')) {
      ++j;
    }
    if (j >= v.size() || v[j] != '#') return false;
  }
  return true;
}

// Cuts at the first colon, so "xlink:href" is judged as "href" whatever prefix the file chose.
std::string_view local_part(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// CSS that can fetch without a url( of its own: imported style sheets, image sets and the other
// image functions; escapes ("\\75 rl(") can spell any of them, so `escapes_matter` refuses a
// backslash too.
bool css_stays_inside(std::string_view value, bool escapes_matter) {
  // Attributes and style sheets go through the filter the brand studio's logos pass too.
  if (escapes_matter) return svg::css_is_safe(value);
  // This branch is for text outside a style sheet, where a backslash or "data:" is ordinary
  // writing and stays allowed. The text is compacted first, so blanks or capitals do not hide a
  // name.
  const std::string v = svg::compact(value);
  for (std::string_view bad : {"@import", "image-set(", "image(", "cross-fade(", "element(", "src("}) {
    if (v.find(bad) != std::string::npos) return false;
  }
  return true;
}

// Elements that run code, embed other documents or fetch media, under any prefix.
bool refused_element(std::string_view local) {
  // Compared whole and in lower case, so "link" does not catch "linearGradient" and
  // "foreignobject" does catch "foreignObject".
  for (std::string_view bad : {"script", "foreignobject", "handler", "listener", "iframe", "embed", "object", "link",
                               "base", "meta", "audio", "video", "source", "track"}) {
    if (local == bad) return true;
  }
  return false;
}

bool animation_element(std::string_view local) {
  return local == "set" || local == "animate" || local == "animatecolor" || local == "animatemotion" ||
         local == "animatetransform";
}

// One value of an animation's to, from, by or values that names a resource elsewhere: it starts
// with "//" or with a scheme ("https:", "data:").
bool names_elsewhere(std::string_view item) {
  // "data:x" has a scheme. "#a" and "0.5" have none, nor does "12:30", because a scheme begins
  // with a letter.
  const std::string v = trim_unicode(item);
  if (v.starts_with("//")) return true;
  std::size_t i = 0;
  while (i < v.size() && (std::isalnum(static_cast<unsigned char>(v[i])) || v[i] == '+' || v[i] == '-' || v[i] == '.')) ++i;
  return i > 0 && i < v.size() && v[i] == ':' && std::isalpha(static_cast<unsigned char>(v[0]));
}

// An animation may not change a link to anything but a fragment of the file, nor set any
// attribute to a value that names a resource elsewhere.
bool animation_is_safe(const pugi::xml_node& node) {
  // pugixml gives an empty text for an absent attribute; the link rules then do not apply, but
  // `names_elsewhere` still tests each value.
  const std::string target = lower_ascii(node.attribute("attributeName").value());
  const std::string_view target_local = local_part(target);
  const bool sets_link = target_local == "href" || target_local == "src";
  for (const auto& attr : node.attributes()) {
    const std::string name = lower_ascii(attr.name());
    if (name != "to" && name != "from" && name != "by" && name != "values") continue;
    const std::string_view value = attr.value();
    // Splits a list at ";". The clamp makes the last item end with the text, and `<=` lets an
    // empty tail count: "#a;" gives "#a" and then an empty item, and an empty value gives one
    // empty item.
    for (std::size_t from = 0; from <= value.size();) {
      const std::size_t semi = std::min(value.find(';', from), value.size());
      const std::string_view item = value.substr(from, semi - from);
      if (names_elsewhere(item)) return false;
      if (sets_link) {
        const std::string link = trim_unicode(item);
        if (!link.empty() && link.front() != '#') return false;
        // Empty items are accepted only in `values`, where a closing ";" produces one. Elsewhere
        // an empty value would set the link itself to something other than a fragment.
        if (link.empty() && name != "values") return false;
      }
      from = semi + 1;
    }
  }
  return true;
}

// Judges one node without its children, which `node_is_safe` brings here in turn. A DOCTYPE can
// declare entities and a processing instruction can attach a style sheet, so both are refused
// outright.
bool one_node_is_safe(const pugi::xml_node& node) {
  switch (node.type()) {
    case pugi::node_doctype:
    case pugi::node_pi: return false;
    case pugi::node_pcdata:
    case pugi::node_cdata: {
      // The strict CSS rules apply only to the text of a style element, the place where it is read
      // as CSS.
      const bool in_style = local_part(lower_ascii(node.parent().name())) == "style";
      return urls_stay_inside(node.value()) && css_stays_inside(node.value(), in_style);
    }
    case pugi::node_element: break;
    default: return true;
  }
  const std::string element = lower_ascii(node.name());
  const std::string_view element_local = local_part(element);
  if (refused_element(element_local)) return false;
  if (animation_element(element_local) && !animation_is_safe(node)) return false;
  for (const auto& attr : node.attributes()) {
    const std::string name = lower_ascii(attr.name());
    const std::string_view local = local_part(name);
    // Any local name beginning with "on" is refused, whether or not it is a known event, so no
    // list of events has to be kept.
    if (local.rfind("on", 0) == 0) return false;
    // These attributes name a resource, and only a fragment such as "#a" stays inside the file. An
    // empty value is refused as well.
    if (local == "href" || local == "src" || local == "srcset" || local == "data") {
      const std::string value = trim_unicode(attr.value());
      if (value.empty() || value.front() != '#') return false;
    }
    // Applied to every attribute and not just `style`, because presentation attributes such as
    // `fill` or `filter` can also hold a url(.
    if (!urls_stay_inside(attr.value()) || !css_stays_inside(attr.value(), true)) return false;
  }
  return true;
}

// The node and everything below it, walked without recursion: a hostile file may nest elements
// as deep as its size allows.
bool node_is_safe(const pugi::xml_node& root) {
  pugi::xml_node node = root;
  // Goes down to the first child, otherwise up until a node has a sibling. Stopping at `root`
  // keeps the walk off the root's own siblings, which the caller passes in separately.
  for (;;) {
    if (!one_node_is_safe(node)) return false;
    if (const auto child = node.first_child()) {
      node = child;
      continue;
    }
    while (node != root && !node.next_sibling()) node = node.parent();
    if (node == root) return true;
    node = node.next_sibling();
  }
}

// SHA-256 gives 32 bytes and so 64 lower-case digits, the high half of each byte first: 0xA3 is
// written "a3".
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace

// Decides from the content alone and returns the file extension and the MIME type. SVG has no
// fixed signature, so it is tried last by looking for "<svg" near the start, which leaves room for
// a declaration or a comment before it.
std::optional<std::pair<std::string, std::string>> sniff_image(std::string_view b) {
  if (b.size() >= 4 && b.substr(0, 4) == std::string_view("\x89PNG", 4)) return std::pair{"png", "image/png"};
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return std::pair{"jpg", "image/jpeg"};
  // RIFF is a container for several formats; the four bytes after the size field tell which one it
  // holds.
  if (b.size() >= 13 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return std::pair{"webp", "image/webp"};
  // The cut at 600 bytes may split a character, which `lowered` replaces instead of failing.
  if (contains(lowered(b.substr(0, std::min<std::size_t>(b.size(), 600))), "<svg")) {
    return std::pair{"svg", "image/svg+xml"};
  }
  return std::nullopt;
}

// The raw scan and the tree complement each other: the scan also reads places the tree drops, such
// as comments, while the parser decodes character references that the scan sees only in their
// written form. A file that does not parse is refused.
bool svg_is_safe(std::string_view bytes) {
  const std::u32string t = lowered(bytes);
  for (std::string_view bad : {"<script", "javascript:", "<foreignobject", "href=\"http", "href='http"}) {
    if (contains(t, bad)) return false;
  }
  if (has_handler_attribute(t)) return false;
  pugi::xml_document doc;
  // pugixml drops DOCTYPEs and processing instructions by default; they are requested so that
  // `one_node_is_safe` can refuse them. The fixed encoding makes the parser read the bytes as
  // `lowered` did.
  const auto parsed = doc.load_buffer(bytes.data(), bytes.size(),
                                      pugi::parse_default | pugi::parse_doctype | pugi::parse_pi | pugi::parse_declaration,
                                      pugi::encoding_utf8);
  if (!parsed) return false;
  for (const auto& child : doc.children()) {
    if (child.type() == pugi::node_declaration) continue;
    if (!node_is_safe(child)) return false;
  }
  return svg_shape_is_sane(doc.document_element());
}

// Limits what drawing the file can cost: how far its references expand, and how large its root
// claims to be. A missing attribute reads as empty and passes.
bool svg_shape_is_sane(const pugi::xml_node& root) {
  if (svg::use_fault(root)) return false;
  // Every number of the root's viewBox, width and height finite and in range.
  for (const char* name : {"viewBox", "width", "height"}) {
    std::string v = root.attribute(name).value();
    // With commas turned into blanks, "0,0,24,24" and "0 0 24 24" split alike.
    for (char& c : v)
      if (c == ',') c = ' ';
    std::size_t at = 0;
    while (at < v.size()) {
      while (at < v.size() && std::isspace(static_cast<unsigned char>(v[at]))) ++at;
      std::size_t end = at;
      while (end < v.size() && !std::isspace(static_cast<unsigned char>(v[end]))) ++end;
      if (end == at) break;
      // The number at the front ("120px", "50%", "1e308", "inf", "nan"), whatever the locale; one
      // too large for a double is refused too.
      const char* first = v.data() + at + (v[at] == '+' ? 1 : 0);
      // std::from_chars accepts no leading plus, hence the skip above, and stops at the unit, so
      // "120px" gives 120. A piece without a number in front, such as "auto", is passed over; only
      // a value out of range refuses the file.
      double d = 0;
      const auto r = std::from_chars(first, v.data() + end, d, std::chars_format::general);
      if (r.ec == std::errc::result_out_of_range || (r.ec == std::errc() && !svg::size_is_sane(d))) return false;
      at = end;
    }
  }
  return true;
}

// All checks on the input come before the first write. The file, the asset row and the profile are
// then written one after another and not as one transaction: after a failure the earlier writes
// remain, and an error before the profile is saved leaves the former logo in place.
contracts::Result<BrandAsset> logo_import(core::context::AppContext& ctx, const LogoImportArgs& args) {
  const AppError too_big = AppError::invalid("El logotipo está vacío o supera los 5 MB.");
  // A text this long cannot hold an accepted file: refused before it is decoded.
  if (trim_unicode(args.content_b64).size() > kMaxLogoBase64) return fail(too_big);
  auto bytes = editorial::commands::b64(args.content_b64);
  if (!bytes) return fail(std::move(bytes.error()));
  // The exact limit, on the decoded bytes; the test before it only bounds the length of the
  // encoded text.
  if (bytes->empty() || bytes->size() > kMaxLogoBytes) return fail(too_big);
  const std::string license = trim_unicode(args.license);
  if (license.empty()) {
    return fail(AppError::invalid("Indica la licencia o la titularidad del logotipo (por ejemplo «Propio»)."));
  }
  auto format = sniff_image(*bytes);
  if (!format) return fail(AppError::invalid("El archivo no es una imagen PNG, JPEG, WebP o SVG."));
  if (format->first == "svg" && !svg_is_safe(*bytes)) {
    return fail(AppError::invalid(std::string(kUnsafeSvg)).with_recovery("Exporta el logotipo como SVG plano o como PNG."));
  }
  const std::string sha = sha256_hex(*bytes);
  const std::string id = contracts::ids::new_id();
  // The file is named after the new id, so each import gets its own file and the given file name
  // plays no part in the path. `ensure_allowed` must accept the path before anything is written to
  // it.
  auto path = ctx.paths->ensure_allowed(ctx.paths->data_dir / "marca" / (id + "." + format->first));
  if (!path) return fail(std::move(path.error()));
  if (auto st = core::proc::write_atomic(*path, *bytes); !st) return fail(std::move(st.error()));

  core::assets::Asset asset;
  asset.id = id;
  asset.asset_class = core::assets::AssetClass::Imported;
  asset.kind = core::assets::AssetKind::Image;
  asset.path = path->string();
  asset.size_bytes = static_cast<std::int64_t>(bytes->size());
  asset.sha256 = sha;
  asset.mime = format->second;
  asset.license = license;
  asset.present = true;
  asset.created_at = contracts::ids::now_ts();
  if (auto st = core::assets::register_asset(*ctx.db, ctx.events, asset); !st) return fail(std::move(st.error()));

  // Read only now and changed in two places, the logo id and the licence list, so the save writes
  // the other fields back as they were read.
  auto profile = get(ctx);
  if (!profile) return fail(std::move(profile.error()));
  auto& visual = profile->visual;
  visual.logo_asset_id = id;
  // Keeps a single licence entry for the logo. Older ones are recognised by the fixed opening text
  // that the new entry also gets below, so both texts must change together.
  std::erase_if(visual.asset_licenses,
                [](const contracts::AssetLicense& l) { return l.resource.rfind("Logotipo (", 0) == 0; });
  std::optional<std::string> source;
  if (args.source_url) {
    std::string s = trim_unicode(*args.source_url);
    if (!s.empty()) source = std::move(s);
  }
  visual.asset_licenses.push_back(
      {"Logotipo (" + core::paths::safe_file_name(args.file_name) + ")", license, std::move(source)});
  auto saved = save(ctx, std::move(*profile));
  if (!saved) return fail(std::move(saved.error()));
  return BrandAsset{id, path->string(), sha};
}

// Empty when no logo is chosen, when its asset row is gone, or when no regular file is at the
// stored path; a failing database is an error instead.
contracts::Result<std::optional<BrandAsset>> logo_path(core::context::AppContext& ctx) {
  auto profile = get(ctx);
  if (!profile) return fail(std::move(profile.error()));
  const auto& id = profile->visual.logo_asset_id;
  if (!id) return std::optional<BrandAsset>();
  // Declared before `st` and so destroyed after it: the connection goes back only once the
  // statement using it is gone.
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(**lease, "SELECT path, sha256 FROM assets WHERE id = ?");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, *id); !b) return fail(std::move(b.error()));
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::optional<BrandAsset>();
  const std::string path = st->column_text(0).value_or("");
  const std::string sha = st->column_is_null(1) ? std::string() : st->column_text(1).value_or("");
  // With an error code the test does not throw, and a path that cannot be examined counts as no
  // logo.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::optional<BrandAsset>();
  return std::optional<BrandAsset>(BrandAsset{*id, path, sha});
}

}  // namespace editorial::profile

// ---- the SVG rules shared with the brand studio (svg_filter.hpp) ----------------------------------

namespace editorial::profile::svg {

namespace text_chars = editorial::text::chars;

// Gives the form the CSS patterns are written in, lower case without blanks or controls: "URL (
// '#a' )" becomes "url('#a')". Pure ASCII takes a shortcut without decoding.
std::string compact(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
      if (c <= 0x20 || c == 0x7F) continue;  // ASCII blanks and controls
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
  }
  // Decoded first, because the wider Unicode spaces and the controls from U+0080 to U+009F take
  // several bytes each.
  std::u32string kept;
  for (char32_t c : text_chars::decode(text)) {
    if (text_chars::space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    kept.push_back(c);
  }
  return text_chars::encode(text_chars::to_lower(kept));
}

// Expects the output of `compact`; a capital or a blank inside a name would otherwise slip past
// the patterns. One pass is enough, since the current character selects the few names that can
// start there.
bool compacted_css_is_safe(std::string_view c) {
  // Close to the end `compare` sees a shorter piece and finds it unequal, so no length test is
  // needed.
  const auto at = [&](std::size_t i, std::string_view p) { return c.compare(i, p.size(), p) == 0; };
  for (std::size_t i = 0; i < c.size(); ++i) {
    switch (c[i]) {
      case '\\': return false;
      case 'j': if (at(i, "javascript:")) return false; break;
      case 'v': if (at(i, "vbscript:")) return false; break;
      case 'd': if (at(i, "data:")) return false; break;
      case 'e': if (at(i, "expression(") || at(i, "element(")) return false; break;
      case '@': if (at(i, "@import")) return false; break;
      // "image-set(" covers "-webkit-image-set(" and "cursor:image-set(".
      case 'i': if (at(i, "image-set(") || at(i, "image(")) return false; break;
      case 'c': if (at(i, "cross-fade(")) return false; break;
      case 's': if (at(i, "src(")) return false; break;
      case 'u':
        // Only quotes are skipped, as `compact` has already removed the blanks. `url("#a")`
        // passes; a `url(` at the end of the text is refused.
        if (at(i, "url(")) {
          std::size_t j = i + 4;
          while (j < c.size() && (c[j] == '\'' || c[j] == '"')) ++j;
          if (j >= c.size() || c[j] != '#') return false;
        }
        break;
      default: break;
    }
  }
  return true;
}

bool css_is_safe(std::string_view text) { return compacted_css_is_safe(compact(text)); }

namespace {

// The case is kept, so "use" and "href" must be written exactly so, as XML names are
// case-sensitive.
std::string_view local_of(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The id a <use> names ("#id" in href or xlink:href), if any.
std::optional<std::string_view> use_target(const pugi::xml_node& el) {
  // An href that is no fragment does not end the search, so a later one holding "#id" is still
  // found. A lone "#" names nothing.
  for (auto a = el.first_attribute(); a; a = a.next_attribute()) {
    if (local_of(a.name()) != "href") continue;
    const std::string_view v = core::proc::trim_ws(a.value());
    if (v.size() > 1 && v.front() == '#') return v.substr(1);
  }
  return std::nullopt;
}

}  // namespace

// References multiply: ten levels that each use the one below twice draw 1024 copies of the
// lowest. The total is worked out without expanding anything, by counting each element once and
// reusing its count. A cycle gives `References`, a total above `limit` gives `Expansion`, and
// otherwise there is no fault.
std::optional<UseFault> use_fault(const pugi::xml_node& root, std::uint64_t limit) {
  // Every element with an id, walked without recursion; a document without <use> ends here.
  std::vector<std::pair<std::string_view, pugi::xml_node>> with_id;
  bool any_use = false;
  for (pugi::xml_node n = root; n;) {
    if (n.type() == pugi::node_element) {
      if (auto id = n.attribute("id")) with_id.emplace_back(core::proc::trim_ws(id.value()), n);
      any_use = any_use || local_of(n.name()) == "use";
    }
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != root && !n.next_sibling()) n = n.parent();
    if (n == root) break;
    n = n.next_sibling();
  }
  if (!any_use) return std::nullopt;
  std::unordered_map<std::string_view, pugi::xml_node> ids;  // the first one wins, as renderers do
  ids.reserve(with_id.size());
  for (const auto& [id, node] : with_id) ids.emplace(id, node);

  // The expanded count of an element: itself, its child elements' counts, and for a <use> the
  // count of what it names. A depth-first walk over "contains" and "names" with an explicit stack;
  // meeting an element still being counted is a reference cycle.
  enum class State : std::uint8_t { Counting, Counted };
  // `count` has a meaning only once `state` is `Counted`.
  struct Mark {
    State state;
    std::uint64_t count;
  };
  std::unordered_map<std::size_t, Mark> marks;  // by pugixml's node hash
  // An element whose count is under way. `sum` starts at 1 for the element itself, and
  // `target_done` makes a use element visit its target once, before its children.
  struct Frame {
    pugi::xml_node el;
    pugi::xml_node next;  // the next child to count
    bool target_done = false;
    std::uint64_t sum = 1;
  };
  // Holds a sum at limit + 1, which is enough to know it is over, so repeated doubling cannot wrap
  // around and look small again.
  const auto saturate = [&](std::uint64_t a, std::uint64_t b) { return std::min<std::uint64_t>(a + b, limit + 1); };
  std::vector<Frame> stack;
  stack.push_back({root, root.first_child()});
  // Marked before the loop, so a use element that names the root is found to be a cycle.
  marks[root.hash_value()] = {State::Counting, 0};
  // Starts counting `el` for the frame on top, or adds its count at once when known.
  const auto visit = [&](const pugi::xml_node& el) -> std::optional<UseFault> {
    const auto found = marks.find(el.hash_value());
    if (found != marks.end()) {
      if (found->second.state == State::Counting) return UseFault::References;
      // A known count is added without walking the element again, which keeps the work in step
      // with the size of the file and not with its expansion.
      stack.back().sum = saturate(stack.back().sum, found->second.count);
      return std::nullopt;
    }
    marks[el.hash_value()] = {State::Counting, 0};
    stack.push_back({el, el.first_child()});
    return std::nullopt;
  };
  while (!stack.empty()) {
    // `visit` may push a frame and move the stack's storage, which would leave `f` dangling. Its
    // fields are therefore updated before each call, and the loop starts again right after it.
    Frame& f = stack.back();
    if (f.sum > limit) return UseFault::Expansion;
    if (!f.target_done) {
      f.target_done = true;
      if (local_of(f.el.name()) == "use") {
        if (const auto id = use_target(f.el)) {
          if (const auto t = ids.find(*id); t != ids.end()) {
            if (auto fault = visit(t->second)) return fault;
            // Either the target's frame is now on top and must finish first, or its count has been
            // added already; a target that is not in the file adds nothing.
            continue;
          }
        }
      }
    }
    while (f.next && f.next.type() != pugi::node_element) f.next = f.next.next_sibling();
    if (f.next) {
      const pugi::xml_node child = f.next;
      f.next = f.next.next_sibling();
      if (auto fault = visit(child)) return fault;
      continue;
    }
    const std::uint64_t count = f.sum;
    // Recorded before the frame goes, so a later use of this element counts as a repeat and not as
    // a cycle.
    marks[f.el.hash_value()] = {State::Counted, count};
    stack.pop_back();
    if (!stack.empty()) stack.back().sum = saturate(stack.back().sum, count);
  }
  const auto total = marks[root.hash_value()].count;
  return total > limit ? std::optional<UseFault>(UseFault::Expansion) : std::nullopt;
}

// NaN and infinities are refused; the bound holds on both sides of zero and the limit itself
// passes.
bool size_is_sane(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate; }

}  // namespace editorial::profile::svg
