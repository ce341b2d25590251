// Identifier normalisers, folding, tokens, similarity, concordance, figures and sentences.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "evidence/text.hpp"

namespace text_test {

namespace t = evidence::text;
using Kind = t::Identifier::Kind;

namespace {

// No value in expected means that the normaliser has to refuse the input. The DOI, PMID and ORCID
// tests share this shape.
struct NormCase {
  std::string input;
  std::optional<std::string> expected;
};

}  // namespace

TEST(EvidenceText, FoldAndSquash) {
  EXPECT_EQ(t::fold("Ñandú Éxito"), "nandu exito");
  // The dot above of "İ" is a mark of its decomposition; "I" lower-cases to "i" in every locale.
  EXPECT_EQ(t::fold("İSTANBUL"), "istanbul");
  EXPECT_EQ(t::squash_ws("  a\tb\u00A0c  "), "a b c");
  // These blanks take two or three bytes in UTF-8, so they go through the ICU branch and not the
  // inline ASCII test.
  EXPECT_EQ(t::squash_ws("x\u2009y\u202Fz\u0085w"), "x y z w");
  EXPECT_EQ(t::squash_ws(" \t "), "");
  // VT and FF are white space, the information separators and invalid bytes are kept.
  EXPECT_EQ(t::squash_ws("a\x0b\x0c" "b\x1c" "c \xff\xc3 d\u3000"), "a b\x1c" "c \xff\xc3 d");
  // Replacements never rescan what they wrote, and an empty needle changes nothing.
  EXPECT_EQ(t::replace_all("aaa", "aa", "a"), "aa");
  EXPECT_EQ(t::replace_all("&amp;lt;", "&amp;", "&"), "&lt;");
  EXPECT_EQ(t::replace_all("abc", "", "x"), "abc");
}

TEST(EvidenceText, TitleTokensAndSimilarity) {
  // The words of and a and the number 19 are under three bytes and fall out; the hyphen splits
  // COVID-19, leaving covid.
  EXPECT_EQ(t::title_tokens("Efficacy of COVID-19 vaccines: a meta-analysis"),
            (std::set<std::string>{"analysis", "covid", "efficacy", "meta", "vaccines"}));
  EXPECT_TRUE(t::title_tokens("").empty());
  // D is too short to count, which leaves three shared words out of four in the union: 3 / 4.
  EXPECT_FLOAT_EQ(t::title_similarity("Vitamin D and mortality", "Vitamin D supplementation and mortality"), 0.75F);
  EXPECT_FLOAT_EQ(t::title_similarity("COVID-19 vaccine", "covid 19 vaccine"), 1.0F);
  // Equal titles still score 0 when no word is long enough to become a token.
  EXPECT_FLOAT_EQ(t::title_similarity("a b", "a b"), 0.0F);
  EXPECT_FLOAT_EQ(t::title_similarity("Cardiología 2020", "cardiologia 2020"), 1.0F) << "digits stay in tokens";
}

TEST(EvidenceText, ContentTerms) {
  // Los, con and el are too short, pacientes and estudio are stop words, and 2020 has no letters.
  // The rest keep their order in the text.
  EXPECT_EQ(t::content_terms("Los pacientes con insuficiencia cardíaca mejoran; el estudio 2020 mostró"),
            (std::vector<std::string>{"insuficiencia", "cardiaca", "mejoran", "mostro"}));
  // Repeats are kept here; concordance removes them. The digit splits the last word into abc,
  // which is too short, and defgh.
  EXPECT_EQ(t::content_terms("dolor dolor abc4defgh"), (std::vector<std::string>{"dolor", "dolor", "defgh"}));
}

TEST(EvidenceText, CognateKeys) {
  // Spanish and English spellings have to meet in one key. The word quick passes through cick and
  // cicc before the double c shrinks to cic, and esa keeps its e because the s is not followed by
  // p, t or c.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"hipertension", "ipert"}, {"hypertension", "ipert"}, {"estudio", "studi"},     {"study", "studi"},
      {"terapia", "terap"},      {"therapy", "terap"},      {"farmacologia", "farma"}, {"pharmacology", "farma"},
      {"especial", "speci"},     {"special", "speci"},      {"quick", "cic"},         {"esa", "esa"},
      {"esomeprazol", "esome"},  {"ñu", "ñu"},
  };
  for (const auto& [word, key] : cases) EXPECT_EQ(t::cognate_key(word), key) << word;
}

