/*
 * Evaluates one claim against the sources and spans gathered for it and returns findings,
 * fingerprint, validation level and status. `run` goes through the links first, which raises
 * source findings and collects the sources that back the claim; the wording rules then work on
 * that shared `Working` state. Earlier resolutions are carried over once those findings exist, and
 * the status is decided last because it depends on which remain open. The claim and the context
 * are only read, and storing the result is left to the caller.
 */
#include "evidence/rules/evaluate.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "evidence/rules/checks.hpp"
#include "evidence/rules/wording.hpp"
#include "evidence/text.hpp"
#include "privacy/pattern.hpp"

namespace evidence::rules {
namespace {

namespace ce = contracts::evidence;
using ce::EvidenceRelation;
using ce::FindingSeverity;
using ce::SourceNotice;
using ce::SourceValidationStatus;
using ce::SpanLocation;
using contracts::ReviewStatus;

// Contradicts and Context links do not back a claim, so they neither prevent NO_EVIDENCE nor raise
// its validation level.
bool supports(EvidenceRelation r) { return r == EvidenceRelation::Supports || r == EvidenceRelation::PartiallySupports; }

bool has_notice(const ce::SourceRecord& r, SourceNotice n) {
  return std::find(r.notices.begin(), r.notices.end(), n) != r.notices.end();
}

// The title is not optional in `SourceText`, so it is copied into the caller's `title` to return
// the same type for each part. That variable must outlive the returned reference.
const std::optional<std::string>& part(const SourceText& text, SpanLocation loc, std::optional<std::string>& title) {
  switch (loc) {
    case SpanLocation::Abstract: return text.abstract_text;
    case SpanLocation::FullText: return text.full_text;
    case SpanLocation::Title: break;
  }
  title = text.title;
  return title;
}

// Whether the link names a span of the context whose quote its source still holds.
bool excerpt_holds(const ce::EvidenceSpan& span, const SourceCtx& source) {
  std::optional<std::string> title;
  const auto& text = part(source.text, span.location, title);
  // A part the source does not have counts as not holding the quote, so a span taken from an
  // abstract that has since gone fails here.
  return text && contains_literal(*text, span.quote);
}

std::string trimmed(std::string_view s) { return std::string(evidence::text::trim(s)); }

// Serves one evaluation: `run` moves the result out at the end, so it must not be called twice.
// Claim and context are held by reference and must outlive the object.
class Engine {
 public:
  Engine(const ce::Claim& claim, const EvalContext& ctx) : claim_(claim), ctx_(ctx) {}

  Evaluation run() {
    w_.folded = folded_sentence(claim_.text);
    w_.figures = claim_figures(claim_.text);
    // Must come before the NO_EVIDENCE test and the wording rules, since this loop fills
    // `supporting`.
    for (const auto& link : claim_.links) link_rules(link);
    // Interpretations and opinions may stand without a source; factual claims and recommendations
    // may not. Having links is not enough: a claim with nothing but Context links also ends up
    // here.
    if (claim_.kind != ce::ClaimKind::Interpretation && claim_.kind != ce::ClaimKind::Opinion && w_.supporting.empty())
      raise("NO_EVIDENCE", FindingSeverity::Review, std::nullopt, "Esta afirmación no tiene ninguna fuente que la respalde.",
            "Enlaza una fuente real (DOI/PMID) o preséntala como opinión.");
    prepare_sources(w_);
    wording_rules(claim_, ctx_, w_, out_.findings);

    out_.fingerprint = fingerprint(claim_, ctx_);
    // A claim that was never confirmed has no stored fingerprint and so needs no second review; it
    // just awaits its first.
    out_.needs_rereview = ctx_.confirmed_fingerprint && *ctx_.confirmed_fingerprint != out_.fingerprint;
    if (out_.needs_rereview)
      raise("DEPENDENCY_CHANGED", FindingSeverity::Review, std::nullopt,
            "La frase o alguna de sus fuentes ha cambiado desde que la confirmaste.",
            "Vuelve a revisarla y confírmala de nuevo.");
    // Runs after the findings that may be carried were raised and before `decide_status`, which
    // ignores resolved ones.
    carry_resolutions();
    // Computed before the status because a confirmed claim has this value replaced there.
    out_.validation_level = level();
    decide_status();
    return std::move(out_);
  }

