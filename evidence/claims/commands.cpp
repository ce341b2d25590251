/*
 * Carries out the user's commands on claims: finding, listing, linking to sources, writing,
 * rewording, settling findings and confirming. Commands that edit a stored claim load it, change
 * it in memory and hand it to save_and_evaluate, so that its evaluation follows the new text and
 * links. create evaluates before its first save instead, and confirm evaluates both before and
 * after storing the confirmation. A claim's links, findings and source versions are shared by
 * these commands, which is why the order of writes in link, unlink and confirm matters.
 */
#include "evidence/claims/commands.hpp"

#include <algorithm>
#include <utility>

#include <unicode/uchar.h>

#include "contracts/ids.hpp"
#include "core/audit/audit.hpp"
#include "core/store/db.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_evidence.hpp"
#include "evidence/claims/evaluation.hpp"
#include "evidence/claims/extract.hpp"
#include "evidence/claims/sentences.hpp"
#include "evidence/claims/storage.hpp"
#include "evidence/db.hpp"
#include "evidence/guardian/store.hpp"
#include "evidence/rules/checks.hpp"
#include "evidence/rules/evaluate.hpp"
#include "evidence/sources/meta.hpp"
#include "evidence/text.hpp"
#include "privacy/pattern.hpp"

namespace evidence::claims {

namespace {

namespace ce = contracts::evidence;
namespace det = privacy::detector;
using contracts::AppError;
using contracts::ErrorCode;

AppError missing_scope() { return AppError::invalid("Indica el guion o la pieza."); }

// Sets both fields outright, so passing nullopt clears a detail or recovery the error already had.
AppError with(AppError e, std::optional<std::string> detail, std::optional<std::string> recovery) {
  e.detail = std::move(detail);
  e.recovery = std::move(recovery);
  return e;
}

// Maps each code point to exactly one, so a position in the result is also a position in the
// original text; quote_position relies on this. The loop has no step of its own: next_cp moves i
// forward. The byte count is a sufficient reserve, since a UTF-8 character takes at least one
// byte.
std::vector<char32_t> lowered_code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(static_cast<char32_t>(u_tolower(det::next_cp(text, i))));
  return out;
}

// Values are bound to the ? marks in the order given and never become part of the SQL text, so
// notes and names may hold quotes.
Status exec(const AppContext& ctx, std::string_view sql, const auto&... values) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = core::store::Statement::prepare(**lease, sql);
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind_all(values...); !st) return st;
  if (auto done = stmt->run(); !done) return contracts::fail(std::move(done).error());
  return {};
}

// Saves the claim as changed by a command, then evaluates it again against the disclosures.
Result<Claim> save_and_evaluate(const AppContext& ctx, Claim claim) {
  // The claim is stored before it is evaluated, and the disclosures are read afresh for each call.
  // The claim is taken by value, so callers move theirs in and use the returned one.
  claim.updated_at = contracts::ids::now_ts();
  if (auto st = evidence::db::put(ctx, claim); !st) return contracts::fail(std::move(st).error());
  auto disclosures = conflicts(ctx);
  if (!disclosures) return contracts::fail(std::move(disclosures).error());
  if (auto ev = evaluate_and_save(ctx, claim, *disclosures); !ev) return contracts::fail(std::move(ev).error());
  return claim;
}

}  // namespace

// Gives the first match, ignoring case, as a half-open range counted in code points, not bytes.
// "el dolor" in "Sí: el Dolor" gives 4 and 12, although the "í" takes two bytes and the byte
// offset would be 5.
std::optional<std::pair<std::uint32_t, std::uint32_t>> quote_position(std::string_view text,
                                                                       std::string_view excerpt) {
  const auto haystack = lowered_code_points(text);
  const auto needle = lowered_code_points(excerpt);
  // An empty needle would match at the very start and give the range 0 to 0, so it is reported as
  // not found.
  if (needle.empty()) return std::nullopt;
  const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  if (it == haystack.end()) return std::nullopt;
  const auto start = static_cast<std::uint32_t>(it - haystack.begin());
  return std::pair{start, start + static_cast<std::uint32_t>(needle.size())};
}