TEST(EvidenceText, Concordance) {
  // vacunacion, mortalidad and ninos match through the table; reduce has the key reduc, which
  // reduced shares.
  EXPECT_EQ(t::concordance("La vacunación reduce la mortalidad en niños",
                           "Measles vaccination reduced child mortality in rural areas"),
            std::make_pair(std::size_t{4}, std::size_t{4}));
  // hipertension matches by key and ictus through stroke, but aumenta finds nothing. riesgo is a
  // stop word, so it isn't among the three.
  EXPECT_EQ(t::concordance("La hipertensión aumenta el riesgo de ictus", "Hypertension increases the risk of stroke"),
            std::make_pair(std::size_t{2}, std::size_t{3}));
  EXPECT_EQ(t::concordance("El 30 % de los pacientes", "anything"), std::make_pair(std::size_t{0}, std::size_t{0}));
  EXPECT_EQ(t::concordance("", ""), std::make_pair(std::size_t{0}, std::size_t{0}));
  // A row that applies without a hit does not stop the search: "vacunacion" begins with "vacuna"
  // (no "vaccin" here) and is still found as a plain substring.
  EXPECT_EQ(t::concordance("vacunacion masiva", "la vacunacion masiva"), std::make_pair(std::size_t{2}, std::size_t{2}));
  // Repeated claim terms count once.
  EXPECT_EQ(t::concordance("dolor dolor", "pain"), std::make_pair(std::size_t{1}, std::size_t{1}));
}

