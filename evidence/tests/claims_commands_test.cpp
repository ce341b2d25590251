// The claim commands through the router on a real context: arguments, scopes and listing order,
// linking with an excerpt (errors in order with their exact texts, code-point positions, one link
// per source, a watch), manual creation, update and deletion, setting findings aside, and a
// person's confirmation with its audit line.
#include <gtest/gtest.h>

#include "core/audit/audit.hpp"
#include "evidence/tests/claims_fixture.hpp"

namespace claims_commands_test {

namespace {

using namespace claims_test;
using contracts::ErrorCode;
using contracts::ReviewStatus;

// Runs the claim commands by name and compares the answers with what is stored, with the change
// events and with the tables. The helpers pick apart the JSON answer, so a test reads what a
// caller of the command would get; claims and sources the commands would not produce are written
// straight to the store instead. Tests that subscribe to events do so just before the step they
// check, so that earlier writes do not count.
class ClaimCommands : public ClaimsTest {
 protected:
  json create(const json& args) { return ok("evidence.claim_create", args); }
  // Gives a copy of the first finding with that rule, or a null value when there is none. Callers
  // check is_null() before keeping the result as const, because reading a key of a const null
  // value throws.
  json find(const json& claim, const std::string& rule) {
    // The claim is const here, so "findings" must be present: a const lookup does not add a
    // missing key.
    for (const auto& f : claim["findings"]) {
      if (f["rule"] == rule) return f;
    }
    return json();
  }
  std::vector<std::string> rules(const json& claim) {
    std::vector<std::string> out;
    for (const auto& f : claim["findings"]) out.push_back(f["rule"]);
    return out;
  }
  // A failed read is recorded as a test failure before the empty list is returned, so a test
  // expecting zero lines cannot pass on a read error.
  std::vector<contracts::events::AuditEvent> audit() {
    auto lines = core::audit::list(*ctx_->db, core::audit::AuditKind::ClaimReviewed, 100);
    EXPECT_TRUE(lines);
    return lines ? *lines : std::vector<contracts::events::AuditEvent>{};
  }
};

TEST_F(ClaimCommands, ArgumentsThatDoNotDecodeAreRefused) {
  // Each row breaks the decoding in one way: a wrong type, an unknown enum spelling ("supports"
  // against "SUPPORTS"), a missing required field, or a null where null is not taken. A null note
  // or reviewer_name is refused here, while leaving the key out decodes, as the resolution and
  // confirmation tests show.
  const struct {
    const char* command;
    json args;
  } cases[] = {
      {"evidence.claims_extract", {{"piece_id", 5}}},
      {"evidence.claims_list", {{"script_id", json::object()}}},
      {"evidence.claim_link", {{"claim_id", "c"}, {"source_id", "s"}, {"relation", "supports"}}},
      {"evidence.claim_link", {{"claim_id", 1}, {"source_id", "s"}, {"relation", "SUPPORTS"}}},
      {"evidence.claim_unlink", {{"claim_id", "c"}}},
      {"evidence.claim_create", {{"text", nullptr}}},
      {"evidence.claim_create", {{"text", "Una frase completa aquí."}, {"kind", "FACT"}}},
      {"evidence.claim_update", {{"id", "c"}, {"patch", nullptr}}},
      {"evidence.claim_delete", json::object()},
      {"evidence.claim_finding_resolve", {{"claim_id", "c"}, {"finding_id", "f"}, {"resolved", true}, {"note", nullptr}}},
      {"evidence.claim_finding_resolve", {{"claim_id", "c"}, {"finding_id", "f"}}},
      {"evidence.claim_confirm", {{"claim_id", "c"}, {"confirmed", true}, {"reviewer_name", nullptr}}},
      {"evidence.claim_confirm", {{"claim_id", "c"}, {"confirmed", false}, {"note", nullptr}}},
      {"evidence.claim_confirm", nullptr},
  };
  for (const auto& c : cases) {
    auto e = err(c.command, c.args);
    EXPECT_EQ(e.code, ErrorCode::InvalidInput) << c.command << c.args.dump();
    EXPECT_EQ(e.message, "Los argumentos del comando no son válidos.") << c.command << c.args.dump();
    // The public message is the same for each command, so the detail has to carry the command
    // name. Testing e.detail first keeps the dereference from running on an empty optional.
    EXPECT_TRUE(e.detail && e.detail->starts_with(std::string(c.command) + ": ")) << c.command;
  }
  // Both required fields missing: the first in declaration order is named.
  auto e = err("evidence.claim_confirm", json::object());
  EXPECT_NE(e.detail->find("claim_id"), std::string::npos) << *e.detail;
  // A repeated key is refused.
  auto twice = router_.dispatch(ctx_, "evidence.claims_list", R"({"script_id":"a","script_id":"b"})");
  // The arguments go to the router as raw text because a json object holds one value per key:
  // built as json, the repeat would be lost before the router saw it.
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "Los argumentos del comando no son válidos.");
}

TEST_F(ClaimCommands, ScopesAndTheScriptListing) {
  for (const char* command : {"evidence.claims_extract", "evidence.claims_list"}) {
    // Null arguments count as an empty object here, a null piece_id counts as absent, and the
    // unknown key "otra" is ignored. All three therefore get past decoding and fail on the missing
    // scope.
    for (const json& args : {json::object(), json(nullptr), json{{"piece_id", nullptr}, {"otra", 1}}}) {
      auto e = err(command, args);
      EXPECT_EQ(e.code, ErrorCode::InvalidInput);
      EXPECT_EQ(e.message, "Indica el guion o la pieza.");
      EXPECT_FALSE(e.detail || e.recovery || e.retryable);
    }
  }
  // An empty piece_id still counts as given and wins over the script_id, so the command looks for
  // a piece and does not fall back to the script.
  EXPECT_EQ(err("evidence.claims_list", {{"piece_id", ""}, {"script_id", "sc"}}).message,
            "No se ha encontrado: pieza");
  // Listing does not require the script to exist: an unknown id gives an empty array, not an
  // error.
  EXPECT_EQ(ok("evidence.claims_list", {{"script_id", "nada"}}), json::array());

  // Writes the claim directly, since claim_create would not let the test choose the id and the
  // dates. The day in updated_at comes from the id's length, "b" giving 2026-09-01 and "aa"
  // 2026-09-02, so it disagrees with the order expected below.
  auto mk = [&](const std::string& id, const std::string& created, std::optional<std::string> piece) {
    Claim c = evidence::claims::blank_claim("La sal aumenta la presión arterial.", ce::ClaimKind::Factual);
    c.id = id;
    c.script_id = "sc";
    c.piece_id = std::move(piece);
    c.created_at = created;
    c.updated_at = "2026-09-0" + std::to_string(id.size()) + "T00:00:00Z";
    put_claim(c);
  };
  mk("b", "2026-01-01T00:00:00Z", std::nullopt);
  mk("aa", "2026-01-01T00:00:00Z", std::nullopt);
  mk("c", "2025-01-01T00:00:00Z", std::nullopt);
  mk("p1", "2024-01-01T00:00:00Z", "piece");
  std::vector<std::string> listed;
  for (const auto& c : ok("evidence.claims_list", {{"script_id", "sc"}, {"piece_id", nullptr}})) listed.push_back(c["id"]);
  // The order is created_at, then id. "c" comes first with 2025, and "aa" and "b" share a date, so
  // the id decides. Ordering by updated_at would put "aa" after or before both others. "p1" has
  // the earliest date and the same script, but it belongs to a piece and is left out.
  EXPECT_EQ(listed, (std::vector<std::string>{"c", "aa", "b"}));

  // Through extraction: a script without blocks keeps nothing it can delete.
  put_script("sc", {});
  EXPECT_EQ(ok("evidence.claims_extract", {{"script_id", "sc"}}), json::array());
  // The extraction removed the three claims that had only the script as their scope. The next
  // check shows that the piece's claim outlives it although it names the same script.
  EXPECT_EQ(count("claims WHERE piece_id IS NULL"), 0);
  EXPECT_EQ(count("claims WHERE id = 'p1'"), 1);
}

TEST_F(ClaimCommands, LinkErrorsComeInOrderWithTheirTexts) {
  put_source("s", 1, "Título", "Reduce el riesgo");
  const auto claim = create({{"text", "El ejercicio reduce el riesgo cardiovascular."}, {"piece_id", "p"}});
  const std::string id = claim["id"];
  // Uses run, not ok, so that the test can look at the error. A discarded json value stands for
  // leaving the quote key out, which is not the same as sending null.
  auto link = [&](const std::string& claim_id, const std::string& source_id, const json& quote) {
    json args = {{"claim_id", claim_id}, {"source_id", source_id}, {"relation", "SUPPORTS"}};
    if (!quote.is_discarded()) args["quote"] = quote;
    return run("evidence.claim_link", args);
  };
  // One character over the limit of 600. It is sent along with the wrong ids below, so the message
  // that comes back shows which check runs first: claim, then source, then length, then the search
  // in the source's text.
  const std::string long_quote(601, 'a');

  auto e = link("nope", "nope", long_quote);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "No se ha encontrado: claim");
  e = link(id, "nope", long_quote);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::NotFound);
  EXPECT_EQ(e.error().message, "Esa fuente no está en tu biblioteca.");
  EXPECT_EQ(e.error().recovery,
            "Impórtala primero por DOI o PMID: no se pueden enlazar referencias que no existan como registro.");
  e = link(id, "s", long_quote);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(e.error().message, "El extracto es demasiado largo. Cita solo el pasaje breve que respalda la frase.");
  EXPECT_FALSE(e.error().detail || e.error().recovery || e.error().retryable);
  // Short enough to pass the length check, but in neither the title nor the abstract, so only the
  // search can refuse it.
  e = link(id, "s", "aumenta la mortalidad");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(e.error().message, "El extracto no aparece literalmente en el texto disponible de la fuente.");
  EXPECT_EQ(e.error().detail, "NO_VERIFICABLE_CON_EL_TEXTO_DISPONIBLE");
  EXPECT_EQ(e.error().recovery,
            "Copia el pasaje exacto del resumen, o añade el texto completo obtenido legalmente. No se guardan citas "
            "que no se puedan comprobar.");
  EXPECT_FALSE(e.error().retryable);
  // Nothing was written by a refused link.
  EXPECT_EQ(count("evidence_spans"), 0);
  // Reads the claim back from the store, as a refused link must leave neither a span nor a link
  // behind.
  EXPECT_TRUE(stored(id).links.empty());

  // Six hundred characters (accented letters count one each) are accepted when found.
  std::string six_hundred;
  // Each "á" takes two bytes in UTF-8, so this text is 1200 bytes long: a limit counted in bytes
  // would refuse it.
  for (int i = 0; i < 600; ++i) six_hundred += "á";
  // The abstract is the same text as the quote, so the search finds it and the length alone is on
  // trial.
  put_source("long", 1, "Largo", six_hundred);
  EXPECT_TRUE(link(id, "long", six_hundred));
  EXPECT_FALSE(link(id, "long", six_hundred + "á"));
}