// The piece wins when both ids are given, and list follows the same order.
Result<std::vector<Claim>> extract(const AppContext& ctx, const ClaimScopeArgs& scope) {
  if (scope.piece_id) return extract_for_piece(ctx, *scope.piece_id);
  if (scope.script_id) return extract_for_script(ctx, *scope.script_id);
  return contracts::fail(missing_scope());
}

Result<std::vector<Claim>> list(const AppContext& ctx, const ClaimScopeArgs& scope) {
  if (scope.piece_id) {
    auto piece = core::store::get_piece<contracts::ContentPiece>(*ctx.store, *scope.piece_id);
    if (!piece) return contracts::fail(std::move(piece).error());
    return for_piece(ctx, *piece);
  }
  if (!scope.script_id) return contracts::fail(missing_scope());
  auto claims = ctx.store->list_by<Claim>("script_id", *scope.script_id);
  if (!claims) return claims;
  // Claims that carry a piece id are left to the piece's own list, even if they carry this
  // script's id too.
  std::erase_if(*claims, [](const Claim& c) { return c.piece_id.has_value(); });
  sort_by_creation(*claims);
  return claims;
}

// Links a claim to a source that is already in the library, with or without a quote. A quote has
// to be found in the source's available text before anything is written. Linking the same source
// again replaces the earlier link.
Result<Claim> link(const AppContext& ctx, const ClaimLinkArgs& args) {
  auto claim = ctx.store->get<Claim>(args.claim_id);
  if (!claim) return contracts::fail(std::move(claim).error());
  auto source = ctx.store->find<ce::SourceRecord>(args.source_id);
  if (!source) return contracts::fail(std::move(source).error());
  // find reports a missing source as an empty result and not as an error, which leaves room for a
  // message telling the user to import it first.
  if (!*source) {
    return contracts::fail(with(AppError::make(ErrorCode::NotFound, "Esa fuente no está en tu biblioteca."),
                                std::nullopt,
                                "Impórtala primero por DOI o PMID: no se pueden enlazar referencias que no existan "
                                "como registro."));
  }
  const ce::SourceRecord& record = **source;

  // A quote made only of spaces counts as none: the link is then stored without a span, and no
  // source text is read.
  std::optional<std::string> excerpt;
  if (args.quote) {
    std::string trimmed(evidence::text::trim(*args.quote));
    if (!trimmed.empty()) excerpt = std::move(trimmed);
  }
  std::optional<std::string> span_id;
  if (excerpt) {
    if (char_count(*excerpt) > kMaxExcerptChars) {
      return contracts::fail(AppError::invalid(
          "El extracto es demasiado largo. Cita solo el pasaje breve que respalda la frase."));
    }
    auto text = sources::text_of(ctx, record);
    if (!text) return contracts::fail(std::move(text).error());
    const rules::SourceText& available = *text;
    // This search decides whether the quote is accepted, and its result names the part of the
    // source to take the offsets from. Without a match the command ends with neither span nor link
    // stored.
    const auto location = rules::locate_quote(available, *excerpt);
    if (!location) {
      return contracts::fail(with(
          AppError::invalid("El extracto no aparece literalmente en el texto disponible de la fuente."),
          "NO_VERIFICABLE_CON_EL_TEXTO_DISPONIBLE",
          "Copia el pasaje exacto del resumen, o añade el texto completo obtenido legalmente. No se guardan citas "
          "que no se puedan comprobar."));
    }
    // A view into the text held by `text`, so it must not outlive this block. If the chosen part
    // is absent it stays empty, and the span simply gets no offsets.
    std::string_view located;
    switch (*location) {
      case ce::SpanLocation::Abstract:
        if (available.abstract_text) located = *available.abstract_text;
        break;
      case ce::SpanLocation::FullText:
        if (available.full_text) located = *available.full_text;
        break;
      case ce::SpanLocation::Title: located = available.title; break;
    }
    ce::EvidenceSpan span;
    span.id = contracts::ids::new_id();
    span.source_id = record.id;
    span.location = *location;
    span.quote = *excerpt;
    // The offsets are an extra: if this plain comparison misses a quote that locate_quote
    // accepted, the span is still stored as verified, only without a position.
    if (const auto pos = quote_position(located, *excerpt)) {
      span.char_start = pos->first;
      span.char_end = pos->second;
    }
    span.quote_verified = true;
    span.created_at = contracts::ids::now_ts();
    // The span is stored before the claim, so the saved link never names a span id that does not
    // exist yet.
    if (auto st = evidence::db::put(ctx, span); !st) return contracts::fail(std::move(st).error());
    span_id = span.id;
  }

  // Keeps at most one link per source after this command. The new one replaces the relation, the
  // span and the source version together, and a repeat without a quote leaves the link without a
  // span.
  std::erase_if(claim->links, [&](const ce::ClaimLink& l) { return l.source_id == record.id; });
  claim->links.push_back(ce::ClaimLink{record.id, span_id, args.relation, record.version});
  auto saved = save_and_evaluate(ctx, std::move(*claim));
  if (!saved) return saved;
  // This call and the next are reached only after the claim has been saved, so neither is made for
  // a link that was not stored.
  if (auto st = relinked(ctx, saved->id, record.id); !st) return contracts::fail(std::move(st).error());
  if (auto st = guardian::ensure_watch_for_source(ctx, record); !st) return contracts::fail(std::move(st).error());
  return saved;
}

