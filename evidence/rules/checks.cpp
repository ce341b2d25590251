/*
 * Text checks that the claim rules build on, plus the hash that tells whether a confirmed claim
 * has changed. Quote and ratio searches first repair the text to valid UTF-8 and then run patterns
 * kept in static cells; literal comparison normalises both sides the same way before a plain
 * substring search. `fingerprint` reduces the claim's wording, kind and links to one digest, using
 * source versions from the context. `finding` builds the records that `confirmable` later reads to
 * decide whether something still stands in the way. Nothing is kept between calls except the
 * compiled patterns.
 */
#include "evidence/rules/checks.hpp"

#include <openssl/evp.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>

#include "contracts/ids.hpp"
#include "privacy/pattern.hpp"

namespace evidence::rules {
namespace {

namespace det = privacy::detector;
using contracts::evidence::ClaimKind;
using contracts::evidence::EvidenceRelation;
using contracts::evidence::FindingSeverity;
using contracts::evidence::SpanLocation;

// These names are hashed by `fingerprint`. Changing a spelling would change the digest of claims
// of that kind, and confirmed ones would be flagged for another review.
std::string_view kind_name(ClaimKind k) {
  switch (k) {
    case ClaimKind::Factual: return "Factual";
    case ClaimKind::Interpretation: return "Interpretation";
    case ClaimKind::Opinion: return "Opinion";
    case ClaimKind::Recommendation: return "Recommendation";
  }
  return "Factual";
}

// Hashed as part of each link entry, so these spellings are as fixed as the kind names.
std::string_view relation_name(EvidenceRelation r) {
  switch (r) {
    case EvidenceRelation::Supports: return "Supports";
    case EvidenceRelation::PartiallySupports: return "PartiallySupports";
    case EvidenceRelation::Contradicts: return "Contradicts";
    case EvidenceRelation::Context: return "Context";
  }
  return "Supports";
}

// The patterns run on valid UTF-8 only; stray bytes become "?" so offsets stay put.
std::string valid(std::string_view text) {
  return det::valid_utf8(text) ? std::string(text) : det::repair_utf8_bytes(text);
}

// Brings composed and decomposed accents to one form, so "é" as one code point equals "e" plus a
// combining accent. If ICU reports an error the text comes back as it was.
std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString out = n->normalize(in, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string s;
  out.toUTF8String(s);
  return s;
}

// Counts the steps from white space into text, so leading, trailing and repeated blanks add
// nothing.
std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const bool ws = det::is_white_space(det::next_cp(text, i));
    if (!ws && !in_word) ++words;
    in_word = !ws;
  }
  return words;
}

bool is_alnum(char32_t cp) { return det::is_alphabetic(cp) || det::is_numeric(cp); }

// `ci` or `ic` as a whole word after optional blanks, one optional "%" and blanks again.
bool level_word_after(std::string_view after) {
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < after.size()) {
      std::size_t j = i;
      const char32_t cp = det::next_cp(after, j);
      // Typeset text may put a no-break, narrow no-break or thin space around the percent sign, so
      // those count as blanks beside the plain space.
      if (cp != U' ' && cp != U'\u00A0' && cp != U'\u202F' && cp != U'\u2009') break;
      i = j;
    }
  };
  skip_blanks();
  if (i < after.size() && after[i] == '%') {
    ++i;
    skip_blanks();
  }
  const std::string_view rest = after.substr(i);
  if (!(rest.starts_with("ci") || rest.starts_with("ic"))) return false;
  std::size_t j = i + 2;
  // The character after the two letters decides: "% ci 1,2" passes, while "% cinco" fails because
  // "n" carries the word on. The caller must pass lower-case text.
  return j >= after.size() || !is_alnum(det::next_cp(after, j));
}

}  // namespace

std::string SourceText::all() const {
  std::string out = title;
  if (abstract_text) out.append("\n").append(*abstract_text);
  if (full_text) out.append("\n").append(*full_text);
  return out;
}

