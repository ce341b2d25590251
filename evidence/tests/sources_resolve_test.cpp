// Resolving a typed identifier into the library and deleting a source, on a real database file:
// what is stored, what is answered when the providers cannot be asked, and the refusal while
// claims cite the source.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "contracts/evidence_records.hpp"
#include "core/audit/audit.hpp"
#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/tests/temp_dir.hpp"
#include "evidence/db.hpp"
#include "evidence/sources/meta.hpp"
#include "evidence/sources/resolve.hpp"
#include "evidence/tests/sources_fixture.hpp"

namespace sources_resolve_test {

namespace {

namespace ev = contracts::evidence;
namespace src = evidence::sources;
using ev::SourceRecord;
using sources_fixture::Providers;
using sources_fixture::record;

class ResolveDelete : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = core::context::AppContext::init(
        {dir_.path() / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
  }
  void TearDown() override { ctx_.reset(); }

  // Hands in the fake provider calls, so a test decides through providers_ what is known and
  // whether it can be reached.
  contracts::Result<SourceRecord> resolve(const std::string& text) {
    return src::resolve(*ctx_, text, providers_.calls());
  }
  std::size_t sources() {
    auto all = ctx_->store->list_all<SourceRecord>(1000);
    return all ? all->size() : 0;
  }
  std::size_t audit_lines() {
    auto lines = core::audit::list(*ctx_->db, core::audit::AuditKind::SourceValidated, 1000);
    return lines ? lines->size() : 0;
  }
  // Returns void because ASSERT_TRUE needs it; a failure there leaves this helper, not the calling
  // test. An id given twice becomes two links of the same claim.
  void claim(std::string id, std::vector<std::string> sources) {
    ev::Claim c;
    c.id = std::move(id);
    c.text = "El ejercicio reduce la tensión";
    for (auto& s : sources) c.links.push_back(ev::ClaimLink{std::move(s), std::nullopt, {}, 1});
    ASSERT_TRUE(evidence::db::put(*ctx_, c));
  }
  // Relies on the records from the fixture having "exercise" in their searchable text.
  std::size_t search_hits() {
    core::store::SearchQuery q;
    q.text = "exercise";
    q.entity_types = {"source"};
    auto hits = ctx_->store->search(q);
    EXPECT_TRUE(hits);
    return hits ? hits->size() : 0;
  }

  // Declared before ctx_ so that it is destroyed after it.
  test_support::TempDir dir_{"lumivale-resolve"};
  std::shared_ptr<core::context::AppContext> ctx_;
  Providers providers_;
};

TEST_F(ResolveDelete, ResolvedIdentifierIsStoredOnceUnderOneId) {
  providers_.crossref["10.1000/xyz123"] = record("fresh", "10.1000/xyz123");
  auto first = resolve("  10.1000/XYZ123 ");
  ASSERT_TRUE(first) << first.error().log_text();
  EXPECT_EQ(first->doi, std::optional<std::string>("10.1000/xyz123"));
  // Blanks, capitals and the link form all lead to the DOI held in lower case, and so to the same
  // source.
  auto again = resolve("https://doi.org/10.1000/xyz123");
  ASSERT_TRUE(again) << again.error().log_text();
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(sources(), 1u);
  // Every successful resolve writes an audit line, even when the source was already held: two
  // lines for one source.
  EXPECT_EQ(audit_lines(), 2u);
}

TEST_F(ResolveDelete, RefusalsAndUnknownIdentifiers) {
  // Digits alone do not make a PMID: zero and an 11-digit number are refused, as are the prefixes
  // "pmc" and "w" without a number.
  for (const std::string text : {"pmc", "w", "0", "12345678901", "efecto del ejercicio"}) {
    auto r = resolve(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().code, contracts::ErrorCode::InvalidInput) << text;
    EXPECT_EQ(r.error().message, "Eso no es un DOI ni un PMID.");
    EXPECT_EQ(r.error().recovery,
              std::optional<std::string>(
                  "Escribe un DOI (10.xxxx/…) o un PMID (solo dígitos), o usa la búsqueda por texto."));
  }
  // The refusal comes from the form of the text, before a provider is asked.
  EXPECT_TRUE(providers_.asked.empty());

  // Well formed but unknown to the provider, which is NotFound and not InvalidInput, and stores
  // nothing.
  auto unknown = resolve("10.1000/nadie");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, contracts::ErrorCode::NotFound);
  EXPECT_EQ(sources(), 0u);
}

TEST_F(ResolveDelete, WithoutProvidersAHeldDoiOrPmidIsAnsweredAsStored) {
  auto held = record("held", "10.1000/a", "123");
  // An unusual version makes it visible that the answer is the stored record, neither rewritten
  // nor checked again.
  held.version = 4;
  // Held on purpose: the last loop asks for these two identifiers and must still fail, because the
  // fallback matches on DOI and PMID alone.
  held.pmcid = "PMC9";
  held.openalex_id = "W9";
  ASSERT_TRUE(evidence::db::put(*ctx_, held));
  providers_.offline = true;

  for (const std::string text : {"10.1000/A", "pmid: 123"}) {
    auto r = resolve(text);
    ASSERT_TRUE(r) << text << " " << r.error().log_text();
    EXPECT_EQ(r->id, "held");
    EXPECT_EQ(r->version, 4u);
    EXPECT_EQ(r->last_checked_at, held.last_checked_at);
  }
  // An answer from the library is no validation, so it leaves no audit line.
  EXPECT_EQ(audit_lines(), 0u);

  // Not held, or not identifiers the library matches on: the provider's own error.
  for (const std::string text : {"10.1000/b", "PMC9", "W9"}) {
    auto r = resolve(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().code, contracts::ErrorCode::Network) << text;
  }
}

TEST_F(ResolveDelete, DeletionRefusedWhileClaimsCiteTheSource) {
  ASSERT_TRUE(evidence::db::put(*ctx_, record("s", "10.1/s")));
  ASSERT_TRUE(src::set_fulltext(*ctx_, "s", std::string(200, 'a'), "PMC", std::nullopt));
  // The refusal counts claims and not links: c1 cites the source twice and c2 once, which makes 2
  // and not 3.
  claim("c1", {"s", "s"});
  claim("c2", {"other", "s"});
  claim("c3", {"other"});
  auto refused = src::delete_source(*ctx_, "s");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, contracts::ErrorCode::Conflict);
  EXPECT_EQ(refused.error().message, "Esta fuente respalda 2 afirmación(es). Desenlázala antes de eliminarla.");
  EXPECT_EQ(sources(), 1u);
  // The refusal must come before the first removal, so record, side row and search entry are all
  // still there.
  EXPECT_TRUE(src::meta(*ctx_, "s")->has_fulltext);
  EXPECT_EQ(search_hits(), 1u);
  // An id that merely starts like the source's is another source.
  EXPECT_TRUE(src::delete_source(*ctx_, "s ").has_value());
}