// Removing a source that is not linked is no error: nothing is remembered for it, but the claim is
// still saved and evaluated again.
Result<Claim> unlink(const AppContext& ctx, const ClaimUnlinkArgs& args) {
  auto claim = ctx.store->get<Claim>(args.claim_id);
  if (!claim) return contracts::fail(std::move(claim).error());
  const auto removed =
      std::erase_if(claim->links, [&](const ce::ClaimLink& l) { return l.source_id == args.source_id; });
  // Remembered before the save, so no extraction in between links the source again.
  if (removed > 0) {
    if (auto st = unlinked(ctx, claim->id, args.source_id); !st) return contracts::fail(std::move(st).error());
  }
  return save_and_evaluate(ctx, std::move(*claim));
}

// Builds a claim from the user's own sentence. The evaluation is applied to the claim in memory
// first, so a single save stores the text and its result together.
Result<Claim> create(const AppContext& ctx, const ClaimCreateArgs& args) {
  const std::string_view text = evidence::text::trim(args.text);
  if (word_count(text) < kMinClaimWords) {
    return contracts::fail(AppError::invalid("La afirmación debe ser una oración completa."));
  }
  if (!args.piece_id && !args.script_id) {
    return contracts::fail(AppError::invalid("Indica el guion o la pieza a la que pertenece la afirmación."));
  }
  // A kind given by the user comes first, then the one classify finds in the text, and Factual
  // when it finds none.
  const ClaimKind kind = args.kind ? *args.kind : classify(text).value_or(ClaimKind::Factual);
  Claim claim = blank_claim(text, kind);
  // Both ids are kept when both are given. Because of the piece id, list then leaves the claim out
  // of the script's claims.
  claim.piece_id = args.piece_id;
  claim.script_id = args.script_id;
  claim.script_block_id = args.script_block_id;
  auto disclosures = conflicts(ctx);
  if (!disclosures) return contracts::fail(std::move(disclosures).error());
  auto context = eval_context(ctx, claim, *disclosures);
  if (!context) return contracts::fail(std::move(context).error());
  apply(claim, rules::evaluate(claim, *context), *context);
  if (auto st = evidence::db::put(ctx, claim); !st) return contracts::fail(std::move(st).error());
  return claim;
}

