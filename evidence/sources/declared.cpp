/*
 * Turns a reference typed by hand into a stored source record. `add_declared` checks the typed
 * fields first, so bad input is refused before anything is looked up or stored. If an identifier
 * was given it asks the providers, and when the titles agree it stores the provider's record
 * instead of the typed one. Otherwise it keeps the typed data as a manual record, with a status
 * and a note that say why it was not confirmed.
 */
#include "evidence/sources/declared.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/egress/url.hpp"
#include "core/store/stored_evidence.hpp"
#include "evidence/db.hpp"
#include "evidence/providers/classify.hpp"
#include "evidence/providers/crossref.hpp"
#include "evidence/providers/pubmed.hpp"
#include "evidence/sources/meta.hpp"
#include "evidence/sources/store.hpp"
#include "evidence/text.hpp"

namespace evidence::sources {

namespace {

using contracts::AppError;
using contracts::evidence::SourceProvider;
using contracts::evidence::SourceValidationStatus;
using Kind = SourceIdentifier::Kind;

// Lowest title similarity, inclusive, at which a found record is taken for the same article.
// Lowering it lets the record of another article replace what the user typed; raising it turns
// small differences in the title into mismatches.
constexpr float kSameTitle = 0.5F;

std::string trimmed(std::string_view text) { return std::string(evidence::text::trim(text)); }

// Present and not blank after trimming.
std::optional<std::string> given(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = trimmed(*text);
  // A field holding only spaces counts as not filled in, so a blank address or identifier is
  // ignored by `add_declared` rather than refused.
  if (t.empty()) return std::nullopt;
  return t;
}

// Stores the manual record and its note; the answer carries the record as stored.
Result<DeclaredSourceResult> store_manual(const AppContext& ctx, SourceRecord record,
                                          const std::optional<std::string>& resolved_title, const std::string& note,
                                          std::string message) {
  // The record goes in before the note that refers to its id. If the note then fails, the caller
  // gets an error although the record has already been put.
  if (auto st = evidence::db::put(ctx, record); !st) return contracts::fail(std::move(st).error());
  if (auto st = set_meta_note(ctx, record.id, record.title, resolved_title, note); !st) {
    return contracts::fail(std::move(st).error());
  }
  // Read before the record is moved into the answer.
  const auto outcome = record.validation_status;
  return DeclaredSourceResult{std::move(record), outcome, std::move(message)};
}

}  // namespace

// Builds the record from the typed fields alone. The level stays `Unchecked` whatever the status,
// because the content of a manual record has not been compared with anything.
SourceRecord manual_record(const ManualSourceArgs& args, SourceValidationStatus status) {
  SourceRecord r = evidence::providers::blank(SourceProvider::Manual);
  r.provider = SourceProvider::Manual;
  r.title = trimmed(args.title);
  for (const auto& typed : args.authors) {
    const std::string_view text = evidence::text::trim(typed);
    if (text.empty()) continue;
    contracts::evidence::Author a;
    // Only the first comma separates the names: "Apellido, Nombre" gives a family and a given
    // name. Without a comma, as for an organisation, the whole text becomes the family name, and
    // "Apellido," leaves the given name unset.
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) {
      a.family = std::string(text);
    } else {
      a.family = trimmed(text.substr(0, comma));
      if (auto g = trimmed(text.substr(comma + 1)); !g.empty()) a.given = std::move(g);
    }
    r.authors.push_back(std::move(a));
  }
  if (args.journal && !evidence::text::trim(*args.journal).empty()) r.journal = args.journal;
  r.year = args.year;
  // An empty string stands for no address; `add_declared` tests for it to build one from the
  // identifier.
  r.canonical_url = args.url ? trimmed(*args.url) : std::string();
  r.evidence_type = args.evidence_type.value_or(contracts::EvidenceType::Unknown);
  r.validation_status = status;
  r.validation_level = contracts::evidence::ValidationLevel::Unchecked;
  return r;
}