TEST_F(ClaimCommands, LinkedExcerptsAndTheirPositions) {
  put_source("abs", 2, "Efecto del café", "Reduce el riesgo", contracts::EvidenceType::Guideline, "10.1/abs");
  put_source("full", 1, "Ácido", std::nullopt, contracts::EvidenceType::Unknown, std::nullopt, "42");
  put_meta("full", "Ácido úrico elevado");
  put_source("spaced", 1, "Ensayo", "Mostró un efecto\nmoderado en la tensión.");
  const std::string id =
      create({{"text", "El ejercicio reduce el riesgo cardiovascular."}, {"script_id", "sc"}})["id"];
  // Positions count code points from zero, with the end exclusive. In "Reduce el riesgo" the match
  // starts after the 7 characters of "Reduce " and is 9 long, giving 7 to 16. In "Ácido úrico
  // elevado" it starts at 6, where a byte count would say 7. Matching ignores case and surrounding
  // blanks.
  const struct {
    const char* source;
    json quote;
    const char* location;
    json start, end;
  } cases[] = {
      {"abs", "EL RIESGO", "ABSTRACT", 7, 16},
      {"full", "  úrico ", "FULL_TEXT", 6, 11},
      {"abs", "del café", "TITLE", 7, 15},
      {"spaced", "EFECTO  Moderado", "ABSTRACT", nullptr, nullptr},  // found squashed, not positioned
  };
  for (const auto& c : cases) {
    // A new subscription for each case, so that events.front() below is the first event of this
    // link and not one left from the case before.
    auto rx = ctx_->events.subscribe();
    auto claim = ok("evidence.claim_link",
                    {{"claim_id", id}, {"source_id", c.source}, {"relation", "PARTIALLY_SUPPORTS"}, {"quote", c.quote}});
    // A new or renewed link goes to the end of the list, so the last one is the link just made,
    // also when "abs" is linked for the second time.
    const auto& last = claim["links"].back();
    EXPECT_EQ(last["source_id"], c.source);
    ASSERT_TRUE(last["evidence_span_id"].is_string()) << c.source;
    auto span = ctx_->store->get<ce::EvidenceSpan>(last["evidence_span_id"].get<std::string>());
    ASSERT_TRUE(span);
    EXPECT_EQ(contracts::json::to_value(span->location), c.location) << c.quote;
    // The span keeps the excerpt as it was typed, apart from the trimmed ends: "EL RIESGO" stays
    // in capitals although the source has it in lower case.
    EXPECT_EQ(span->quote, std::string(evidence::text::trim(c.quote.get<std::string>())));
    EXPECT_EQ(contracts::json::to_value(span->char_start), c.start) << c.quote;
    EXPECT_EQ(contracts::json::to_value(span->char_end), c.end) << c.quote;
    EXPECT_TRUE(span->quote_verified);
    EXPECT_EQ(span->source_id, c.source);
    const auto events = changes(rx);
    ASSERT_FALSE(events.empty());
    // The span is announced before any other change of this link.
    EXPECT_EQ(events.front(), (std::pair<std::string, std::string>{"evidence_span", span->id}));
    EXPECT_EQ(contracts::json::to_value(stored(id)), claim);
  }
  // One link per source, the relinked one last; every span stays.
  auto claim = stored(id);
  // Four links were made but "abs" came twice. The list went from abs to abs, full, then to full,
  // abs when the second link replaced the first, and "spaced" was added last.
  ASSERT_EQ(claim.links.size(), 3u);
  EXPECT_EQ(claim.links[0].source_id, "full");
  EXPECT_EQ(claim.links[1].source_id, "abs");
  EXPECT_EQ(claim.links[1].source_version, 2u);
  // Replacing the link of "abs" did not delete its first span, so there is one span per excerpt,
  // not one per link.
  EXPECT_EQ(count("evidence_spans"), 4);
  // Linking "abs" twice leaves a single watch, and "spaced" has neither DOI nor PMID, so it gets
  // none.
  EXPECT_EQ(texts("SELECT kind || ' ' || target FROM guardian_watches ORDER BY kind"),
            (std::vector<std::string>{"DOI 10.1/abs", "PMID 42"}));

  // Without an excerpt (blank counts as none) the link loses its span.
  auto plain = ok("evidence.claim_link", {{"claim_id", id}, {"source_id", "abs"}, {"relation", "CONTEXT"}, {"quote", " \u00a0 "}});
  EXPECT_TRUE(plain["links"].back()["evidence_span_id"].is_null());
  EXPECT_EQ(plain["links"].back()["relation"], "CONTEXT");
  // The count stays at four both ways: a blank excerpt writes no span, and the span that the link
  // pointed to before is kept.
  EXPECT_EQ(count("evidence_spans"), 4);

  // Unlinking removes every link to the source; a source never linked is no error.
  auto rx = ctx_->events.subscribe();
  auto unlinked = ok("evidence.claim_unlink", {{"claim_id", id}, {"source_id", "abs"}});
  // Three links were left after relinking "abs" without an excerpt, so two remain.
  EXPECT_EQ(unlinked["links"].size(), 2u);
  auto again = ok("evidence.claim_unlink", {{"claim_id", id}, {"source_id", "never"}});
  EXPECT_EQ(again["links"], unlinked["links"]);
  EXPECT_EQ(count("evidence_spans"), 4);
  EXPECT_EQ(err("evidence.claim_unlink", {{"claim_id", "nope"}, {"source_id", "abs"}}).message,
            "No se ha encontrado: claim");
}