// Fields missing from the patch stay as they are. In particular, new text alone does not change
// the kind, whereas the structure is worked out again unless the patch brings its own.
Result<Claim> update(const AppContext& ctx, const std::string& id, const ClaimPatch& patch) {
  auto claim = ctx.store->get<Claim>(id);
  if (!claim) return contracts::fail(std::move(claim).error());
  if (patch.text) {
    const std::string_view text = evidence::text::trim(*patch.text);
    if (word_count(text) < kMinClaimWords) {
      return contracts::fail(AppError::invalid("La afirmación debe ser una oración completa."));
    }
    // A detected claim keeps the sentence it was found in, so the next extraction finds the
    // reworded claim instead of making a new one from that sentence.
    if (text != claim->text && !claim->detected_text && (claim->script_id || claim->piece_id)) {
      // Only the first rewording sets this: a claim changed from A to B and then to C still holds
      // A.
      claim->detected_text = claim->text;
    }
    claim->text = std::string(text);
    if (!patch.structure) claim->structure = structure(text);
  }
  if (patch.kind) claim->kind = *patch.kind;
  if (patch.structure) claim->structure = *patch.structure;
  // resolve_finding refuses to close this finding with a note, so it is dropped here, before the
  // claim is saved and evaluated again.
  std::erase_if(claim->findings, [](const ce::ReviewFinding& f) { return f.rule == "CLAIM_TEXT_CHANGED"; });
  return save_and_evaluate(ctx, std::move(*claim));
}

// Marks one finding of a claim as resolved with a written reason, or opens it again. The finding
// is changed in place inside the claim, so `it` must not be used once the claim has been moved
// into the save.
Result<Claim> resolve_finding(const AppContext& ctx, const ClaimFindingResolveArgs& args) {
  auto claim = ctx.store->get<Claim>(args.claim_id);
  if (!claim) return contracts::fail(std::move(claim).error());
  const auto it = std::find_if(claim->findings.begin(), claim->findings.end(),
                               [&](const ce::ReviewFinding& f) { return f.id == args.finding_id; });
  if (it == claim->findings.end()) return contracts::fail(AppError::not_found("hallazgo"));
  if (args.resolved) {
    // Blocking findings are refused whatever their rule, and the three named rules whatever their
    // severity. They have to be dealt with by changing the sentence, the source or the piece.
    if (it->severity == ce::FindingSeverity::Blocking || it->rule == "DEPENDENCY_CHANGED" ||
        it->rule == "CLAIM_TEXT_CHANGED" || it->rule == "NO_EVIDENCE") {
      return contracts::fail(with(AppError::make(ErrorCode::ReviewRequired, "Este hallazgo no se puede descartar con una nota."),
                                  std::nullopt, "Corrige la frase o la fuente, o excluye la afirmación de la pieza."));
    }
    std::string note(evidence::text::trim(args.note));
    // Length is measured after trimming, so spaces cannot make up the minimum.
    if (char_count(note) < kMinNoteChars) {
      return contracts::fail(AppError::invalid("Explica brevemente por qué lo das por resuelto (queda registrado)."));
    }
    it->resolved = true;
    it->resolution_note = std::move(note);
  } else {
    // Opening a finding again has no conditions and drops the old note, so a later resolution
    // needs a new one.
    it->resolved = false;
    it->resolution_note.reset();
  }
  return save_and_evaluate(ctx, std::move(*claim));
}