TEST(EvidenceText, NormalizeDoi) {
  // The part after 10. needs four to nine digits, so 123 and the ten of 1234567890 fail.
  // Punctuation comes off at the end only, which is why the opening parenthesis refuses the whole
  // text.
  const std::vector<NormCase> cases = {
      {"doi: 10.1000/XYZ123.", "10.1000/xyz123"},
      {"10.1234/abc);", "10.1234/abc"},
      {"https://doi.org/10.1000/ABC.def", "10.1000/abc.def"},
      {"http://dx.doi.org/10.1000/a", "10.1000/a"},
      {"doi.org/10.1000/a'\"]", "10.1000/a"},
      {"https://doi.org/doi:10.1000/a", std::nullopt},  // only the first prefix comes off
      {"(10.1000/abc)", std::nullopt},
      {"10.123/abc", std::nullopt},
      {"10.1234567890/abc", std::nullopt},
      {"10.1000/ab c", std::nullopt},
      {"10.1000/", std::nullopt},
      {"", std::nullopt},
      {"10.1000/\xff", "10.1000/\xef\xbf\xbd"},  // a bad byte reads as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(t::normalize_doi(c.input), c.expected) << c.input;
}

TEST(EvidenceText, NormalizePmid) {
  // Leading zeros go, but the limit of nine digits applies before that. The page address is
  // accepted with https alone, and a number made of zeros is refused.
  const std::vector<NormCase> cases = {
      {"PMID: 12345678", "12345678"},
      {"pmid12345678", "12345678"},
      {"https://pubmed.ncbi.nlm.nih.gov/12345678/", "12345678"},
      {"http://pubmed.ncbi.nlm.nih.gov/12345678/", std::nullopt},
      {"0012345", "12345"},
      {"0", std::nullopt},
      {"00", std::nullopt},
      {"1234567890", std::nullopt},
      {"123456789", "123456789"},
      {"12a45", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(t::normalize_pmid(c.input), c.expected) << c.input;
}

TEST(EvidenceText, NormalizeOrcid) {
  // The last character is a checksum over the other fifteen: 2222-3333-4444-555 gives 3, so the
  // same digits ending in 4 are refused, and 1111-2222-3333-444 gives 10, written X. Hyphens are
  // optional, but blanks are not accepted in their place.
  const std::vector<NormCase> cases = {
      {"2222-3333-4444-5553", "2222-3333-4444-5553"},
      {"2222333344445553", "2222-3333-4444-5553"},
      {" https://orcid.org/2222-3333-4444-5553 ", "2222-3333-4444-5553"},
      {"https://orcid.org/https://orcid.org/2222-3333-4444-5553", "2222-3333-4444-5553"},
      {"https://orcid.org/http://orcid.org/2222-3333-4444-5553", "2222-3333-4444-5553"},
      {"1111-2222-3333-444x", "1111-2222-3333-444X"},
      {"0000-0002-1825-0097", "0000-0002-1825-0097"},
      {"2222-3333-4444-5554", std::nullopt},
      {"2222 3333 4444 5553", std::nullopt},
      {"HTTPS://ORCID.ORG/2222-3333-4444-5553", std::nullopt},
      {"a222-3333-4444-5553", std::nullopt},
      {"2222-3333-4444-555", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(t::normalize_orcid(c.input), c.expected) << c.input;
}

TEST(EvidenceText, DetectIdentifier) {
  struct Case {
    std::string input;
    std::optional<t::Identifier> expected;
  };
  // Lower-case input comes back with a capital prefix. A bare run of digits is taken as a PMID,
  // while pmc or the OpenAlex address with no number behind it yields nothing.
  const std::vector<Case> cases = {
      {"10.1000/xyz", t::Identifier{Kind::Doi, "10.1000/xyz"}},
      {"PMC1234567", t::Identifier{Kind::Pmcid, "PMC1234567"}},
      {" pmc1234567 ", t::Identifier{Kind::Pmcid, "PMC1234567"}},
      {"W123456", t::Identifier{Kind::OpenAlex, "W123456"}},
      {"w123456", t::Identifier{Kind::OpenAlex, "W123456"}},
      {"https://openalex.org/W123456", t::Identifier{Kind::OpenAlex, "W123456"}},
      {"12345678", t::Identifier{Kind::Pmid, "12345678"}},
      {"PMID: 12345678", t::Identifier{Kind::Pmid, "12345678"}},
      {"pmc", std::nullopt},
      {"PMC abc", std::nullopt},
      {"W12a", std::nullopt},
      {"https://openalex.org/", std::nullopt},
      {"vitamin D", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(t::detect_identifier(c.input), c.expected) << c.input;
}

TEST(EvidenceText, ParseNumber) {
  struct Case {
    std::string figure;
    bool dot_decimal;
    std::optional<double> value;
    std::uint8_t decimals;
  };
  // The same mark can group or divide. With a decimal comma, 1.299 is 1299 because three digits
  // follow the dot, but 1.5 is one and a half. With a decimal point, 1.500 is 1.5 and reports
  // three decimals. Ten decimals are reported as 9, and digits outside ASCII are refused.
  const std::vector<Case> cases = {
      {"1.299", false, 1299, 0},   {"1.5", false, 1.5, 1},          {"2.500", false, 2500, 0},
      {"0.05", false, 0.05, 2},    {"3,5", false, 3.5, 1},          {"1.234,56", false, 1234.56, 2},
      {"1.000.000", false, 1e6, 0}, {"1.2.3", false, std::nullopt, 0}, {"1,299", true, 1299, 0},
      {"1.500", true, 1.5, 3},     {"3,5", true, 3.5, 1},           {"1,234.56", true, 1234.56, 2},
      {"12\u00A0345", false, 12345, 0}, {"1.1234567891", true, 1.1234567891, 9},
      {"\u0661\u0662", false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto got = t::parse_number(c.figure, c.dot_decimal);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.figure;
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->value, *c.value) << c.figure;
    EXPECT_EQ(got->decimals, c.decimals) << c.figure;
  }
}

TEST(EvidenceText, Numbers) {
  // The 6 and the 19 belong to names, and 1.2.3 matches the pattern but has no numeric reading, so
  // six figures remain.
  const std::string text =
      "Redujo un 1.299 casos, 3,5 veces y el 12 %; IL-6 y COVID-19 no; 2.5 mg; 1.234,56 €; 12\u00A0345 personas; 1.2.3";
  auto found = t::numbers(text, false);
  ASSERT_EQ(found.size(), 6u);
  const std::vector<double> values = {1299, 3.5, 12, 2.5, 1234.56, 12345};
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_DOUBLE_EQ(found[i].value, values[i]) << i;
    // The offsets are bytes into the original text, so cutting there must give back the figure.
    EXPECT_EQ(text.substr(found[i].start, found[i].end - found[i].start), found[i].text);
    EXPECT_EQ(found[i].percent, i == 2) << i;
  }
  EXPECT_EQ(found[0].text, "1.299");
  EXPECT_EQ(found[0].decimals, 0);
  EXPECT_EQ(found[1].decimals, 1);
  EXPECT_EQ(found[4].decimals, 2);
  EXPECT_EQ(found[5].text, "12\u00A0345");

  auto english = t::numbers("1,299 cases, 3.5 fold, 25 percent", true);
  ASSERT_EQ(english.size(), 3u);
  EXPECT_DOUBLE_EQ(english[0].value, 1299);
  EXPECT_DOUBLE_EQ(english[1].value, 3.5);
  EXPECT_TRUE(english[2].percent);

  for (std::string p : {"50 por ciento", "50 POR CIENTO", "50%", "50 %", "50\u2009%", "50 percentage"}) {
    auto n = t::numbers(p, false);
    ASSERT_EQ(n.size(), 1u) << p;
    EXPECT_TRUE(n[0].percent) << p;
  }
  // The two words per cent are not recognised, and a tab is not among the blanks skipped before
  // the sign.
  for (std::string p : {"50 per cent", "50\t%", "50 puntos"}) {
    auto n = t::numbers(p, false);
    ASSERT_EQ(n.size(), 1u) << p;
    EXPECT_FALSE(n[0].percent) << p;
  }
  // The hyphen is no part of the figure, so the value comes out positive.
  auto neg = t::numbers("-5", false);
  ASSERT_EQ(neg.size(), 1u);
  EXPECT_DOUBLE_EQ(neg[0].value, 5);
  // A blank joins groups of exactly three digits, so 1 234 is one figure but 1 2345 is two.
  // Decimals can't follow a blank group, which leaves the 5 after the comma as a figure of its
  // own.
  auto split = t::numbers("1 234,5 y 1 2345", false);
  ASSERT_EQ(split.size(), 4u);
  EXPECT_EQ(split[0].text, "1 234");
  EXPECT_EQ(split[1].text, "5");
  EXPECT_EQ(split[2].text, "1");
  EXPECT_EQ(split[3].text, "2345");
  EXPECT_TRUE(t::numbers("", false).empty());
  EXPECT_TRUE(t::numbers("H1N1 B12", false).empty());
}

TEST(EvidenceText, Sentences) {
  auto s = t::sentences("El Dr. García lo dijo. Según EE. UU. hay 3.5 casos! Fin");
  ASSERT_EQ(s.size(), 3u);
  // The í takes two bytes, so 22 characters end at offset 23. The blank after the sentence belongs
  // to neither side, hence the next start at 24.
  EXPECT_EQ(s[0], (t::Sentence{"El Dr. García lo dijo.", 0, 23}));
  EXPECT_EQ(s[1], (t::Sentence{"Según EE. UU. hay 3.5 casos!", 24, 53}));
  EXPECT_EQ(s[2], (t::Sentence{"Fin", 54, 57}));

  // J. is an initial and doesn't end a sentence, a line break does, and the final A. is dropped
  // for having fewer than two letters or digits.
  const std::string text = "Hola... ¿Qué tal? «Bien.» (Vale.) J. Smith llegó.\nOtra línea\n\nA.";
  auto r = t::sentences(text);
  std::vector<std::string> texts;
  for (const auto& x : r) {
    texts.push_back(x.text);
    EXPECT_EQ(text.substr(x.start, x.end - x.start), x.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Hola...", "¿Qué tal?", "«Bien.»", "(Vale.)", "J. Smith llegó.",
                                             "Otra línea"}));
  // Listed abbreviations don't end a sentence, not even etc. before a capital.
  auto abbrev = t::sentences("Vimos p. ej. casos, e.g. dos, et al. y etc. Luego fin.");
  ASSERT_EQ(abbrev.size(), 1u);
  // The straight quote after basta. closes the sentence and stays with it. After otra? comes a
  // curly closing quote, which is not among the marks that let a question mark end a sentence, so
  // the rest stays whole.
  auto quoted = t::sentences("Dijo \"basta.\" Luego \u201Cotra?\u201D fin");
  ASSERT_EQ(quoted.size(), 2u);
  EXPECT_EQ(quoted[0].text, "Dijo \"basta.\"");
  EXPECT_TRUE(t::sentences("").empty());
}

}  // namespace text_test