TEST_F(ClaimCommands, CreateUpdateAndDelete) {
  // Two words are too few and three are enough, counted after trimming. The second row lacks a
  // scope as well and still gets the text error, so the text is checked first. The third shows
  // that a block id alone is no scope.
  const struct {
    json args;
    const char* message;
  } refused[] = {
      {{{"text", "  dos palabras  "}, {"piece_id", "p"}}, "La afirmación debe ser una oración completa."},
      {{{"text", "Una"}}, "La afirmación debe ser una oración completa."},
      {{{"text", "Tres palabras bastan"}, {"script_block_id", "b"}},
       "Indica el guion o la pieza a la que pertenece la afirmación."},
  };
  for (const auto& r : refused) {
    auto e = err("evidence.claim_create", r.args);
    EXPECT_EQ(e.code, ErrorCode::InvalidInput);
    EXPECT_EQ(e.message, r.message) << r.args.dump();
  }
  EXPECT_EQ(count("claims"), 0);

  auto rx = ctx_->events.subscribe();
  // The ends are trimmed, the non-breaking space included, but the three inner spaces stay. The
  // empty piece_id is stored as an empty string, not turned into null.
  auto c = create({{"text", " \u00a0Tres   palabras bastan\n"}, {"piece_id", ""}, {"script_id", "sc"}});
  EXPECT_EQ(changes(rx).size(), 1u);
  EXPECT_EQ(c["text"], "Tres   palabras bastan");
  EXPECT_EQ(c["kind"], "FACTUAL");  // no kind classified: FACTUAL
  EXPECT_EQ(c["piece_id"], "");
  EXPECT_EQ(c["script_id"], "sc");
  // Creating a claim also evaluates it, so the answer already carries the outcome of the rules.
  EXPECT_NE(c["status"], "NO_EVALUADO");
  EXPECT_EQ(contracts::json::to_value(stored(c["id"])), c);
  // The kind is classified from the sentence when none is given. The next check sends the same
  // sentence with a kind, and the given one wins.
  EXPECT_EQ(create({{"text", "Se recomienda caminar a diario."}, {"piece_id", "p"}})["kind"], "RECOMMENDATION");
  EXPECT_EQ(create({{"text", "Se recomienda caminar a diario."}, {"piece_id", "p"}, {"kind", "OPINION"}})["kind"],
            "OPINION");

  // Update: the claim is looked up before the text is checked.
  EXPECT_EQ(err("evidence.claim_update", {{"id", "nope"}, {"patch", {{"text", "x"}}}}).message,
            "No se ha encontrado: claim");
  const std::string id = c["id"];
  EXPECT_EQ(err("evidence.claim_update", {{"id", id}, {"patch", {{"text", "dos palabras"}}}}).message,
            "La afirmación debe ser una oración completa.");

  // A stored claim marked by an extraction: an empty patch still clears the mark.
  auto marked = stored(id);
  // Written by hand into the stored claim, together with a status to match, so the test does not
  // depend on an extraction to produce the mark.
  ce::ReviewFinding mark;
  mark.id = "m";
  mark.rule = "CLAIM_TEXT_CHANGED";
  mark.message = "Esta frase ya no aparece tal cual en el guion.";
  mark.detector = "rules";
  marked.findings.push_back(mark);
  marked.status = ReviewStatus::Revisar;
  put_claim(marked);
  auto cleared = ok("evidence.claim_update", {{"id", id}, {"patch", json::object()}});
  EXPECT_TRUE(find(cleared, "CLAIM_TEXT_CHANGED").is_null());
  EXPECT_TRUE(find(contracts::json::to_value(stored(id)), "CLAIM_TEXT_CHANGED").is_null());

  // The status in the patch has no effect, since a claim cannot be marked as verified through an
  // update. The new sentence does change the structure: its population is read from "En los
  // adultos".
  auto text = ok("evidence.claim_update",
                 {{"id", id}, {"patch", {{"text", " En los adultos, el café reduce el riesgo. "}, {"status", "VERIFICADO"}}}});
  EXPECT_EQ(text["text"], "En los adultos, el café reduce el riesgo.");
  EXPECT_EQ(text["kind"], "FACTUAL");  // never classified again
  EXPECT_EQ(text["structure"]["population"], "En los adultos");
  EXPECT_NE(text["status"], "VERIFICADO");
  // A null structure in the patch means no change, so the one derived from the previous sentence
  // stays.
  auto kind = ok("evidence.claim_update", {{"id", id}, {"patch", {{"kind", "OPINION"}, {"structure", nullptr}}}});
  EXPECT_EQ(kind["kind"], "OPINION");
  EXPECT_EQ(kind["structure"], text["structure"]);
  // A structure given with the text is used as it comes and not merged with the earlier one: the
  // population read from the previous sentence is gone.
  auto both = ok("evidence.claim_update",
                 {{"id", id}, {"patch", {{"text", "Otra frase con población."}, {"structure", {{"outcome", "sueño"}}}}}});
  EXPECT_EQ(both["structure"]["outcome"], "sueño");
  EXPECT_TRUE(both["structure"]["population"].is_null());
  EXPECT_EQ(both["created_at"], c["created_at"]);
  EXPECT_EQ(both["script_id"], "sc");

  // Delete: true, then false; the confirmation row goes either way.
  confirm_row(id, "f");
  rx = ctx_->events.subscribe();
  EXPECT_EQ(ok("evidence.claim_delete", {{"id", id}}), json(true));
  EXPECT_EQ(changes(rx).size(), 1u);
  // The claim no longer exists, but the row is put back by hand. The second delete answers false
  // and announces nothing, yet it must still clear this row.
  confirm_row(id, "f");
  EXPECT_EQ(ok("evidence.claim_delete", {{"id", id}}), json(false));
  EXPECT_TRUE(changes(rx).empty());
  EXPECT_EQ(count("evidence_claim_confirmations"), 0);
}

