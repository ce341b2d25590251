// Texts built to make the patterns backtrack or rescan: every one of them must come back.
#include <gtest/gtest.h>

#include <string>

#include "privacy/detector.hpp"

namespace pathological_test {

using namespace privacy::detector;

namespace {

constexpr std::size_t kLimit = 4 * 1024 * 1024;

std::string repeat(std::string_view unit, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() + unit.size() <= bytes) s.append(unit);
  return s;
}

}  // namespace

TEST(DetectorPathological, LargeAdversarialTextsFinish) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"local part without end", repeat("a.", kLimit - 8) + "@x.com"},
      {"label and endless blanks", "NHC" + std::string(kLimit - 8, ' ') + "x"},
      {"health-card label and blanks", "tarjeta sanitaria" + std::string(kLimit / 2, ' ') + "1"},
      {"street words", repeat("calle ", kLimit)},
      {"digit groups", repeat("1 ", kLimit)},
      {"names", repeat("Juan García ", kLimit)},
      {"one long word", "A" + std::string(kLimit - 2, 'a')},
      {"age lead-ins", repeat("paciente de 45 años, ", kLimit)},
      {"no sentence end", repeat("Varón vecino de Madrid de 45 años ", kLimit)},
  };
  for (const auto& c : cases) {
    auto r = detect_report(c.text);
    SCOPED_TRACE(c.name);
    for (const auto& d : r.detections) {
      ASSERT_LT(d.start, d.end);
      ASSERT_LE(d.end, c.text.size());
    }
  }
}

TEST(DetectorPathological, MatchLimitSkipsOneStartAndGoesOn) {
  // The label with a run of blanks is far beyond what a single attempt may spend; the number
  // after it is still found.
  std::string text = "NHC" + std::string(200000, ' ') + ". Contacto: ana@correo.es";
  auto r = detect_report(text);
  bool email = false;
  for (const auto& d : r.detections) email |= d.rule == "EMAIL";
  EXPECT_TRUE(email);
}

TEST(DetectorPathological, InvalidUtf8KeepsOffsets) {
  std::string text = "\xFF\xFE DNI 12345678Z";
  auto r = detect_report(text);
  EXPECT_TRUE(r.invalid_utf8);
  ASSERT_EQ(r.detections.size(), 1u);
  EXPECT_EQ(text.substr(r.detections[0].start, r.detections[0].end - r.detections[0].start), "12345678Z");
}

}  // namespace pathological_test