 private:
  void raise(std::string_view rule, FindingSeverity sev, std::optional<std::string> source, std::string message,
             std::optional<std::string> suggestion) {
    out_.findings.push_back(
        finding(std::string(rule), sev, claim_, std::move(source), std::move(message), std::move(suggestion)));
  }

  // Raises what one link gives cause for and, if the source may back the claim, adds it to
  // `supporting`. One link can raise several findings, for example an unverified preprint.
  void link_rules(const ce::ClaimLink& link) {
    const auto it = ctx_.sources.find(link.source_id);
    if (it == ctx_.sources.end()) {
      raise("SOURCE_NOT_FOUND", FindingSeverity::Blocking, link.source_id, "La fuente enlazada ya no existe en la biblioteca.",
            "Vuelve a enlazar una fuente real o retira la afirmación.");
      // Without a record there is nothing more to test, and the link does not count as support.
      return;
    }
    const SourceCtx& src = it->second;
    const ce::SourceRecord& rec = src.record;
    const std::string& title = rec.title;
    // With no note the messages below would end in a blank, which is why they pass through
    // `trimmed`.
    const std::string note = src.validation_note.value_or("");
    switch (rec.validation_status) {
      case SourceValidationStatus::Pending:
      case SourceValidationStatus::Unreachable:
        raise("SOURCE_UNVERIFIED", FindingSeverity::Review, rec.id,
              rec.provider == ce::SourceProvider::Manual
                  ? fmt::format("«{}» es una referencia manual que no se ha podido comprobar contra un proveedor.", title)
                  : fmt::format("«{}» todavía no se ha podido validar.", title),
              "Añade su DOI o PMID, o confirma tú la referencia dejando constancia.");
        break;
      case SourceValidationStatus::NotFound:
        raise("SOURCE_NOT_FOUND", FindingSeverity::Blocking, rec.id,
              trimmed(fmt::format("La referencia «{}» no existe en ningún proveedor oficial. {}", title, note)),
              "Corrige el identificador o sustituye la referencia.");
        break;
      case SourceValidationStatus::Mismatch:
        raise("SOURCE_ID_MISMATCH", FindingSeverity::Blocking, rec.id,
              trimmed(fmt::format("El identificador declarado no corresponde a «{}». {}", title, note)),
              "Comprueba el DOI/PMID: apunta a otro artículo.");
        break;
      case SourceValidationStatus::Validated: break;
    }
    const bool backing = supports(link.relation);
    // The relation sets the weight: a retracted paper blocks a claim it backs, but gives mere
    // information when linked as context or as a contradiction.
    if (has_notice(rec, SourceNotice::Retracted) || has_notice(rec, SourceNotice::Withdrawn))
      raise("RETRACTED_SOURCE", backing ? FindingSeverity::Blocking : FindingSeverity::Info, rec.id,
            fmt::format("«{}» está retractado o retirado.", title),
            "No puede respaldar una afirmación. Sustituye la fuente o retira la afirmación.");
    if (backing && has_notice(rec, SourceNotice::ExpressionOfConcern))
      raise("EXPRESSION_OF_CONCERN", FindingSeverity::Review, rec.id,
            fmt::format("«{}» tiene una expresión de preocupación editorial.", title),
            "Valora si la fuente sigue siendo adecuada.");
    if (backing && has_notice(rec, SourceNotice::Corrected))
      raise("CORRECTED_SOURCE", FindingSeverity::Info, rec.id, fmt::format("«{}» tiene una corrección publicada.", title),
            "Comprueba que la corrección no afecta al dato que citas.");
    if (backing && has_notice(rec, SourceNotice::Preprint))
      raise("PREPRINT_SOURCE", FindingSeverity::Review, rec.id,
            fmt::format("«{}» es un preprint: no ha pasado revisión por pares.{}", title,
                        has_notice(rec, SourceNotice::HasPublishedVersion) ? " Existe una versión publicada: cítala." : ""),
            "Dilo en la pieza o usa una fuente revisada.");
    if (link.relation == EvidenceRelation::Contradicts)
      raise("CONTRADICTING_SOURCE", FindingSeverity::Review, rec.id,
            fmt::format("«{}» está enlazada como evidencia que contradice la afirmación.", title),
            "Presenta la discrepancia o matiza la afirmación.");
    if (link.evidence_span_id) {
      const auto span = ctx_.spans.find(*link.evidence_span_id);
      // The quote is compared with the text at hand now, so an edited or replaced source text can
      // turn a once valid link into a blocking finding.
      if (span != ctx_.spans.end() && !excerpt_holds(span->second, src))
        raise("QUOTE_NOT_IN_SOURCE", FindingSeverity::Blocking, rec.id,
              "El extracto enlazado ya no aparece literalmente en el texto disponible de la fuente.",
              "Selecciona de nuevo el extracto en el texto real de la fuente.");
    }
    // Pending and unreachable sources still count as support, with a finding to review. Not found
    // and mismatched ones do not, so a claim resting on those alone also gets NO_EVIDENCE. The
    // pointer refers into the context's map, which stays unchanged during the run.
    if (backing && rec.validation_status != SourceValidationStatus::NotFound &&
        rec.validation_status != SourceValidationStatus::Mismatch)
      w_.supporting.push_back(&src);
  }