TEST_F(ClaimCommands, FindingResolution) {
  auto pending = put_source("pending", 1, "Pendiente");
  pending.validation_status = ce::SourceValidationStatus::Pending;
  // Stores the source again with the status the test needs. A pending source gives a REVIEW
  // finding and one not found gives a BLOCKING finding, the two severities compared below.
  ASSERT_TRUE(evidence::db::put(*ctx_, pending));
  auto gone = put_source("gone", 1, "Inexistente");
  gone.validation_status = ce::SourceValidationStatus::NotFound;
  ASSERT_TRUE(evidence::db::put(*ctx_, gone));
  auto fresh = create({{"text", "El ejercicio reduce el riesgo cardiovascular."}, {"piece_id", "p"}});
  const std::string id = fresh["id"];
  // Finding ids can be passed straight from an answer. As in the link test, a discarded note
  // leaves the key out.
  auto resolve = [&](const json& finding_id, bool resolved, const json& note) {
    json args = {{"claim_id", id}, {"finding_id", finding_id}, {"resolved", resolved}};
    if (!note.is_discarded()) args["note"] = note;
    return run("evidence.claim_finding_resolve", args);
  };
  const std::string long_note = "Comprobado con la autora del estudio.";
  const auto no_evidence = find(fresh, "NO_EVIDENCE");
  ASSERT_FALSE(no_evidence.is_null()) << fresh.dump();
  // The empty note would be an error too. Getting ReviewRequired shows that the finding is judged
  // first: a missing source cannot be set aside with a note.
  auto e = resolve(no_evidence["id"], true, "");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::ReviewRequired);  // before the note is looked at

  ok("evidence.claim_link", {{"claim_id", id}, {"source_id", "pending"}, {"relation", "SUPPORTS"}});
  auto claim = ok("evidence.claim_link", {{"claim_id", id}, {"source_id", "gone"}, {"relation", "CONTEXT"}});
  const auto review = find(claim, "SOURCE_UNVERIFIED");
  ASSERT_FALSE(review.is_null()) << claim.dump();
  ASSERT_EQ(review["severity"], "REVIEW");
  const auto blocking = find(claim, "SOURCE_NOT_FOUND");
  ASSERT_EQ(blocking["severity"], "BLOCKING") << claim.dump();

  e = run("evidence.claim_finding_resolve",
          {{"claim_id", "nope"}, {"finding_id", "nope"}, {"resolved", true}, {"note", ""}});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "No se ha encontrado: claim");
  e = resolve("nope", true, long_note);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::NotFound);
  EXPECT_EQ(e.error().message, "No se ha encontrado: hallazgo");
  // The note is long enough, so the refusal comes from the severity alone.
  e = resolve(blocking["id"], true, long_note);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::ReviewRequired);
  EXPECT_EQ(e.error().message, "Este hallazgo no se puede descartar con una nota.");
  EXPECT_EQ(e.error().recovery, "Corrige la frase o la fuente, o excluye la afirmación de la pieza.");
  EXPECT_FALSE(e.error().detail || e.error().retryable);
  // A note needs eight characters after trimming: "  abcdefg  " is 11 characters long but leaves
  // 7. The accepted note further down has exactly 8 letters, which take 16 bytes, so characters
  // are counted and not bytes.
  for (const json& note : {json("  abcdefg  "), json("ab"), json()}) {
    // The null in the list only stands for a missing note. Sent as null it would fail in decoding,
    // with another message.
    e = resolve(review["id"], true, note.is_null() ? json(json::value_t::discarded) : note);
    ASSERT_FALSE(e) << note.dump();
    EXPECT_EQ(e.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(e.error().message, "Explica brevemente por qué lo das por resuelto (queda registrado).");
  }
  EXPECT_EQ(contracts::json::to_value(stored(id)), claim);  // nothing written by a refusal

  auto resolved = resolve(review["id"], true, "  áéíóúñüç  ");
  ASSERT_TRUE(resolved) << resolved.error().log_text();
  auto kept = find(*resolved, "SOURCE_UNVERIFIED");
  // The evaluation that follows a resolution keeps the finding's id, so the same id can be used
  // again to change the note.
  EXPECT_EQ(kept["id"], review["id"]);
  EXPECT_EQ(kept["resolved"], true);
  EXPECT_EQ(kept["resolution_note"], "áéíóúñüç");
  EXPECT_EQ(contracts::json::to_value(stored(id)), *resolved);

  // Resolving a finding that is already resolved is no error: the new note replaces the old one.
  auto renoted = resolve(review["id"], true, long_note);
  ASSERT_TRUE(renoted);
  EXPECT_EQ(find(*renoted, "SOURCE_UNVERIFIED")["resolution_note"], long_note);

  // Reopening needs no note, and the next evaluation gives the finding open.
  auto reopened = resolve(review["id"], false, json(json::value_t::discarded));
  ASSERT_TRUE(reopened);
  auto open = find(*reopened, "SOURCE_UNVERIFIED");
  EXPECT_EQ(open["resolved"], false);
  EXPECT_TRUE(open["resolution_note"].is_null());
  // A second resolution by the id the answer carries sets it aside again.
  auto twice = resolve(open["id"], true, long_note);
  ASSERT_TRUE(twice) << twice.error().log_text();
  EXPECT_EQ(find(*twice, "SOURCE_UNVERIFIED")["resolved"], true);
}

