/*
 * Derives texts, sources, image references, review blocks and a fingerprint from a deck by walking
 * its slides and visiting each element's content. Two scopes matter: the plain text, the image
 * references and the fingerprint cover hidden slides, while the cited sources and review blocks
 * skip them. The fingerprint and the canonical text share one writer, so they cannot drift apart.
 * Only strip_unknown_images changes the deck.
 */
#include "slides/model/derived.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <type_traits>

#include "contracts/ai.hpp"
#include "core/proc/text.hpp"

namespace slides::model {

namespace {

// Merges several lambdas into one callable by inheriting their call operators, so std::visit picks
// the one that matches the content's type.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Calls `offer(text)` for every plain-text piece of an element, in order.
template <class Offer>
void plain_pieces(const ElementContent& content, Offer&& offer) {
  // There is no catch-all here on purpose of coverage: a new element kind will not compile until
  // its texts are listed, so none can be missed silently by the privacy scan.
  std::visit(Overloaded{
                 [&](const kind::Title& c) { offer(c.text); },
                 [&](const kind::Text& c) { offer(c.text); },
                 [&](const kind::Bullets& c) {
                   for (const auto& item : c.items) offer(item);
                 },
                 [&](const kind::Figure& c) {
                   offer(c.alt);
                   offer(c.caption);
                 },
                 [&](const kind::Table& c) {
                   for (const auto& row : c.rows)
                     for (const auto& cell : row) offer(cell);
                   offer(c.caption);
                 },
                 [&](const kind::Quote& c) {
                   offer(c.text);
                   offer(c.attribution);
                 },
                 [&](const kind::Chart& c) {
                   offer(c.title);
                   for (const auto& cat : c.categories) offer(cat);
                   for (const auto& s : c.series) offer(s.name);
                   offer(c.unit);
                   offer(c.data_source_note);
                 },
                 [&](const kind::Callout& c) {
                   offer(c.label);
                   offer(c.text);
                 },
                 [&](const kind::Bibliography& c) { offer(c.title); },
                 [&](const kind::Coi& c) { offer(c.title); },
                 [&](const kind::Shape&) {},
             },
             content);
}

// The result has two levels: a null pointer means the kind has no single source field, and a
// pointer to an empty optional means the field is unset. Callers must test both.
const std::optional<std::string>* cited_source(const ElementContent& content) {
  if (const auto* q = std::get_if<kind::Quote>(&content)) return &q->source_id;
  if (const auto* c = std::get_if<kind::Chart>(&content)) return &c->source_id;
  return nullptr;
}

}  // namespace

std::string deck_plain_text(const Deck& deck) {
  // The pieces are views into the deck, valid because the deck does not change before they are
  // copied into the result.
  std::vector<std::string_view> pieces;
  auto offer = [&](std::string_view text) {
    std::string_view t = core::proc::trim_ws(text);
    if (!t.empty()) pieces.push_back(t);
  };
  offer(deck.title);
  offer(deck.theme.footer_text);
  for (const auto& slide : deck.slides) {
    // The name becomes a file name and a manifest entry of the export.
    offer(slide.name);
    offer(slide.notes);
    for (const auto& element : slide.elements) plain_pieces(element.content, offer);
  }
  std::size_t size = 0;
  // Each piece counts one extra byte for its line feed. For "ab" and "c" this reserves 5 bytes and
  // 4 are written, as the last piece needs no separator.
  for (auto p : pieces) size += p.size() + 1;
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += '\n';
    out += pieces[i];
  }
  return out;
}

std::vector<std::string> deck_source_ids(const Deck& deck) {
  std::vector<std::string> out;
  auto add = [&](const std::string& id) {
    // A linear search instead of a set keeps the order of first appearance: a, b, a gives a, b.
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  };
  for (const auto& slide : deck.slides) {
    if (slide.hidden) continue;
    for (const auto& element : slide.elements) {
      if (const auto* src = cited_source(element.content); src && *src) add(**src);
      if (const auto* b = std::get_if<kind::Bibliography>(&element.content))
        for (const auto& id : b->source_ids) add(id);
    }
  }
  return out;
}

// The views dangle once the deck is destroyed or its paths change, for example through
// strip_unknown_images. A path used by several figures appears once for each of them.
std::vector<std::string_view> deck_image_refs(const Deck& deck) {
  std::vector<std::string_view> out;
  if (deck.theme.logo_path) out.emplace_back(*deck.theme.logo_path);
  for (const auto& slide : deck.slides)
    for (const auto& element : slide.elements)
      if (const auto* f = std::get_if<kind::Figure>(&element.content); f && f->image_path)
        out.emplace_back(*f->image_path);
  return out;
}