  // A resolution survives while rule, source and sentence are unchanged. Each earlier finding is
  // carried at most once, so twins never share one id.
  void carry_resolutions() {
    std::vector<bool> used(claim_.findings.size(), false);
    for (auto& f : out_.findings) {
      // These are raised open again on each run: a blocking problem, a missing source or a changed
      // text is cleared by removing its cause, not by an earlier note.
      if (f.severity == FindingSeverity::Blocking || f.rule == "DEPENDENCY_CHANGED" || f.rule == "CLAIM_TEXT_CHANGED" ||
          f.rule == "NO_EVIDENCE")
        continue;
      for (std::size_t i = 0; i < claim_.findings.size(); ++i) {
        const auto& prev = claim_.findings[i];
        // If two equal findings are raised and one earlier twin was resolved, the first takes that
        // resolution and the second stays open.
        if (used[i] || !prev.resolved || prev.rule != f.rule || prev.source_id != f.source_id ||
            prev.sentence != f.sentence)
          continue;
        used[i] = true;
        // Keeping the earlier id lets references to the resolved finding stay valid.
        f.id = prev.id;
        f.resolved = true;
        f.resolution_note = prev.resolution_note;
        break;
      }
    }
  }

  // True when at least one backing link has a span in one of the given parts and the source still
  // holds its quote there. Links whose span or source the context lacks are passed over.
  bool verified_excerpt(std::initializer_list<SpanLocation> where) const {
    for (const auto& link : claim_.links) {
      if (!supports(link.relation) || !link.evidence_span_id) continue;
      const auto span = ctx_.spans.find(*link.evidence_span_id);
      const auto src = ctx_.sources.find(link.source_id);
      if (span == ctx_.spans.end() || src == ctx_.sources.end()) continue;
      if (std::find(where.begin(), where.end(), span->second.location) == where.end()) continue;
      if (excerpt_holds(span->second, src->second)) return true;
    }
    return false;
  }

