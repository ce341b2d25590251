/*
 * Turns detections in a text into findings with a salted fingerprint, a masked excerpt and the
 * user's earlier decision, and builds the redacted text. analyze runs the detector and passes each
 * detection to to_analyzed; redact then replaces the byte spans kept in those results, so it must
 * get the same input as analyze, as scan_text ensures. The accepted and dismissed sets can change
 * between scans, each under its own mutex, shared for lookups and exclusive for changes.
 */
#include "privacy/scanner.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>

#include <openssl/evp.h>
#include <spdlog/spdlog.h>

#include "contracts/ids.hpp"
#include "privacy/pattern.hpp"

namespace privacy::scanner {

using contracts::privacy::FindingResolution;
using contracts::privacy::PrivacySeverity;
using contracts::privacy::TextLocation;

namespace {

// Indexed by the value of PiiCategory, so the order must follow the enum. A category added without
// its marker still compiles and would be redacted to an empty string.
constexpr std::array<std::string_view, contracts::privacy::kPiiCategoryCount> kMarkers{
    "[DNI/NIE]",         "[TELÉFONO]",          "[CORREO]",           "[DIRECCIÓN]",
    "[NOMBRE]",          "[FECHA O EDAD]",      "[Nº DE HISTORIA]",   "[ID HOSPITALARIO]",
    "[TARJETA SANITARIA]", "[DATO IDENTIFICATIVO]", "[DATO PERSONAL]"};

constexpr std::string_view kBullet = "\xE2\x80\xA2";  // U+2022

std::string accepted_key(std::string_view scope, std::string_view fingerprint) {
  std::string k(scope);
  // The zero byte keeps the parts apart: without it scope "a" with "bc" and scope "ab" with "c"
  // would give the same key.
  k.push_back('\0');
  k.append(fingerprint);
  return k;
}

// The text the scanner works on: the input itself, or a copy whose invalid bytes read "?".
std::string_view usable(std::string_view text, std::string& holder) {
  if (detector::valid_utf8(text)) return text;
  // The copy lives in the caller's `holder`, which must outlive the view. Repair keeps the length,
  // so byte offsets found in the copy fit the input as well.
  holder = detector::repair_utf8_bytes(text);
  return holder;
}

}  // namespace

// Shows at most six words, each cut by its length in characters: "Ana García" gives "••• G•••••"
// and "612345678" gives "61•••••78". The middle run stops at 8 bullets, so words of 12 characters
// or more look equally long.
std::string mask(std::string_view text) {
  std::vector<std::vector<std::string_view>> words;  // each word as its characters
  std::vector<std::string_view> current;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t b = i;
    char32_t cp = detector::next_cp(text, i);
    if (detector::is_white_space(cp)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
      if (words.size() == 6) break;
      continue;
    }
    current.push_back(text.substr(b, i - b));
  }
  if (!current.empty() && words.size() < 6) words.push_back(std::move(current));

  std::string out;
  for (std::size_t w = 0; w < words.size(); ++w) {
    const auto& chars = words[w];
    std::size_t n = chars.size();
    if (w) out.push_back(' ');
    if (n <= 3) {
      for (std::size_t k = 0; k < n; ++k) out += kBullet;
    } else if (n <= 6) {
      out += chars[0];
      for (std::size_t k = 1; k < n; ++k) out += kBullet;
    } else {
      out += chars[0];
      out += chars[1];
      for (std::size_t k = 0; k < std::min<std::size_t>(n - 4, 8); ++k) out += kBullet;
      out += chars[n - 2];
      out += chars[n - 1];
    }
  }
  return out;
}

std::string_view marker(PiiCategory category) noexcept { return kMarkers[static_cast<std::size_t>(category)]; }

std::string scope_of(std::string_view subject_type, std::string_view subject_id) {
  std::string s(subject_type);
  s.push_back(':');
  s.append(subject_id);
  return s;
}

LocalScanner::LocalScanner(std::string salt) : salt_(std::move(salt)) {}