TEST_F(ClaimCommands, ConfirmationAndWithdrawal) {
  put_source("s", 1, "Efecto del ejercicio", "El ejercicio mejora el sueño en adultos.",
             contracts::EvidenceType::Guideline, "10.1/s");
  // Worded as a belief, this sentence can be confirmed without any linked source, while the
  // factual one in ConfirmationRefusedWhileFindingsArePending is refused for lacking one.
  auto claim = create({{"text", "Creo que el ejercicio mejora el sueño."}, {"piece_id", "p"}});
  const std::string id = claim["id"];
  ASSERT_FALSE(find(claim, "HUMAN_CONFIRMATION_PENDING").is_null()) << claim.dump();

  auto confirm = [&](const std::string& claim_id, bool confirmed, const json& name, const json& note) {
    json args = {{"claim_id", claim_id}, {"confirmed", confirmed}};
    if (!name.is_discarded()) args["reviewer_name"] = name;
    if (!note.is_discarded()) args["note"] = note;
    return run("evidence.claim_confirm", args);
  };
  const json none(json::value_t::discarded);
  auto e = confirm("nope", true, "", none);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "No se ha encontrado: claim");
  // A name made only of blanks, the non-breaking space included, counts as no name.
  e = confirm(id, true, " \u00a0 ", none);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(e.error().message, "Indica quién confirma la afirmación.");

  auto rx = ctx_->events.subscribe();
  auto confirmed = confirm(id, true, "  Dra. Ruiz ", "  revisada  ");
  ASSERT_TRUE(confirmed) << confirmed.error().log_text();
  EXPECT_EQ((*confirmed)["status"], "VERIFICADO");
  EXPECT_EQ((*confirmed)["validation_level"], "HUMAN_EDITORIAL");
  EXPECT_TRUE(find(*confirmed, "HUMAN_CONFIRMATION_PENDING").is_null());
  EXPECT_EQ((*confirmed)["needs_rereview"], false);
  const auto row = texts("SELECT fingerprint || '|' || reviewer_name || '|' || note FROM evidence_claim_confirmations");
  ASSERT_EQ(row.size(), 1u);
  // The answer and the confirmation row must hold the same fingerprint, since it ties the
  // confirmation to the claim as it was reviewed.
  const std::string fingerprint = (*confirmed)["reviewed_fingerprint"];
  EXPECT_EQ(row[0], fingerprint + "|Dra. Ruiz|revisada");
  EXPECT_EQ(fingerprint.size(), 64u);
  EXPECT_EQ(contracts::json::to_value(stored(id)), *confirmed);
  EXPECT_GE(changes(rx).size(), 1u);
  auto lines = audit();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].subject, "claim:" + id);
  EXPECT_EQ(lines[0].project_id, std::nullopt);
  // The whole detail is compared, so the reviewer's name and note must not appear in it; they are
  // kept in the confirmation row.
  EXPECT_EQ(lines[0].detail,
            (json{{"status", "VERIFICADO"}, {"level", "HUMAN_EDITORIAL"}, {"fingerprint", fingerprint}}));

  // A changed sentence outdates the confirmation; confirming again replaces the row.
  auto edited = ok("evidence.claim_update", {{"id", id}, {"patch", {{"text", "Creo que el ejercicio mejora mucho el sueño."}}}});
  // The edit keeps the confirmation row but marks the claim for another look, so an outdated
  // confirmation can be told from one that was never given.
  EXPECT_EQ(edited["needs_rereview"], true);
  EXPECT_FALSE(find(edited, "DEPENDENCY_CHANGED").is_null());
  EXPECT_EQ(count("evidence_claim_confirmations"), 1);
  auto again = confirm(id, true, "Dr. Gil", none);
  ASSERT_TRUE(again) << again.error().log_text();
  EXPECT_EQ((*again)["status"], "VERIFICADO");
  // The omitted note is stored as an empty string. A NULL would make the whole SQL concatenation
  // NULL, and the text would not end in the bare separator.
  EXPECT_EQ(texts("SELECT reviewer_name || '|' || note FROM evidence_claim_confirmations"),
            std::vector<std::string>{"Dr. Gil|"});
  EXPECT_EQ(audit().size(), 2u);

  // Withdrawal: no name needed, no audit line.
  auto withdrawn = confirm(id, false, "", none);
  ASSERT_TRUE(withdrawn);
  EXPECT_EQ((*withdrawn)["status"], "REVISAR");
  EXPECT_TRUE((*withdrawn)["reviewed_fingerprint"].is_null());
  EXPECT_FALSE(find(*withdrawn, "HUMAN_CONFIRMATION_PENDING").is_null());
  EXPECT_EQ(count("evidence_claim_confirmations"), 0);
  EXPECT_EQ(audit().size(), 2u);
  // Withdrawing again, with no row left and neither name nor note sent, still succeeds.
  EXPECT_TRUE(confirm(id, false, none, none));

  // Resolving the INFO notice is accepted, and the rules add it again, open.
  const auto notice = find(*withdrawn, "HUMAN_CONFIRMATION_PENDING");
  // Unlike a blocking finding, this notice can be resolved without an error, but it follows from
  // the missing confirmation, so the evaluation brings it back open. Only confirming the claim
  // removes it.
  auto resolved = ok("evidence.claim_finding_resolve",
                     {{"claim_id", id}, {"finding_id", notice["id"]}, {"resolved", true}, {"note", "Lo veo bien así."}});
  EXPECT_EQ(find(resolved, "HUMAN_CONFIRMATION_PENDING")["resolved"], false);
}