  // Tries the levels from strongest to weakest and returns the first that holds, so the order of
  // the tests matters.
  ce::ValidationLevel level() const {
    using L = ce::ValidationLevel;
    // `none_of` is true for an empty list, so a claim without supporting sources is Unchecked too.
    if (std::none_of(w_.supporting.begin(), w_.supporting.end(),
                     [](const SourceCtx* s) { return s->record.validation_status == SourceValidationStatus::Validated; }))
      return L::Unchecked;
    if (verified_excerpt({SpanLocation::FullText})) return L::FullText;
    if (w_.figures_confirmed) {
      for (const SourceCtx* s : w_.supporting) {
        if (!s->text.full_text) continue;
        const auto nums = evidence::text::numbers(*s->text.full_text, dot_decimal(s->record));
        // One source must hold all the figures. If the claim gives 12 and 30, a text with 12 and
        // another with 30 do not add up to FullText.
        const bool all = std::all_of(w_.figures.begin(), w_.figures.end(), [&](const evidence::text::Num& f) {
          return std::any_of(nums.begin(), nums.end(), [&](const evidence::text::Num& n) { return figure_match(n, f); });
        });
        if (all) return L::FullText;
      }
    }
    if (verified_excerpt({SpanLocation::Title, SpanLocation::Abstract})) return L::TitleAbstract;
    // A claim without figures has none to confirm, so it may still reach this level through its
    // wording.
    if (w_.figures_confirmed || w_.figures.empty()) {
      for (const SourceCtx* s : w_.with_text)
        if (evidence::text::concordance(claim_.text, s->text.all()).first >= 1) return L::TitleAbstract;
    }
    // What remains is that a validated source exists; nothing tied the claim to its text.
    return L::ExistenceMetadata;
  }

  // The first case that applies wins, from worst to best. With one open blocking finding and two
  // to review the status is Bloqueado.
  void decide_status() {
    const auto& fs = out_.findings;
    auto any = [&](auto pred) { return std::any_of(fs.begin(), fs.end(), pred); };
    if (any([](const ce::ReviewFinding& f) { return f.severity == FindingSeverity::Blocking && !f.resolved; })) {
      out_.status = ReviewStatus::Bloqueado;
    } else if (any([](const ce::ReviewFinding& f) { return f.rule == "NO_EVIDENCE"; })) {
      // The rule name alone decides, with no look at `resolved`, since NO_EVIDENCE is not carried
      // over as resolved.
      out_.status = ReviewStatus::EvidenciaInsuficiente;
    } else if (any([](const ce::ReviewFinding& f) { return f.severity == FindingSeverity::Review && !f.resolved; })) {
      out_.status = ReviewStatus::Revisar;
    } else if (ctx_.confirmed_fingerprint && *ctx_.confirmed_fingerprint == out_.fingerprint) {
      // Needs both an equal fingerprint and no open REVIEW or BLOCKING finding: a confirmed claim
      // whose source later gets a new notice to review falls back to Revisar.
      out_.status = ReviewStatus::Verificado;
      // The person's confirmation outranks whatever level the automatic checks reached.
      out_.validation_level = ce::ValidationLevel::HumanEditorial;
    } else {
      // Reached when the claim has no stored confirmation, as a differing one has already raised
      // DEPENDENCY_CHANGED and ended in Revisar. Being Info, this finding does not stop
      // `confirmable`.
      raise("HUMAN_CONFIRMATION_PENDING", FindingSeverity::Info, std::nullopt,
            "Las comprobaciones automáticas no han encontrado problemas. Falta tu confirmación.", std::nullopt);
      out_.status = ReviewStatus::Revisar;
    }
  }

  const ce::Claim& claim_;
  const EvalContext& ctx_;
  Working w_;
  Evaluation out_;
};

}  // namespace

// A fresh engine per call, so no findings or figures pass from one claim to the next.
Evaluation evaluate(const ce::Claim& claim, const EvalContext& ctx) { return Engine(claim, ctx).run(); }

}  // namespace evidence::rules
