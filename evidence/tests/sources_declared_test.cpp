// References typed by hand on a real database file, with the lookups on the test provider table:
// the three refusals in their order, the manual record, and each outcome with what it stores
// beside the record.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/tests/temp_dir.hpp"
#include "evidence/sources/declared.hpp"
#include "evidence/sources/meta.hpp"
#include "evidence/tests/sources_fixture.hpp"

namespace sources_declared_test {

namespace {

namespace src = evidence::sources;
namespace ev = contracts::evidence;
using ev::SourceProvider;
using ev::SourceRecord;
using ev::SourceValidationStatus;

// Each test gets its own context over a fresh temporary directory and its own provider table, so
// sources stored by one test are not seen by another. Members are destroyed in reverse order of
// declaration, so dir_ outlives both ctx_ and providers_.
class DeclaredSources : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = core::context::AppContext::init(
        {dir_.path() / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    // A fatal failure here makes gtest skip the test body, so the bodies may use ctx_ without
    // checking it.
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
  }
  // Drops the fixture's reference to the context while dir_, which holds its data path, still
  // exists.
  void TearDown() override { ctx_.reset(); }

  // For calls that must succeed. A failure is recorded with its log text and a default result is
  // returned, so the test goes on instead of dereferencing an error. Refusals have to call
  // src::add_declared directly.
  src::DeclaredSourceResult add(const src::ManualSourceArgs& args) {
    auto r = src::add_declared(*ctx_, args, providers_.calls());
    EXPECT_TRUE(r) << (r ? "" : r.error().log_text());
    return r ? *r : src::DeclaredSourceResult{};
  }
  std::size_t stored() { return ctx_->store->list_all<SourceRecord>(100).value().size(); }
  src::SourceMeta meta(const std::string& id) { return src::meta(*ctx_, id).value(); }

  test_support::TempDir dir_{"lumivale-declared"};
  std::shared_ptr<core::context::AppContext> ctx_;
  sources_fixture::Providers providers_;
};

TEST_F(DeclaredSources, RefusalsComeInTheirOrderAndStoreNothing) {
  // The first rows break several rules at once to pin the order: a blank title wins over a bad URL
  // and a bad identifier, and a bad URL wins over a bad identifier. The title of the first row is
  // a space and a no-break space, so both count as blank. The last three rows are accepted: an
  // upper-case scheme with outer spaces, tabs and line breaks inside a URL, and a URL or
  // identifier made only of whitespace.
  const struct {
    src::ManualSourceArgs args;
    const char* message;  // null: accepted
  } cases[] = {
      {{" \u00a0", {}, std::nullopt, std::nullopt, "ftp://x.org", "nada", std::nullopt},
       "La referencia necesita al menos un título."},
      {{"T", {}, std::nullopt, std::nullopt, "ftp://example.org/a", "nada", std::nullopt},
       "La URL de la referencia no es válida."},
      {{"T", {}, std::nullopt, std::nullopt, "not a url", std::nullopt, std::nullopt},
       "La URL de la referencia no es válida."},
      {{"T", {}, std::nullopt, std::nullopt, "https://", std::nullopt, std::nullopt},
       "La URL de la referencia no es válida."},
      {{"T", {}, std::nullopt, std::nullopt, "https://example.org/a", "hola mundo", std::nullopt},
       "El identificador declarado no es un DOI ni un PMID."},
      {{"T", {}, std::nullopt, std::nullopt, " HTTPS://Example.org/a ", "  ", std::nullopt}, nullptr},
      {{"T", {}, std::nullopt, std::nullopt, "http://exam\tple.org/\na\r", std::nullopt, std::nullopt}, nullptr},
      {{"T", {}, std::nullopt, std::nullopt, " \t ", std::nullopt, std::nullopt}, nullptr},
  };
  std::size_t accepted = 0;
  for (const auto& c : cases) {
    auto r = src::add_declared(*ctx_, c.args, providers_.calls());
    if (c.message == nullptr) {
      ASSERT_TRUE(r) << r.error().log_text();
      // None of the accepted rows carries a usable identifier, so there is nothing to look up and
      // the outcome stays pending.
      EXPECT_EQ(r->outcome, SourceValidationStatus::Pending);
      ++accepted;
    } else {
      ASSERT_FALSE(r) << c.args.title;
      EXPECT_EQ(r.error().code, contracts::ErrorCode::InvalidInput);
      EXPECT_EQ(r.error().message, c.message);
      EXPECT_FALSE(r.error().detail);
      EXPECT_FALSE(r.error().recovery);
    }
  }
  // Three rows are accepted, so three records must exist; a refusal that had already written its
  // record would raise the count.
  EXPECT_EQ(stored(), accepted);
  EXPECT_TRUE(providers_.asked.empty());
}

TEST_F(DeclaredSources, WithoutIdentifierTheTypedReferenceIsStoredPending) {
  // Each field has its own normalisation rule, and the values are picked to show it: title and URL
  // are trimmed, while the journal and the negative year are stored as typed.
  src::ManualSourceArgs args{"  Exercise and sleep  ",
                             {"García López, José María", "  Smith  ", " ", "Núñez,", "O'Brien , Ann , B"},
                             "  BMJ ",
                             -40,
                             " https://example.org/a ",
                             std::nullopt,
                             contracts::EvidenceType::RandomizedTrial};
  auto r = add(args);
  EXPECT_EQ(r.outcome, SourceValidationStatus::Pending);
  EXPECT_EQ(r.message, "Guardada como referencia manual no verificada.");
  const auto& s = r.source;
  EXPECT_EQ(s.provider, SourceProvider::Manual);
  EXPECT_EQ(s.title, "Exercise and sleep");
  // An author is split at the first comma and both halves are trimmed, so "O'Brien , Ann , B"
  // gives "O'Brien" and "Ann , B". "Núñez," has nothing after the comma and gets no given name,
  // and the entry of one space is dropped: five typed entries give four authors.
  const std::vector<ev::Author> authors = {{"García López", "José María", std::nullopt},
                                           {"Smith", std::nullopt, std::nullopt},
                                           {"Núñez", std::nullopt, std::nullopt},
                                           {"O'Brien", "Ann , B", std::nullopt}};
  EXPECT_EQ(s.authors, authors);
  // The outer spaces survive here, yet a journal made only of spaces is stored as absent, as the
  // second reference below shows.
  EXPECT_EQ(s.journal, "  BMJ ");
  EXPECT_EQ(s.year, -40);
  EXPECT_EQ(s.canonical_url, "https://example.org/a");
  EXPECT_EQ(s.evidence_type, contracts::EvidenceType::RandomizedTrial);
  EXPECT_EQ(s.validation_status, SourceValidationStatus::Pending);
  EXPECT_EQ(s.validation_level, ev::ValidationLevel::Unchecked);
  EXPECT_EQ(s.version, 1u);
  EXPECT_FALSE(s.doi);
  EXPECT_EQ(s.retrieved_at, s.last_checked_at);

  // The returned record must equal the one read back from the store, so callers can use the result
  // without loading it again.
  auto held = ctx_->store->find<SourceRecord>(s.id).value();
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, s);
  const auto m = meta(s.id);
  EXPECT_EQ(m.declared_title, "Exercise and sleep");
  EXPECT_FALSE(m.resolved_title);
  EXPECT_EQ(m.validation_note, "Referencia manual sin identificador: no se puede comprobar contra un proveedor.");