TEST_F(ClaimCommands, ConfirmationRefusedWhileFindingsArePending) {
  auto stale = put_source("stale", 3, "Pendiente");
  stale.validation_status = ce::SourceValidationStatus::Pending;
  ASSERT_TRUE(evidence::db::put(*ctx_, stale));
  const std::string id = create({{"text", "El ejercicio reduce el riesgo cardiovascular."}, {"piece_id", "p"}})["id"];
  auto e = run("evidence.claim_confirm", {{"claim_id", id}, {"confirmed", true}, {"reviewer_name", "Dra. Ruiz"}});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::ReviewRequired);
  EXPECT_EQ(e.error().message, "No se puede confirmar: hay hallazgos pendientes.");
  // The detail is exactly one message, so the missing source is the only finding in the way at
  // this point.
  EXPECT_EQ(e.error().detail, "Esta afirmación no tiene ninguna fuente que la respalde.");
  EXPECT_EQ(e.error().recovery, "Resuelve o corrige cada hallazgo antes de confirmar.");
  EXPECT_FALSE(e.error().retryable);
  EXPECT_EQ(count("evidence_claim_confirmations"), 0);

  // Two pending findings: both messages, joined by a middle dot.
  auto c = stored(id);
  // Written straight to the store, without an evaluation. The link contradicts the claim and
  // records version 1 of a pending source now at version 3. Two messages come back although the
  // stored findings gave one, so confirming evaluates the claim afresh.
  c.links = {{"stale", std::nullopt, ce::EvidenceRelation::Contradicts, 1}};
  put_claim(c);
  e = run("evidence.claim_confirm", {{"claim_id", id}, {"confirmed", true}, {"reviewer_name", "Dra. Ruiz"}});
  ASSERT_FALSE(e);
  ASSERT_TRUE(e.error().detail);
  EXPECT_NE(e.error().detail->find(" · "), std::string::npos) << *e.error().detail;
  EXPECT_EQ(audit().size(), 0u);
}

}  // namespace