// Records or withdraws a person's confirmation of a claim. Confirming runs in a fixed order:
// evaluate and check, store the confirmation, bring the link versions up to date, evaluate again,
// then write the audit line.
Result<Claim> confirm(const AppContext& ctx, const ClaimConfirmArgs& args) {
  auto claim = ctx.store->get<Claim>(args.claim_id);
  if (!claim) return contracts::fail(std::move(claim).error());
  auto disclosures = conflicts(ctx);
  if (!disclosures) return contracts::fail(std::move(disclosures).error());

  // Withdrawing needs no reviewer name. Deleting where no confirmation exists changes nothing and
  // is not an error, and the evaluation that follows no longer finds the row.
  if (!args.confirmed) {
    if (auto st = exec(ctx, "DELETE FROM evidence_claim_confirmations WHERE claim_id = ?", args.claim_id); !st) {
      return contracts::fail(std::move(st).error());
    }
    if (auto ev = evaluate_and_save(ctx, *claim, *disclosures); !ev) return contracts::fail(std::move(ev).error());
    return std::move(*claim);
  }

  const std::string reviewer(evidence::text::trim(args.reviewer_name));
  if (reviewer.empty()) return contracts::fail(AppError::invalid("Indica quién confirma la afirmación."));
  auto context = eval_context(ctx, *claim, *disclosures);
  if (!context) return contracts::fail(std::move(context).error());
  // The decision rests on an evaluation made now, not on the findings stored with the claim, which
  // may date from before a source or disclosure changed.
  const auto evaluation = rules::evaluate(*claim, *context);
  if (const auto check = rules::confirmable(evaluation.findings); !check.confirmable) {
    return contracts::fail(with(AppError::make(ErrorCode::ReviewRequired, "No se puede confirmar: hay hallazgos pendientes."),
                                check.refusal, "Resuelve o corrige cada hallazgo antes de confirmar."));
  }
  // Holds one confirmation per claim: confirming again overwrites the reviewer, note, time and
  // fingerprint. The fingerprint is that of the evaluation just checked, so the row records which
  // state was confirmed.
  if (auto st = exec(ctx,
                     "INSERT INTO evidence_claim_confirmations(claim_id, fingerprint, reviewer_name, note, "
                     "confirmed_at) VALUES (?,?,?,?,?) ON CONFLICT(claim_id) DO UPDATE SET fingerprint = "
                     "excluded.fingerprint, reviewer_name = excluded.reviewer_name, note = excluded.note, "
                     "confirmed_at = excluded.confirmed_at",
                     args.claim_id, evaluation.fingerprint, reviewer, std::string(evidence::text::trim(args.note)),
                     contracts::ids::now_ts());
      !st) {
    return contracts::fail(std::move(st).error());
  }
  // Confirming accepts the sources as they stand now, so each link takes the current version of
  // its source. A link whose source is not in the context keeps its old version.
  for (auto& link : claim->links) {
    const auto it = context->sources.find(link.source_id);
    if (it != context->sources.end()) link.source_version = it->second.record.version;
  }
  // The updated versions and the confirmation row are both stored before the second evaluation, so
  // that it works from the confirmed state.
  if (auto st = evidence::db::put(ctx, *claim); !st) return contracts::fail(std::move(st).error());
  if (auto ev = evaluate_and_save(ctx, *claim, *disclosures); !ev) return contracts::fail(std::move(ev).error());
  // Status and level are read after the second evaluation, while the fingerprint is the one
  // written to the confirmation row, so the audit line and the row can be matched.
  nlohmann::json detail = {{"status", contracts::json::to_value(claim->status)},
                           {"level", contracts::json::to_value(claim->validation_level)},
                           {"fingerprint", evaluation.fingerprint}};
  if (auto line = core::audit::record(*ctx.db, core::audit::AuditKind::ClaimReviewed, std::nullopt,
                                      "claim:" + args.claim_id, std::move(detail));
      !line) {
    return contracts::fail(std::move(line).error());
  }
  return std::move(*claim);
}

// Each handler only unpacks its arguments and passes them on. Deleting is the exception in name:
// it goes to withdraw, not to a plain delete from the store.
void register_commands(core::router::CommandRouter& router) {
  using core::router::Context;
  router.add<ClaimScopeArgs>("evidence.claims_extract", [](Context c, ClaimScopeArgs a) { return extract(*c, a); });
  router.add<ClaimScopeArgs>("evidence.claims_list", [](Context c, ClaimScopeArgs a) { return list(*c, a); });
  router.add<ClaimLinkArgs>("evidence.claim_link", [](Context c, ClaimLinkArgs a) { return link(*c, a); });
  router.add<ClaimUnlinkArgs>("evidence.claim_unlink", [](Context c, ClaimUnlinkArgs a) { return unlink(*c, a); });
  router.add<ClaimCreateArgs>("evidence.claim_create", [](Context c, ClaimCreateArgs a) { return create(*c, a); });
  router.add<ClaimUpdateArgs>("evidence.claim_update",
                              [](Context c, ClaimUpdateArgs a) { return update(*c, a.id, a.patch); });
  router.add<core::router::IdArg>("evidence.claim_delete",
                                  [](Context c, core::router::IdArg a) { return evidence::claims::withdraw(*c, a.id); });
  router.add<ClaimFindingResolveArgs>("evidence.claim_finding_resolve",
                                      [](Context c, ClaimFindingResolveArgs a) { return resolve_finding(*c, a); });
  router.add<ClaimConfirmArgs>("evidence.claim_confirm", [](Context c, ClaimConfirmArgs a) { return confirm(*c, a); });
}

}  // namespace evidence::claims