std::string fingerprint(const contracts::evidence::Claim& claim, const EvalContext& ctx) {
  std::vector<std::string> entries;
  entries.reserve(claim.links.size());
  for (const auto& link : claim.links) {
    const auto it = ctx.sources.find(link.source_id);
    // The version is part of the entry, so a new version of a linked source alters the digest even
    // when the sentence stays the same.
    const std::uint32_t version = it == ctx.sources.end() ? 0 : it->second.record.version;
    std::string e = link.source_id;
    // Source s1 at version 3 with span p9 gives "s1@3:Supports:p9"; without a span the entry ends
    // in the colon.
    e.append("@").append(std::to_string(version)).append(":").append(relation_name(link.relation)).append(":");
    if (link.evidence_span_id) e.append(*link.evidence_span_id);
    entries.push_back(std::move(e));
  }
  // Sorting makes the digest independent of the order in which the links were added.
  std::sort(entries.begin(), entries.end());

  // Differences in letter case or in runs of white space do not count as a change of the sentence.
  const std::string sentence = evidence::text::squash_ws(det::lower(evidence::text::fold(claim.text)));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  auto feed = [&](std::string_view s) { EVP_DigestUpdate(md.get(), s.data(), s.size()); };
  feed(sentence);
  feed("|");
  feed(kind_name(claim.kind));
  feed("|");
  // The separator goes between entries and not after the last. A claim without links hashes just
  // the sentence, a bar, the kind and a bar.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) feed(";");
    feed(entries[i]);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest.data(), &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

std::vector<std::string> literal_quotes(std::string_view text) {
  static evidence::text::PatternCell cell;
  const auto& pattern = rx(cell, "«([^»]{12,})»|“([^”]{12,})”|\"([^\"]{12,})\"");
  const std::string subject = valid(text);
  std::vector<std::string> out;
  pattern.for_each(subject, [&](const det::Match& m) {
    // Each alternative of the pattern has its own group, so one match fills one of the three and
    // the loop stops there.
    for (int g = 1; g <= 3; ++g) {
      if (!m.has(g)) continue;
      const std::string_view excerpt = m.group(subject, g);
      // The pattern only ensures the length. «hemoglobina glicosilada» is long enough but has two
      // words, so it is taken for a quoted term and dropped.
      if (word_count(excerpt) >= 4) out.emplace_back(excerpt);
      break;
    }
  });
  return out;
}

bool contains_literal(std::string_view text, std::string_view excerpt) {
  const std::string needle = evidence::text::squash_ws(det::lower(nfc(excerpt)));
  // `find` reports an empty needle at position 0, so without this test a blank excerpt would count
  // as present.
  if (needle.empty()) return false;
  const std::string hay = evidence::text::squash_ws(det::lower(nfc(text)));
  return hay.find(needle) != std::string::npos;
}

std::optional<SpanLocation> locate_quote(const SourceText& text, std::string_view excerpt) {
  if (text.abstract_text && contains_literal(*text.abstract_text, excerpt)) return SpanLocation::Abstract;
  if (text.full_text && contains_literal(*text.full_text, excerpt)) return SpanLocation::FullText;
  if (contains_literal(text.title, excerpt)) return SpanLocation::Title;
  return std::nullopt;
}

std::vector<double> ratios(std::string_view text, bool dot_decimal) {
  // The names match in any case; the abbreviations only in capitals, so that the English "or"
  // and "hr" and the absolute "ARR" never read as ratios.
  static evidence::text::PatternCell cell;
  // At most 30 non-digits may lie between name and value, and the value needs a decimal part. "OR
  // 1,8" matches; in "OR (IC 95 %" the 95 has no decimals and the gap cannot pass over its digits,
  // so it is not read as the ratio.
  const auto& pattern = rx(cell,
                           "(?i)(odds ratio|hazard ratio|rate ratio|risk ratio|relative risk|riesgo relativo|"
                           "raz[oó]n de (?:tasas|riesgos|probabilidades|momios)|"
                           "(?-i:\\ba?RR\\b|\\ba?HR\\b|\\ba?OR\\b|\\bIRR\\b))[^0-9]{0,30}(\\d+[.,]\\d+)");
  const std::string subject = valid(text);
  std::vector<double> out;
  pattern.for_each(subject, [&](const det::Match& m) {
    const auto nums = evidence::text::numbers(m.group(subject, 2), dot_decimal);
    if (nums.empty()) return;
    const double v = nums.front().value;
    // Both ends are excluded, so 0,0 and 12,5 are dropped.
    if (v > 0 && v < 10) out.push_back(v);
  });
  return out;
}

bool is_confidence_level(std::string_view text, const evidence::text::Num& num) {
  if (num.value != 99 && num.value != 90 && num.value != 95) return false;
  // The offsets of `num` are bytes into this same `text`; a number taken from another string could
  // point past its end.
  if (num.start > text.size() || num.end > text.size()) return false;
  std::size_t from = num.start;
  // Steps back up to 24 whole characters, so the cut never falls inside a multi-byte one. In "IC
  // 95 %" the part before the number is "ic " and that settles it; "95 % CI" is settled by the
  // look ahead.
  for (int n = 0; n < 24 && from > 0; ++n) from = det::prev_boundary(text, from);
  const std::string before = det::lower(text.substr(from, num.start - from));
  if (before.find("ic ") != std::string::npos || before.find("ic\u00A0") != std::string::npos ||
      before.find("confianza") != std::string::npos || before.find("ci ") != std::string::npos)
    return true;
  // Eight characters after the number, plus one to see where a word there ends.
  std::size_t to = num.end;
  for (int n = 0; n < 9 && to < text.size(); ++n) det::next_cp(text, to);
  return level_word_after(det::lower(text.substr(num.end, to - num.end)));
}

contracts::evidence::ReviewFinding finding(std::string rule, FindingSeverity severity,
                                           const contracts::evidence::Claim& claim,
                                           std::optional<std::string> source_id, std::string message,
                                           std::optional<std::string> suggestion) {
  contracts::evidence::ReviewFinding f;
  // The id is new on each evaluation; `carry_resolutions` in the engine may put back the id of an
  // earlier, resolved finding.
  f.id = contracts::ids::new_id();
  f.rule = std::move(rule);
  f.severity = severity;
  f.message = std::move(message);
  f.claim_id = claim.id;
  f.source_id = std::move(source_id);
  // The sentence is copied as it reads now, which lets a later run see whether the wording has
  // changed since.
  f.sentence = claim.text;
  f.suggestion = std::move(suggestion);
  f.detector = "rules";
  f.resolved = false;
  return f;
}

Confirmability confirmable(const std::vector<contracts::evidence::ReviewFinding>& findings) {
  Confirmability out;
  for (const auto& f : findings) {
    if (f.resolved || f.severity == FindingSeverity::Info || f.rule == "DEPENDENCY_CHANGED") continue;
    // `confirmable` is still true at the first pending finding, so it also tells when no separator
    // is due.
    if (!out.confirmable) out.refusal.append(" · ");
    out.refusal.append(f.message);
    out.confirmable = false;
  }
  return out;
}

// A cell keeps the first expression compiled into it, so each pattern needs a cell of its own.
const privacy::detector::Pattern& rx(evidence::text::PatternCell& cell, std::string_view pattern) {
  return evidence::text::re(cell, pattern);
}

}  // namespace evidence::rules
