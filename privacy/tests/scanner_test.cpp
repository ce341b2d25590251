/*
 * Pins down the local scanner with written-out results: masking, fingerprints, findings,
 * remembered decisions and redaction. Text goes through analyze, which gives Analyzed items, and
 * then through result, which counts the critical pending ones and builds the redacted text;
 * scan_text goes from text to result in one call. Decisions are remembered by fingerprint, so a
 * later scan of the same value comes back already resolved.
 */
#include <gtest/gtest.h>

#include <thread>

#include "privacy/scanner.hpp"

namespace scanner_test {

using namespace privacy::scanner;
using contracts::privacy::FindingResolution;
using contracts::privacy::PrivacySeverity;
using contracts::privacy::TextLocation;

namespace {

const std::string kSalt(64, 'a');

// Builds an item by hand, so redact can be tested without any detection. The range is in bytes and
// excludes its end; fingerprint and location stay at their defaults.
Analyzed item(std::size_t s, std::size_t e, PiiCategory c, PrivacySeverity sev,
              FindingResolution res = FindingResolution::Pending) {
  Analyzed a;
  a.finding.category = c;
  a.finding.severity = sev;
  a.finding.resolution = res;
  a.spans = {{s, e}};
  return a;
}

}  // namespace

TEST(Scanner, Masks) {
  // Each word is masked by its length in characters: up to three are hidden whole, "Juan" keeps
  // one, and "Martínez" keeps two at each end. Sixteen digits show eight dots instead of twelve,
  // so the dots are capped, and the seventh word is dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"de", "••"},
      {"Juan", "J•••"},
      {"Martínez", "Ma••••ez"},
      {"1234567890123456", "12••••••••56"},
      {"uno dos tres cuatro cinco seis siete", "••• ••• t••• c••••• c•••• s•••"},
      {"  Ana  ", "•••"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask(in), out) << in;
}

TEST(Scanner, FingerprintsIgnoreCaseAccentsAndPunctuationButNotCategory) {
  LocalScanner s(kSalt);
  EXPECT_EQ(s.fingerprint(PiiCategory::PersonName, "Martínez"), s.fingerprint(PiiCategory::PersonName, "MARTINEZ"));
  EXPECT_EQ(s.fingerprint(PiiCategory::Phone, "+34 612-345-678"), s.fingerprint(PiiCategory::Phone, "34612345678"));
  // The category is part of the hash, so a decision on a phone number does not carry over to the
  // same digits found as something else.
  EXPECT_NE(s.fingerprint(PiiCategory::Phone, "612345678"), s.fingerprint(PiiCategory::Other, "612345678"));
  EXPECT_NE(LocalScanner("b").fingerprint(PiiCategory::Phone, "612345678"),
            s.fingerprint(PiiCategory::Phone, "612345678"));
  // SHA-256 of "salt" 0 "Email" 0 "anagilhospitales": a fixed value, since fingerprints are stored.
  EXPECT_EQ(LocalScanner("salt").fingerprint(PiiCategory::Email, "ana.gil@hospital.es"),
            "0335a382d31e0294bc8cbe2cc3c05b273e68292b2845a6968cf32be17f0d05af");
}

TEST(Scanner, AnalyzeGivesFindingsWithCharacterPositions) {
  LocalScanner s(kSalt);
  // The ñ takes two bytes in UTF-8, so the identifier starts at character 6 but at byte 7. The
  // location counts characters, while spans count bytes.
  auto items = s.analyze("ai_request", "r1", "ñ DNI 12345678Z");
  ASSERT_EQ(items.size(), 1u);
  const auto& f = items[0].finding;
  EXPECT_EQ(std::get<TextLocation>(f.location), (TextLocation{6, 15}));
  EXPECT_EQ(f.rule, "ES_DNI");
  EXPECT_EQ(f.detector, "regex");
  EXPECT_EQ(f.excerpt_masked, "12•••••8Z");
  EXPECT_EQ(f.resolution, FindingResolution::Pending);
  EXPECT_FALSE(f.resolved_at);
  EXPECT_EQ(f.subject_type, "ai_request");
  EXPECT_EQ(f.id.size(), 36u);
  EXPECT_EQ(items[0].fingerprint.size(), 64u);
  EXPECT_EQ(items[0].spans, (std::vector<ByteRange>{{7, 16}}));
}

TEST(Scanner, DecisionMemory) {
  LocalScanner s(kSalt);
  const char* text = "DNI 12345678Z y NIE X1234567L";
  auto first = s.analyze("script", "a", text);
  ASSERT_EQ(first.size(), 2u);
  // A GLOBAL dismissal holds for every subject, whereas an accepted risk holds only for its own.
  // The third row would dismiss the second identifier in script b, where it must stay pending.
  s.load_memory({{first[0].fingerprint, "GLOBAL", "DISMISSED_FALSE_POSITIVE"},
                 {first[1].fingerprint, "script:a", "ACCEPTED_RISK"},
                 {first[1].fingerprint, "script:b", "DISMISSED_FALSE_POSITIVE"}});  // ignored

  auto in_a = s.result(text, s.analyze("script", "a", text));
  EXPECT_EQ(in_a.findings[0].resolution, FindingResolution::DismissedFalsePositive);
  EXPECT_TRUE(in_a.findings[0].resolved_at);
  EXPECT_EQ(in_a.findings[1].resolution, FindingResolution::AcceptedRisk);
  EXPECT_EQ(in_a.critical_pending, 0u);
  EXPECT_EQ(in_a.redacted_text, text);  // pre-resolved findings stay visible

  auto in_b = s.scan_text("script", "b", text);
  EXPECT_EQ(in_b.findings[0].resolution, FindingResolution::DismissedFalsePositive);
  EXPECT_EQ(in_b.findings[1].resolution, FindingResolution::Pending);
  EXPECT_EQ(in_b.critical_pending, 1u);
  EXPECT_EQ(in_b.redacted_text, "DNI 12345678Z y NIE [DNI/NIE]");

  // Forgetting under script:a also lifts the global dismissal of the first identifier, so both
  // count as pending again.
  s.forget("script:a", first[0].fingerprint);
  s.forget("script:a", first[1].fingerprint);
  EXPECT_EQ(s.scan_text("script", "a", text).critical_pending, 2u);
  s.remember_accepted("script:a", first[1].fingerprint);
  s.remember_dismissed(first[0].fingerprint);
  EXPECT_EQ(s.scan_text("script", "a", text).critical_pending, 0u);
}

TEST(Scanner, Redaction) {
  LocalScanner s(kSalt);
  using S = PrivacySeverity;
  // Up to 9 each character is its own offset, so range 2 to 5 covers "234".
  const std::string text = "0123456789ABCDEFGHIJ";
  struct Case {
    const char* name;
    std::vector<Analyzed> items;
    const char* redacted;
  };
  // A combination has several spans, and each is replaced on its own. It goes even at low
  // severity, unlike a lone low date.
  Analyzed combo = item(0, 0, PiiCategory::Combination, S::Low);
  combo.spans = {{0, 2}, {5, 7}};
  const Case cases[] = {
      {"low date stays", {item(2, 5, PiiCategory::AgeOrDate, S::Low)}, "0123456789ABCDEFGHIJ"},
      {"low combination goes", {combo}, "[DATO IDENTIFICATIVO]234[DATO IDENTIFICATIVO]789ABCDEFGHIJ"},
      {"same start, longer wins",
       {item(2, 4, PiiCategory::Phone, S::Medium), item(2, 8, PiiCategory::Email, S::Critical)},
       "01[CORREO]89ABCDEFGHIJ"},
      {"start inside a replaced range is skipped whole",
       {item(2, 6, PiiCategory::Phone, S::Medium), item(5, 12, PiiCategory::Email, S::Critical)},
       "01[TELÉFONO]6789ABCDEFGHIJ"},
      {"redacted and pending alike", {item(0, 1, PiiCategory::Other, S::Critical, FindingResolution::Redacted)},
       "[DATO PERSONAL]123456789ABCDEFGHIJ"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.redact(text, c.items), c.redacted) << c.name;
}

TEST(Scanner, ResultOfEmptyAndCleanTexts) {
  LocalScanner s(kSalt);
  // The patient count and the citation year are plain numbers that must not become findings.
  for (const char* t : {"", "El ensayo incluyó 300 pacientes (Smith et al., 2019)."}) {
    auto r = s.scan_text("script", "x", t);
    EXPECT_TRUE(r.findings.empty()) << t;
    EXPECT_EQ(r.critical_pending, 0u);
    EXPECT_EQ(r.redacted_text, t);
    EXPECT_EQ(r.disclaimer, contracts::privacy::kScanDisclaimer);
  }
}

TEST(Scanner, CombinationExcerpt) {
  LocalScanner s(kSalt);
  auto items = s.analyze("script", "x", "La paciente de 30 años trabaja como enfermera.");
  // Other findings may come with the combination, so the loop looks for it, and this flag fails
  // the test if there is none.
  bool seen = false;
  for (const auto& a : items) {
    if (a.finding.category != PiiCategory::Combination) continue;
    seen = true;
    EXPECT_EQ(a.finding.excerpt_masked, "2 datos combinados: •• •• a••• · tr•••ja c••• en•••••ra");
    EXPECT_EQ(a.spans.size(), 2u);
  }
  EXPECT_TRUE(seen);
}

TEST(Scanner, ConcurrentScansShareOneScanner) {
  LocalScanner s(kSalt);
  const std::string text = "Paciente Juan García, DNI 12345678Z, Tel. 612 345 678, ingresó el 03/04/2023.";
  auto expected = s.scan_text("s", "1", text).redacted_text;
  std::vector<std::thread> threads;
  // Sized before the threads start. Each thread writes only its own slot, and the slots are read
  // after the joins, so they need no lock.
  std::vector<std::string> got(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) {
        // One thread writes to the memory while the others scan. "x" equals no 64-character
        // fingerprint, so the expected text does not change.
        if (i == 0) s.remember_dismissed("x");
        got[i] = s.scan_text("s", "1", text).redacted_text;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, expected);
}

}  // namespace scanner_test