// Accepts only http and https addresses with a host, so a mailto or ftp address is refused.
bool is_web_address(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  // Tabs and line breaks are removed wherever they stand, as URL parsers for the web do, so an
  // address broken by pasting can still be read.
  std::copy_if(text.begin(), text.end(), std::back_inserter(clean),
               [](char c) { return c != '\t' && c != '\n' && c != '\r'; });
  const auto url = core::egress::ParsedUrl::parse(clean);
  return url && (url->scheme() == "http" || url->scheme() == "https") && !url->host().empty();
}

Result<DeclaredSourceResult> add_declared(const AppContext& ctx, const ManualSourceArgs& args,
                                          const ProviderCalls& calls) {
  if (evidence::text::trim(args.title).empty()) {
    return contracts::fail(AppError::invalid("La referencia necesita al menos un título."));
  }
  if (const auto url = given(args.url); url && !is_web_address(*url)) {
    return contracts::fail(AppError::invalid("La URL de la referencia no es válida."));
  }
  std::optional<SourceIdentifier> id;
  if (const auto typed = given(args.identifier)) {
    // Text that is not recognised as an identifier is an error. Treating it as absent would store
    // a mistyped DOI as a plain manual reference.
    id = evidence::text::detect_identifier(*typed);
    if (!id) return contracts::fail(AppError::invalid("El identificador declarado no es un DOI ni un PMID."));
  }

  // With nothing to look up, the record is stored as `Pending` and no provider is called.
  if (!id) {
    return store_manual(ctx, manual_record(args, SourceValidationStatus::Pending), std::nullopt,
                        "Referencia manual sin identificador: no se puede comprobar contra un proveedor.",
                        "Guardada como referencia manual no verificada.");
  }

  auto answer = lookup(ctx, *id, calls);
  const std::string d = describe(*id);
  // `NotFound` is the starting value, so the branch for that answer below only has to write the
  // note.
  SourceValidationStatus status = SourceValidationStatus::NotFound;
  std::optional<std::string> resolved_title;
  std::string note;
  if (auto* found = std::get_if<Found>(&answer)) {
    // The record is moved away only when the titles agree, so the mismatch case can still read its
    // title afterwards.
    if (evidence::text::title_similarity(args.title, found->record.title) >= kSameTitle) {
      auto stored = upsert(ctx, std::move(found->record), found->partial);
      if (!stored) return contracts::fail(std::move(stored).error());
      return DeclaredSourceResult{
          std::move(*stored), SourceValidationStatus::Validated,
          "El identificador existe y el título concuerda: se ha guardado el registro del proveedor."};
    }
    // The user's data are kept, and the title the identifier really belongs to is stored beside
    // them.
    status = SourceValidationStatus::Mismatch;
    resolved_title = found->record.title;
    note = fmt::format("El {} existe, pero corresponde a otro artículo: «{}».", d, found->record.title);
  } else if (std::holds_alternative<NotFound>(answer)) {
    note = fmt::format("Ningún proveedor oficial conoce el {}.", d);
  } else {
    // A failed lookup proves nothing about the identifier, so it gets its own status. This branch
    // assumes the only answer left is `Failed`; with another alternative in the variant,
    // `std::get` would throw.
    status = SourceValidationStatus::Unreachable;
    note = fmt::format("No se ha podido comprobar el {} ({}).", d, std::get<Failed>(answer).error.message);
  }

  SourceRecord record = manual_record(args, status);
  // A typed address takes precedence. Otherwise the link comes from the identifier, also after a
  // mismatch or a failed lookup, so the user can open it and compare.
  if (record.canonical_url.empty()) {
    if (id->kind == Kind::Doi) {
      record.canonical_url = std::string(evidence::providers::crossref::kResolverPrefix) + id->value;
    } else if (id->kind == Kind::Pmid) {
      record.canonical_url = fmt::format("https://{}/{}/", evidence::providers::pubmed::kArticleHost, id->value);
    }
  }
  return store_manual(ctx, std::move(record), resolved_title, note, note);
}

}  // namespace evidence::sources