namespace {

TEST_F(ClaimCommands, ConfirmationRefreshesTheLinkVersions) {
  put_source("s", 1, "Efecto del ejercicio", "El ejercicio mejora el sueño en adultos.",
             contracts::EvidenceType::Guideline, "10.1/s");
  const std::string id = create({{"text", "Creo que el ejercicio mejora el sueño."}, {"piece_id", "p"}})["id"];
  ok("evidence.claim_link", {{"claim_id", id}, {"source_id", "s"}, {"relation", "SUPPORTS"}});
  auto c = stored(id);
  ASSERT_EQ(c.links.size(), 1u);
  EXPECT_EQ(c.links[0].source_version, 1u);

  // The same text under a higher version number, so the version kept in the link is the only thing
  // out of date.
  put_source("s", 4, "Efecto del ejercicio", "El ejercicio mejora el sueño en adultos.",
             contracts::EvidenceType::Guideline, "10.1/s");
  auto confirmed = run("evidence.claim_confirm", {{"claim_id", id}, {"confirmed", true}, {"reviewer_name", "Dra. Ruiz"}});
  ASSERT_TRUE(confirmed) << confirmed.error().log_text();
  // Confirming moves the link from version 1 to 4, so the reviewer's confirmation stands for the
  // source as it is now. A newer version alone does not prevent confirming.
  EXPECT_EQ((*confirmed)["links"][0]["source_version"], 4);
  EXPECT_EQ(stored(id).links[0].source_version, 4u);
  EXPECT_EQ((*confirmed)["status"], "VERIFICADO");
}

}  // namespace

}  // namespace claims_commands_test