std::vector<ReviewBlock> deck_review_blocks(const Deck& deck) {
  std::vector<ReviewBlock> out;
  std::uint32_t visible = 0;
  for (const auto& slide : deck.slides) {
    if (slide.hidden) continue;
    // Hidden slides take no number: with the second of three slides hidden, the third gets 2. A
    // visible slide without text still uses up its number.
    const std::uint32_t number = visible + 1;
    auto offer = [&](std::string_view element_id, std::string_view text, const std::optional<std::string>* source) {
      std::string_view t = core::proc::trim_ws(text);
      if (t.empty()) return;
      ReviewBlock block{slide.id, std::string(element_id), std::string(t), {}, number};
      if (source && *source) block.source_ids.push_back(**source);
      out.push_back(std::move(block));
    };
    for (const auto& element : slide.elements) {
      const std::string& eid = element.id;
      // Each bullet item and table cell becomes its own block, so several blocks can share an
      // element id. The final generic lambda yields nothing for bibliography, conflict-of-interest
      // and shape elements; a new kind would also land there without a compile error.
      std::visit(Overloaded{
                     [&](const kind::Title& c) { offer(eid, c.text, nullptr); },
                     [&](const kind::Text& c) { offer(eid, c.text, nullptr); },
                     [&](const kind::Bullets& c) {
                       for (const auto& item : c.items) offer(eid, item, nullptr);
                     },
                     [&](const kind::Figure& c) { offer(eid, c.caption, nullptr); },
                     [&](const kind::Table& c) {
                       for (const auto& row : c.rows)
                         for (const auto& cell : row) offer(eid, cell, nullptr);
                       offer(eid, c.caption, nullptr);
                     },
                     [&](const kind::Quote& c) { offer(eid, c.text, &c.source_id); },
                     [&](const kind::Chart& c) { offer(eid, c.title, &c.source_id); },
                     [&](const kind::Callout& c) { offer(eid, c.text, nullptr); },
                     [&](const auto&) {},
                 },
                 element.content);
    }
    offer(kNotesElementId, slide.notes, nullptr);
    ++visible;
  }
  return out;
}

namespace {

// The canonical text of a deck's content; `flush(out)` is offered the text written so far after
// each slide and may take it away (the hash does, so the text is never held whole).
template <class Flush>
void write_content_text(const Deck& deck, std::string& out, Flush&& flush) {
  namespace json = contracts::json;
  // Project, piece, revision and dates are left out, so a change to those alone keeps the
  // fingerprint. Any change to the order or form of what is written here changes the fingerprint
  // of every deck.
  out += '[';
  json::append_string(out, deck.id);
  out += ',';
  json::append_string(out, deck.title);
  out += ',';
  json::Codec<DeckKind>::write_text(out, deck.kind);
  out += ',';
  json::Codec<SlideFormat>::write_text(out, deck.format);
  out += ',';
  json::Codec<DeckTheme>::write_text(out, deck.theme);
  out += ',';
  // The slides as the list codec writes them: '[', the slides separated by ',', ']'.
  out += '[';
  for (std::size_t i = 0; i < deck.slides.size(); ++i) {
    if (i) out += ',';
    json::Codec<Slide>::write_text(out, deck.slides[i]);
    // The buffer may come back empty, so nothing after this point may rely on text written
    // earlier.
    flush(out);
  }
  out += ']';
  out += ']';
}

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string deck_content_text(const Deck& deck) {
  std::string out;
  out.reserve(4096);
  // The flush does nothing here, so the whole text stays in the buffer.
  write_content_text(deck, out, [](std::string&) {});
  return out;
}

contracts::Result<std::string> deck_content_hash(const Deck& deck) {
  // The text goes to the digest in pieces of about 64 KiB, through one buffer that stays in the
  // cache, instead of growing a copy of the whole deck first.
  constexpr std::size_t kPiece = 64 * 1024;
  std::unique_ptr<EVP_MD_CTX, DigestFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return contracts::fail(contracts::AppError::internal("no se pudo calcular la huella del diaporama"));
  }
  std::string out;
  // The size is tested only between slides, so a piece can exceed the limit: 60 KiB followed by a
  // 10 KiB slide goes out as 70 KiB. The doubled reserve leaves room for that without regrowth.
  out.reserve(2 * kPiece);
  write_content_text(deck, out, [&](std::string& text) {
    if (text.size() < kPiece) return;
    EVP_DigestUpdate(md.get(), text.data(), text.size());
    text.clear();
  });
  // Digests the tail; the closing brackets are written after the last flush, so there is always
  // some left.
  EVP_DigestUpdate(md.get(), out.data(), out.size());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    // The high half of the byte comes first: 0xA7 becomes "a7", and the 32 digest bytes become 64
    // digits.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

std::size_t strip_unknown_images(Deck& deck, const std::set<std::string, std::less<>>& known) {
  std::size_t removed = 0;
  if (deck.theme.logo_path && !known.contains(*deck.theme.logo_path)) {
    deck.theme.logo_path.reset();
    // The flag goes off with the path, so the theme does not ask for a logo it no longer has.
    deck.theme.show_logo = false;
    ++removed;
  }
  for (auto& slide : deck.slides)
    for (auto& element : slide.elements)
      if (auto* f = std::get_if<kind::Figure>(&element.content); f && f->image_path && !known.contains(*f->image_path)) {
        // Path and id are cleared together so neither points to a missing image. The figure keeps
        // its place, alt text and caption, and each cleared figure counts, even when two shared
        // one path.
        f->image_path.reset();
        f->image_id.reset();
        ++removed;
      }
  return removed;
}

}  // namespace slides::model