// Hashes salt, category and normalised text, with zero bytes between them. Remembered decisions
// are looked up by this exact value, so a change to the salt, the folding, the category names or
// the layout would detach them.
std::string LocalScanner::fingerprint(PiiCategory category, std::string_view matched) const {
  std::string folded = detector::fold(matched);
  std::string key;
  key.reserve(folded.size());
  for (std::size_t i = 0; i < folded.size();) {
    std::size_t b = i;
    char32_t cp = detector::next_cp(folded, i);
    // Spacing and punctuation drop out: folded text "612 345 678" and "612-345-678" both leave the
    // key 612345678.
    if (detector::is_alphabetic(cp) || detector::is_numeric(cp)) key.append(folded, b, i - b);
  }
  std::string input = salt_;
  input.push_back('\0');
  input.append(contracts::privacy::debug_name(category));
  input.push_back('\0');
  input.append(key);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

// Adds to the sets without clearing them. An acceptance counts in its own scope, a dismissal only
// when stored under kGlobalScope; rows with another resolution are ignored.
void LocalScanner::load_memory(std::vector<MemoryRow> rows) {
  for (auto& r : rows) {
    if (r.resolution == "ACCEPTED_RISK") {
      remember_accepted(r.scope, r.fingerprint);
    } else if (r.resolution == "DISMISSED_FALSE_POSITIVE" && r.scope == kGlobalScope) {
      remember_dismissed(r.fingerprint);
    }
  }
}

void LocalScanner::remember_accepted(std::string_view scope, std::string_view fingerprint) {
  std::unique_lock lock(accepted_mutex_);
  accepted_.insert(accepted_key(scope, fingerprint));
}

void LocalScanner::remember_dismissed(std::string_view fingerprint) {
  std::unique_lock lock(dismissed_mutex_);
  dismissed_.insert(std::string(fingerprint));
}

void LocalScanner::forget(std::string_view scope, std::string_view fingerprint) {
  {
    // Lifts the dismissal whatever the scope, since dismissals are kept by fingerprint alone. The
    // block releases this mutex before the other is taken, so the two are not held together and
    // their order cannot cause a deadlock.
    std::unique_lock lock(dismissed_mutex_);
    dismissed_.erase(std::string(fingerprint));
  }
  std::unique_lock lock(accepted_mutex_);
  accepted_.erase(accepted_key(scope, fingerprint));
}

Analyzed LocalScanner::to_analyzed(std::string_view subject_type, std::string_view subject_id, std::string_view text,
                                   const Detection& d, FindingLocation location) const {
  std::string_view matched = text.substr(d.start, d.end - d.start);
  Analyzed a;
  a.fingerprint = fingerprint(d.category, matched);

  FindingResolution resolution = FindingResolution::Pending;
  {
    std::shared_lock lock(dismissed_mutex_);
    if (dismissed_.count(a.fingerprint)) resolution = FindingResolution::DismissedFalsePositive;
  }
  // A dismissal wins: accepted risks are consulted only if the value was not dismissed.
  if (resolution == FindingResolution::Pending) {
    std::shared_lock lock(accepted_mutex_);
    if (accepted_.count(accepted_key(scope_of(subject_type, subject_id), a.fingerprint)))
      resolution = FindingResolution::AcceptedRisk;
  }

  std::string excerpt;
  // A combination lists its parts, each masked on its own, as in "2 datos combinados: ••• ·
  // 61•••••78".
  if (d.category == PiiCategory::Combination) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d.parts.size());
    (void)ec;
    excerpt.assign(buf, end);
    excerpt += " datos combinados: ";
    for (std::size_t i = 0; i < d.parts.size(); ++i) {
      if (i) excerpt += " \xC2\xB7 ";
      const auto& p = d.parts[i];
      excerpt += mask(text.substr(p.first, p.second - p.first));
    }
  } else {
    excerpt = mask(matched);
  }

  std::string now = contracts::ids::now_ts();
  auto& f = a.finding;
  f.id = contracts::ids::new_id();
  f.subject_type = std::string(subject_type);
  f.subject_id = std::string(subject_id);
  f.category = d.category;
  f.severity = d.severity;
  f.location = std::move(location);
  f.excerpt_masked = std::move(excerpt);
  f.detector = std::string(d.detector);
  f.rule = std::string(d.rule);
  f.confidence = d.confidence;
  f.resolution = resolution;
  // A decision taken from memory is dated with this scan. The copy must be made before `now` is
  // moved into created_at.
  if (resolution != FindingResolution::Pending) f.resolved_at = now;
  f.created_at = std::move(now);
  a.spans = d.parts.empty() ? std::vector<ByteRange>{{d.start, d.end}} : d.parts;
  return a;
}

