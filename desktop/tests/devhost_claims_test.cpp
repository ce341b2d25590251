// Claims on the running development host, offline: a declared source with a supplied full text; a
// script citing it extracted twice (the second run finds the same claim and writes nothing); a
// claim created by hand, listed, linked with a quote found in the full text, its open finding set
// aside with a note, confirmed by a named person and the confirmation withdrawn.
#include <string>
#include <vector>

#include "desktop/tests/devhost_fixture.hpp"

namespace devhost_claims_test {

namespace {

using devhost_test::DevHost;
using nlohmann::json;

// The quote linked further down is located by position in this text, so adding or removing a
// character before "la marcha diaria" shifts the offsets the test expects.
constexpr const char* kFullText =
    "Métodos: ensayo con 400 adultos durante doce meses. Resultados: caminar treinta minutos al día redujo la "
    "presión arterial sistólica en 5 mmHg frente al grupo control. Conclusión: la marcha diaria es una medida "
    "sencilla y segura para personas con hipertensión leve.";
// Used both as the script text and as the expected claim, so extraction has to return the sentence
// word for word, final full stop included.
constexpr const char* kSentence = "Caminar treinta minutos al día reduce la presión arterial sistólica en 5 mmHg.";
// Carries the title given to the declared source, so the two change together. It is expected as
// the message of the finding and again as the detail of the refused confirmation.
constexpr const char* kUnverified =
    "«Caminar y presión arterial en adultos» es una referencia manual que no se ha podido comprobar contra un "
    "proveedor.";

class DevHostClaims : public DevHost {
 protected:
  // The rules of the claim's findings, in order.
  static std::vector<std::string> rules(const json& claim) {
    // Keeps the order the host sent, and resolved findings too, so comparing the whole vector
    // checks the sequence and also that no further finding is present.
    std::vector<std::string> out;
    for (const auto& f : claim["findings"]) out.push_back(f["rule"]);
    return out;
  }
  // Looks a finding up by rule instead of by position and returns a copy of the first match. The
  // copy belongs to the claim passed in: after a command returns a new claim, look it up again.
  static json finding(const json& claim, const std::string& rule) {
    for (const auto& f : claim["findings"]) {
      if (f["rule"] == rule) return f;
    }
    // ADD_FAILURE records the miss without leaving the function, so an empty object is still
    // needed as a return value.
    ADD_FAILURE() << "no " << rule << " in " << claim.dump();
    return json::object();
  }
  // Takes the full envelope from `rpc`, with `ok` and `error`, not the unwrapped result that
  // `data` gives.
  void expect_error(const json& envelope, const std::string& code, const std::string& message) {
    EXPECT_EQ(envelope["ok"], false) << envelope.dump();
    EXPECT_EQ(envelope["error"]["code"], code) << envelope.dump();
    EXPECT_EQ(envelope["error"]["message"], message) << envelope.dump();
  }
};

TEST_F(DevHostClaims, DeclaredSourceScriptExtractedTwiceAndAClaimLinkedResolvedConfirmedWithdrawn) {
  // Goes offline before the source is declared, so the declaration is answered PENDING and the
  // source stays unverified. The SOURCE_UNVERIFIED findings below depend on this.
  data("egress.set_offline", {{"offline", true}});
  const json declared = data("evidence.source_add_declared", {{"title", "Caminar y presión arterial en adultos"},
                                                              {"authors", {"Ruiz Gil, Eva"}},
                                                              {"journal", "Rev Clin"},
                                                              {"year", 2022}});
  EXPECT_EQ(declared["outcome"], "PENDING");
  const std::string source_id = declared["source"]["id"];
  const json with_text = data("evidence.source_fulltext_set",
                              {{"source_id", source_id}, {"text", kFullText}, {"origin", "copia del autor"}});
  EXPECT_EQ(with_text["text_availability"], "FULL_TEXT");

  // A script block citing the source: its one claim sentence becomes a claim linked to it.
  json s = data("editorial.script_create", {{"title", "Presión arterial"}, {"template_id", "en_blanco"}});
  // Two sentences go into the block, but only the first states something to check: the extraction
  // below must return one claim, not two.
  s["scenes"][0]["blocks"][0]["text"] = std::string(kSentence) + " Hoy hablamos de hábitos.";
  // The braces make a JSON array with one id; without them the field would become a plain string.
  s["scenes"][0]["blocks"][0]["source_ids"] = {source_id};
  // The saved script replaces the local one, so the block id compared below is the one the host
  // answered with.
  s = data("editorial.script_save", {{"script", s}});
  const std::string script_id = s["id"];
  const json first = data("evidence.claims_extract", {{"script_id", script_id}});
  ASSERT_EQ(first.size(), 1u) << first.dump();
  const json extracted = first[0];
  EXPECT_EQ(extracted["text"], kSentence);
  EXPECT_EQ(extracted["kind"], "FACTUAL");
  EXPECT_EQ(extracted["script_block_id"], s["scenes"][0]["blocks"][0]["id"]);
  EXPECT_EQ(extracted["structure"]["absolute_effect"], "5 mmHg");
  // Citing a source in a block gives a link without a passage, hence the null span. The version is
  // 2 once the source has been declared and then given its text. Parsing the expected text makes
  // the comparison independent of key order.
  EXPECT_EQ(extracted["links"], json::parse(R"([{"evidence_span_id":null,"relation":"SUPPORTS","source_id":")" +
                                            source_id + R"(","source_version":2}])"));
  // The causal finding belongs to this wording ("reduce la presión"); the claim made by hand below
  // cites the same source and gets only SOURCE_UNVERIFIED.
  EXPECT_EQ(rules(extracted), (std::vector<std::string>{"SOURCE_UNVERIFIED", "CAUSAL_LANGUAGE"}));
  EXPECT_EQ(extracted["status"], "REVISAR");
  // The raw rows are kept as well as the answer, so a rewrite that changed only the stored text
  // would show too.
  const auto stored_before = query_texts("SELECT data FROM claims");
  const json second = data("evidence.claims_extract", {{"script_id", script_id}});
  EXPECT_EQ(second, first) << "the same claim, findings and times";
  EXPECT_EQ(query_texts("SELECT data FROM claims"), stored_before) << "the second run writes nothing";
  EXPECT_EQ(query_texts("SELECT target FROM guardian_watches"), std::vector<std::string>{})
      << "a manual source without DOI or PMID has nothing to watch";