  // Declaring it again stores a second source; a blank journal and no type leave their defaults.
  auto again = add({"Exercise and sleep", {}, " ", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  // Equal titles are not treated as duplicates: each declaration gets a new id.
  EXPECT_NE(again.source.id, s.id);
  EXPECT_FALSE(again.source.journal);
  EXPECT_EQ(again.source.evidence_type, contracts::EvidenceType::Unknown);
  EXPECT_EQ(stored(), 2u);
}

TEST_F(DeclaredSources, EachOutcomeOfAnIdentifier) {
  // The table is keyed by the normalised DOI in lower case. The first row types it as an address
  // ending in KNOWN, so it is found only if the prefix is removed and the case folded before the
  // lookup.
  auto provider = sources_fixture::record("cr", "10.1234/known");
  provider.title = "Effect of exercise on sleep in adults";
  providers_.crossref["10.1234/known"] = provider;
  // Its title equals the typed one, but the expected outcome is still a mismatch: equality of so
  // short a title does not count as agreement.
  auto titled = sources_fixture::record("cr2", "10.1234/short");
  titled.title = "An ox";
  providers_.crossref["10.1234/short"] = titled;

  // The message doubles as the stored validation note, except for a validated source. Identifiers
  // appear in it normalised, as in "PMID: 0042" becoming "PMID 42". Only a DOI or a PMID yields an
  // address; for PMC123 and W77 the URL stays empty.
  const struct {
    std::string title;
    std::string identifier;
    bool offline;
    SourceValidationStatus outcome;
    std::string message;
    std::string url;  // of a manual record
    std::optional<std::string> resolved;
  } cases[] = {
      {"Exercise and sleep in adults", "https://doi.org/10.1234/KNOWN", false, SourceValidationStatus::Validated,
       "El identificador existe y el título concuerda: se ha guardado el registro del proveedor.", "", std::nullopt},
      {"Tea and cardiac rhythm", "10.1234/known", false, SourceValidationStatus::Mismatch,
       "El DOI 10.1234/known existe, pero corresponde a otro artículo: «Effect of exercise on sleep in adults».",
       "https://doi.org/10.1234/known", "Effect of exercise on sleep in adults"},
      {"An ox", "10.1234/short", false, SourceValidationStatus::Mismatch,
       "El DOI 10.1234/short existe, pero corresponde a otro artículo: «An ox».", "https://doi.org/10.1234/short", "An ox"},
      {"Unknown", "PMC123", false, SourceValidationStatus::NotFound,
       "Ningún proveedor oficial conoce el PMC123.", "", std::nullopt},
      {"Unknown", "PMID: 0042", false, SourceValidationStatus::NotFound,
       "Ningún proveedor oficial conoce el PMID 42.", "https://pubmed.ncbi.nlm.nih.gov/42/", std::nullopt},
      {"Unknown", "W77", false, SourceValidationStatus::NotFound,
       "Ningún proveedor oficial conoce el OpenAlex W77.", "", std::nullopt},
      {"Unknown", "10.1234/other", true, SourceValidationStatus::Unreachable,
       "No se ha podido comprobar el DOI 10.1234/other (sin conexión).", "https://doi.org/10.1234/other", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    // The provider lambdas read this flag at call time, so each row sets it before its lookup.
    providers_.offline = c.offline;
    auto r = add({c.title, {"Pérez, Luis"}, "Revista", 2001, std::nullopt, c.identifier, std::nullopt});
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.message, c.message);
    const auto m = meta(r.source.id);
    // A validated reference is the provider's record, not a manual one, so the checks after this
    // block do not apply to it.
    if (c.outcome == SourceValidationStatus::Validated) {
      EXPECT_EQ(r.source.provider, SourceProvider::Crossref);
      EXPECT_EQ(r.source.title, provider.title);
      EXPECT_EQ(r.source.authors, provider.authors);  // the typed fields are ignored
      EXPECT_EQ(r.source.doi, "10.1234/known");
      EXPECT_FALSE(m.validation_note);
      continue;
    }
    EXPECT_EQ(r.source.provider, SourceProvider::Manual);
    EXPECT_EQ(r.source.validation_status, c.outcome);
    EXPECT_EQ(r.source.validation_level, ev::ValidationLevel::Unchecked);
    EXPECT_EQ(r.source.canonical_url, c.url);
    // The declared identifier is not copied into the manual record's identifier fields, even when
    // the DOI exists but belongs to another article. It shows up only in the address and the note.
    EXPECT_FALSE(r.source.doi);
    EXPECT_FALSE(r.source.pmid);
    EXPECT_FALSE(r.source.pmcid);
    EXPECT_FALSE(r.source.openalex_id);
    EXPECT_EQ(r.source.authors, (std::vector<ev::Author>{{"Pérez", "Luis", std::nullopt}}));
    EXPECT_EQ(m.declared_title, c.title);
    // The provider's title is kept only for a mismatch, where it tells the user which article the
    // identifier really names.
    EXPECT_EQ(m.resolved_title, c.resolved);
    EXPECT_EQ(m.validation_note, c.message);
  }
  // A typed address is kept over the one made from the identifier.
  auto typed = add({"Tea", {}, std::nullopt, std::nullopt, "https://example.org/t", "10.1234/known", std::nullopt});
  // The table is still offline from the last row, so this reference takes the unreachable path;
  // only its address is checked.
  EXPECT_EQ(typed.source.canonical_url, "https://example.org/t");
}

}  // namespace

}  // namespace sources_declared_test