std::vector<Analyzed> LocalScanner::analyze(std::string_view subject_type, std::string_view subject_id,
                                            std::string_view input) const {
  std::string holder;
  std::string_view text = usable(input, holder);
  auto report = detector::detect_report(text);
  // Reaching a limit does not discard the scan: what was found is still returned. The log names
  // the subject and the count, not the text.
  if (report.limit_hits > 0) {
    spdlog::warn("análisis de datos personales incompleto: {} búsquedas alcanzaron el límite ({}:{})",
                 report.limit_hits, subject_type, subject_id);
  }
  std::vector<Analyzed> items;
  if (report.detections.empty()) return items;

  // Maps byte offsets to character positions, with one extra entry because d.end may equal the
  // text size. For "Año 5" the table is 0, 1, 1, 2, 3, 4, 5, so bytes 5 to 6 become characters 4
  // to 5.
  std::vector<std::uint32_t> chars(text.size() + 1);
  std::uint32_t index = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && !detector::is_continuation(static_cast<unsigned char>(text[i]))) ++index;
    chars[i] = index;
  }
  chars[text.size()] = text.empty() ? 0 : index + 1;

  items.reserve(report.detections.size());
  for (const auto& d : report.detections) {
    TextLocation loc{chars[d.start], chars[d.end]};
    items.push_back(to_analyzed(subject_type, subject_id, text, d, loc));
  }
  return items;
}

std::string LocalScanner::redact(std::string_view input, const std::vector<Analyzed>& items) const {
  std::string holder;
  std::string_view text = usable(input, holder);
  struct Triple {
    std::size_t start, end;
    std::string_view marker;
  };
  std::vector<Triple> triples;
  for (const auto& it : items) {
    const auto& f = it.finding;
    if (f.resolution == FindingResolution::DismissedFalsePositive || f.resolution == FindingResolution::AcceptedRisk)
      continue;
    // Low-severity values stay readable, like the dismissed and accepted ones above, unless they
    // form a combination.
    if (f.severity == PrivacySeverity::Low && f.category != PiiCategory::Combination) continue;
    for (const auto& s : it.spans) triples.push_back({s.first, s.second, marker(f.category)});
  }
  // For equal starts the longer range comes first: of [0,10) and [0,4) the first moves the cursor
  // to 10 and the second is dropped. The other way round, bytes 4 to 10 would stay readable.
  std::stable_sort(triples.begin(), triples.end(), [](const Triple& a, const Triple& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end > b.end;
  });
  std::string out;
  out.reserve(text.size());
  std::size_t cursor = 0;
  for (const auto& t : triples) {
    if (t.start < cursor || t.end > text.size() || t.start > t.end) continue;
    out.append(text, cursor, t.start - cursor);
    out.append(t.marker);
    cursor = t.end;
  }
  out.append(text, cursor, std::string_view::npos);
  return out;
}

// Keeps each finding, including those redact leaves readable, so the list can be longer than the
// number of markers in the text.
PrivacyScanResult LocalScanner::result(std::string_view text, const std::vector<Analyzed>& items) const {
  std::vector<PrivacyFinding> findings;
  findings.reserve(items.size());
  for (const auto& it : items) findings.push_back(it.finding);
  return contracts::privacy::make_scan_result(std::move(findings), redact(text, items));
}

PrivacyScanResult LocalScanner::scan_text(std::string_view subject_type, std::string_view subject_id,
                                          std::string_view text) {
  return result(text, analyze(subject_type, subject_id, text));
}

}  // namespace privacy::scanner