  // A claim made by hand has no evidence until it is linked.
  expect_error(rpc("evidence.claim_create", {{"text", "Muy segura."}, {"script_id", script_id}}), "INVALID_INPUT",
               "La afirmación debe ser una oración completa.");
  // The surrounding spaces are trimmed before storing. The list of two below also shows that the
  // refused "Muy segura." left no claim behind.
  json claim = data("evidence.claim_create", {{"text", "  La marcha diaria es una medida segura. "}, {"script_id", script_id}});
  const std::string claim_id = claim["id"];
  EXPECT_EQ(claim["text"], "La marcha diaria es una medida segura.");
  EXPECT_EQ(rules(claim), std::vector<std::string>{"NO_EVIDENCE"});
  EXPECT_EQ(claim["status"], "EVIDENCIA_INSUFICIENTE");
  const json listed = data("evidence.claims_list", {{"script_id", script_id}});
  ASSERT_EQ(listed.size(), 2u);
  // The extracted claim comes first and the handmade one second; the last check of the test relies
  // on this position again.
  EXPECT_EQ(listed[0]["id"], extracted["id"]);
  EXPECT_EQ(listed[1], claim);

  // Linked with a quote: only a passage found in the source's text is kept, with its place.
  expect_error(rpc("evidence.claim_link", {{"claim_id", claim_id}, {"source_id", source_id}, {"relation", "SUPPORTS"},
                                           {"quote", "una medida sencilla y barata"}}),
               "INVALID_INPUT", "El extracto no aparece literalmente en el texto disponible de la fuente.");
  // The quote refused above differs from the full text only in its last word, "barata" for
  // "segura". This second refusal is about the source id, with no quote involved.
  expect_error(rpc("evidence.claim_link", {{"claim_id", claim_id}, {"source_id", "no-existe"}, {"relation", "SUPPORTS"}}),
               "NOT_FOUND", "Esa fuente no está en tu biblioteca.");
  // Neither refused link may leave a passage stored, so the span read below can only come from the
  // successful link.
  EXPECT_TRUE(query_texts("SELECT id FROM evidence_spans").empty());
  claim = data("evidence.claim_link", {{"claim_id", claim_id},
                                       {"source_id", source_id},
                                       {"relation", "SUPPORTS"},
                                       {"quote", " La marcha diaria es una medida sencilla y segura "}});
  ASSERT_EQ(claim["links"].size(), 1u);
  const std::string span_id = claim["links"][0]["evidence_span_id"];
  // `at(0)` throws if the span was not stored, where indexing an empty vector would be undefined
  // behaviour.
  const json span = json::parse(query_texts("SELECT data FROM evidence_spans WHERE id = '" + span_id + "'").at(0));
  EXPECT_EQ(span["source_id"], source_id);
  EXPECT_EQ(span["location"], "FULL_TEXT");
  // Stored as the caller typed it apart from the outer spaces: the capital "La" stays, although
  // the full text has "la" there, so the search ignores case.
  EXPECT_EQ(span["quote"], "La marcha diaria es una medida sencilla y segura");
  // Offsets count characters, not UTF-8 bytes: 179 characters precede "la marcha", five of them
  // accented, so a byte count would give 184. The end is exclusive: the quote has 48 characters
  // and 179 + 48 = 227.
  EXPECT_EQ(span["char_start"], 179);
  EXPECT_EQ(span["char_end"], 227);
  EXPECT_EQ(span["quote_verified"], true);
  // Linking recomputes the findings: NO_EVIDENCE is gone and the state of the source takes its
  // place, which also moves the status on from EVIDENCIA_INSUFICIENTE.
  EXPECT_EQ(rules(claim), std::vector<std::string>{"SOURCE_UNVERIFIED"});
  EXPECT_EQ(finding(claim, "SOURCE_UNVERIFIED")["message"], kUnverified);
  EXPECT_EQ(claim["status"], "REVISAR");