TEST_F(ResolveDelete, DeletionRemovesRecordSideRowAndSearchEntry) {
  ASSERT_TRUE(evidence::db::put(*ctx_, record("s", "10.1/s")));
  ASSERT_TRUE(src::set_meta_note(*ctx_, "s", "Declarado", std::nullopt, "Nota"));
  // A claim that cites another source must not block the deletion.
  claim("c", {"other"});
  EXPECT_EQ(search_hits(), 1u);
  auto r = src::delete_source(*ctx_, "s");
  ASSERT_TRUE(r) << r.error().log_text();
  EXPECT_TRUE(*r);
  EXPECT_EQ(sources(), 0u);
  EXPECT_EQ(search_hits(), 0u);
  auto m = src::meta(*ctx_, "s");
  ASSERT_TRUE(m);
  // With the side row gone, meta answers with empty fields, not with an error.
  EXPECT_EQ(m->declared_title, std::nullopt);

  // No source under that id: false, and a stray side row still goes.
  ASSERT_TRUE(src::set_meta_note(*ctx_, "stray", "D", std::nullopt, std::nullopt));
  r = src::delete_source(*ctx_, "stray");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  // The dereference opens the result of the read; what is tested is the optional row inside it.
  EXPECT_FALSE(*src::meta_row(*ctx_, "stray"));
}

}  // namespace

}  // namespace sources_resolve_test