  // Not confirmable while the finding is open; set aside with a note, it is.
  json refused = rpc("evidence.claim_confirm", {{"claim_id", claim_id}, {"confirmed", true}, {"reviewer_name", "Dra. Ruiz"}});
  expect_error(refused, "REVIEW_REQUIRED", "No se puede confirmar: hay hallazgos pendientes.");
  // The detail repeats the message of the finding that blocks the confirmation, so the user can
  // see what is pending.
  EXPECT_EQ(refused["error"]["detail"], kUnverified);
  const std::string finding_id = finding(claim, "SOURCE_UNVERIFIED")["id"];
  // A note of five letters once trimmed is refused, and the finding stays open for the next call.
  expect_error(rpc("evidence.claim_finding_resolve",
                   {{"claim_id", claim_id}, {"finding_id", finding_id}, {"resolved", true}, {"note", " corta "}}),
               "INVALID_INPUT", "Explica brevemente por qué lo das por resuelto (queda registrado).");
  claim = data("evidence.claim_finding_resolve", {{"claim_id", claim_id},
                                                  {"finding_id", finding_id},
                                                  {"resolved", true},
                                                  {"note", "  Artículo leído en papel. "}});
  // Resolving does not remove the finding: it remains in the claim, marked and with its trimmed
  // note.
  const json resolved = finding(claim, "SOURCE_UNVERIFIED");
  EXPECT_EQ(resolved["resolved"], true);
  EXPECT_EQ(resolved["resolution_note"], "Artículo leído en papel.");

  // A name made of spaces counts as missing, even now that no finding blocks the confirmation.
  expect_error(rpc("evidence.claim_confirm", {{"claim_id", claim_id}, {"confirmed", true}, {"reviewer_name", "  "}}),
               "INVALID_INPUT", "Indica quién confirma la afirmación.");
  claim = data("evidence.claim_confirm",
               {{"claim_id", claim_id}, {"confirmed", true}, {"reviewer_name", " Dra. Ruiz "}, {"note", "Revisada."}});
  EXPECT_EQ(claim["status"], "VERIFICADO") << claim.dump();
  EXPECT_TRUE(claim["reviewed_fingerprint"].is_string()) << claim.dump();
  // Joining the columns lets one text query check name, note and fingerprint together, and the
  // one-element vector shows that the refused attempts stored no confirmation. In SQLite a NULL in
  // any column would make the whole joined value NULL.
  EXPECT_EQ(query_texts("SELECT reviewer_name || '|' || note || '|' || fingerprint FROM evidence_claim_confirmations"),
            std::vector<std::string>{"Dra. Ruiz|Revisada.|" + claim["reviewed_fingerprint"].get<std::string>()});
  // Exactly one event: the two refused confirmations are not recorded as reviews.
  EXPECT_EQ(query_texts("SELECT subject FROM audit_events WHERE kind = 'CLAIM_REVIEWED'"),
            std::vector<std::string>{"claim:" + claim_id});

  // Withdrawn: no confirmation left, and the claim waits for one again.
  claim = data("evidence.claim_confirm", {{"claim_id", claim_id}, {"confirmed", false}});
  // Withdrawing needs no reviewer name. It deletes the row instead of marking it and clears the
  // fingerprint in the claim.
  EXPECT_TRUE(query_texts("SELECT claim_id FROM evidence_claim_confirmations").empty());
  EXPECT_TRUE(claim["reviewed_fingerprint"].is_null()) << claim.dump();
  EXPECT_EQ(claim["status"], "REVISAR");
  // With the other finding set aside, the missing confirmation is what keeps the claim at REVISAR.
  EXPECT_EQ(finding(claim, "HUMAN_CONFIRMATION_PENDING")["message"],
            "Las comprobaciones automáticas no han encontrado problemas. Falta tu confirmación.");
  EXPECT_EQ(finding(claim, "SOURCE_UNVERIFIED")["resolved"], true) << "the note set aside stays";
  // Reading the list again shows that the withdrawal was stored and not just returned by the
  // command.
  EXPECT_EQ(data("evidence.claims_list", {{"script_id", script_id}})[1], claim);
}

}  // namespace

}  // namespace devhost_claims_test
