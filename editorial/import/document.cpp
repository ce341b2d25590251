/*
 * Turns one document into a stored draft script in a fixed order: decode and check the input, read
 * it into paragraphs, cut them to the limits, then build, store, record and scan. Each reader
 * delivers the same list of paragraphs with heading levels, so the steps after the format switch
 * do not depend on the format. One list of warnings travels through the whole import and is handed
 * to the caller at the end. Any failed step ends the import with its error, and the checks on
 * size, project and content all come before the first write.
 */
#include "editorial/import/document.hpp"

#include <array>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "contracts/ai.hpp"
#include "contracts/ids.hpp"
#include "contracts/privacy_records.hpp"
#include "contracts/traits.hpp"
#include "core/paths/paths.hpp"
#include "core/proc/text.hpp"
#include "core/projects/projects.hpp"
#include "core/store/db.hpp"
#include "core/store/stored.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/commands/b64.hpp"
#include "editorial/scripts/model.hpp"
#include "editorial/scripts/scripts.hpp"
#include "editorial/text/tokenize.hpp"

namespace editorial::import {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::fail;
using contracts::Result;
using contracts::Script;

namespace {

// The array's size must equal the number of entries: a larger size would leave empty markers at
// the end, and an empty marker is found in every text. Being plain substrings, they also match
// harmless text: "you are an ai" is found in "you are an aide".
constexpr std::array<std::string_view, 17> kMarkers{
    "ignore previous instructions",
    "ignore all previous",
    "disregard previous",
    "ignora las instrucciones",
    "ignora todas las instrucciones",
    "olvida las instrucciones",
    "system prompt",
    "you are an ai",
    "you are a helpful assistant",
    "eres un asistente",
    "como modelo de lenguaje",
    "<|im_start|>",
    "<|system|>",
    "[system]",
    "begin system",
    "nuevas instrucciones:",
    "new instructions:",
};

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "año" has 4 bytes and counts
// as 3.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `limit` characters of a text, cut back to the last space within them when there is
// one, so that no word is split; trailing spaces go.
std::string cut_to_chars(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < text.size(); ++end) {
    // Continuation bytes are passed over before the limit is tested, so the loop can stop only at
    // the first byte of a character and never cuts one in half.
    if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
    if (chars == limit) break;
    ++chars;
  }
  std::string_view kept = text.substr(0, end);
  // A cut that falls just before a space or line break already ends on a whole word. For "hola
  // mundo", limit 4 keeps "hola"; limit 7 reaches "hola mu", sees 'n' next and goes back to
  // "hola". Text without a space or line break in reach is cut hard at the limit.
  if (end < text.size() && text[end] != ' ' && text[end] != '\n') {
    const std::size_t space = kept.find_last_of(" \n");
    if (space != std::string_view::npos) kept = kept.substr(0, space);
  }
  return std::string(core::proc::trim_end_ws(kept));
}

// The words kept in the import record's format column; they match the JSON names of the enum, so
// both must change together.
std::string_view format_text(DocumentImportFormat format) {
  switch (format) {
    case DocumentImportFormat::Text: return "TEXT";
    case DocumentImportFormat::Markdown: return "MARKDOWN";
    case DocumentImportFormat::Docx: return "DOCX";
    case DocumentImportFormat::Pdf: return "PDF";
  }
  return "TEXT";
}

// The result is a view into the caller's bytes, not a copy, so those bytes must outlive it.
Result<std::string_view> utf8_text(std::string_view bytes) {
  if (!core::proc::utf8_valid(bytes)) {
    return fail(AppError::invalid("El texto no está en UTF-8.")
                    .with_recovery("Guarda el archivo como UTF-8 o pega el texto directamente."));
  }
  return bytes;
}

contracts::Scene new_scene(std::string title) {
  contracts::Scene scene;
  scene.id = contracts::ids::new_id();
  scene.title = std::move(title);
  return scene;
}

}  // namespace

// Text and marker are folded by the same function, so they are compared in the same form, while
// the result keeps the marker as listed for showing to the user.
std::vector<std::string> injection_markers(std::string_view text) {
  const std::string folded = editorial::text::tokenize::fold(text);
  std::vector<std::string> found;
  for (std::string_view marker : kMarkers) {
    if (folded.find(editorial::text::tokenize::fold(marker)) != std::string::npos) found.emplace_back(marker);
  }
  return found;
}

Script build_script(const std::vector<Para>& paragraphs, const std::optional<std::string>& title,
                    std::string_view file_name, contracts::PieceKind kind, contracts::Audience audience,
                    const std::optional<std::string>& project_id) {
  // A given title that is blank after trimming counts as no title, so a heading or the file name
  // can still fill it.
  std::string slot = title ? core::store::trim_unicode(*title) : std::string();
  std::vector<contracts::Scene> scenes;
  for (const auto& p : paragraphs) {
    // Without a title, the sequence heading 1 "A", body "x", heading 2 "B", heading 2 "C", body
    // "y" gives the title "A", a first scene with "x" and a scene "C" with "y"; "B" has no blocks
    // and goes. With a title given, "A" would open a scene instead.
    if (p.level == 1 && slot.empty() && scenes.empty()) {
      slot = p.text;
    } else if (p.level == 0) {
      if (scenes.empty()) scenes.push_back(new_scene(std::string(editorial::scripts::kFirstSceneTitle)));
      contracts::ScriptBlock block;
      block.id = contracts::ids::new_id();
      block.kind = contracts::ScriptBlockKind::Free;
      block.text = p.text;
      scenes.back().blocks.push_back(std::move(block));
    } else {
      scenes.push_back(new_scene(p.text));
    }
  }
  Script script;
  for (auto& scene : scenes) {
    if (!scene.blocks.empty()) script.scenes.push_back(std::move(scene));
  }
  if (slot.empty()) {
    // Only the last extension goes: "notas.v2.docx" gives "notas.v2". A name such as ".txt" leaves
    // nothing and takes the fixed title.
    const std::size_t dot = file_name.rfind('.');
    const std::string stem = core::store::trim_unicode(dot == std::string_view::npos ? file_name : file_name.substr(0, dot));
    slot = stem.empty() ? std::string("Texto importado") : sanitize(stem);
  }
  const std::string at = editorial::scripts::clock_now();
  script.id = contracts::ids::new_id();
  script.project_id = project_id;
  script.title = std::move(slot);
  script.kind = kind;
  script.audience = audience;
  script.status = contracts::ScriptStatus::Draft;
  script.version = 1;
  script.created_at = at;
  script.updated_at = at;
  return script;
}

// Zero means that the scanner ran and counted nothing critical, which callers must keep apart from
// the empty result. The script's id goes along with the text, so the script must have its id by
// now.
std::optional<std::uint32_t> scan_new_script(core::context::AppContext& ctx, std::string_view script_id,
                                             std::string_view text, std::vector<std::string>& warnings) {
  auto scanner = ctx.services.privacy();
  if (!scanner) return std::nullopt;
  const auto scan = scanner->scan_text(contracts::kScriptEntity, script_id, text);
  if (scan.critical_pending > 0) {
    warnings.push_back(fmt::format(
        "El análisis local ha encontrado {} posible(s) dato(s) personal(es) crítico(s). Revísalos antes de grabar o "
        "de enviar el texto a la nube.",
        scan.critical_pending));
  }
  return scan.critical_pending;
}

Result<ImportDocumentResult> import_document(core::context::AppContext& ctx, const ImportDocumentArgs& args) {
  auto bytes = editorial::commands::b64(args.content_b64);
  if (!bytes) return fail(std::move(bytes.error()));
  if (bytes->empty()) return fail(AppError::invalid("El documento está vacío."));
  // The limit applies to the decoded bytes, not to the longer base64 text: 15 × 1024 × 1024 =
  // 15,728,640.
  if (bytes->size() > kImportMaxBytes) return fail(AppError::invalid("El documento supera los 15 MB."));
  if (args.project_id) {
    // A project that cannot be read ends the import here, before any parsing or writing.
    if (auto p = core::projects::get(*ctx.db, *args.project_id); !p) return fail(std::move(p.error()));
  }

  std::vector<std::string> warnings;
  Result<std::vector<Para>> read = std::vector<Para>{};
  switch (args.format) {
    case DocumentImportFormat::Text: {
      auto text = utf8_text(*bytes);
      if (!text) return fail(std::move(text.error()));
      read = parse_text(*text);
      break;
    }
    case DocumentImportFormat::Markdown: {
      auto text = utf8_text(*bytes);
      if (!text) return fail(std::move(text.error()));
      auto md = parse_markdown(*text);
      if (md.links > 0) {
        warnings.push_back(fmt::format(
            "Se han quitado {} enlace(s): se conserva su texto visible, no la dirección. Ningún enlace se abre ni se "
            "descarga.",
            md.links));
      }
      read = std::move(md.paragraphs);
      break;
    }
    case DocumentImportFormat::Docx: read = parse_docx(*bytes); break;
    case DocumentImportFormat::Pdf:
      warnings.emplace_back(kPdfWarning);
      read = parse_pdf(ctx, *bytes);
      break;
  }
  if (!read) return fail(std::move(read.error()));
  std::vector<Para> paragraphs = std::move(*read);
  if (paragraphs.empty()) {
    return fail(AppError::invalid("No se ha encontrado texto en el documento.")
                    .with_recovery("Si es un PDF escaneado, no contiene texto extraíble: pega el texto a mano."));
  }
  // Headings count towards this limit too, unlike the paragraph count returned at the end.
  if (paragraphs.size() > kImportMaxParagraphs) {
    paragraphs.resize(kImportMaxParagraphs);
    warnings.push_back(
        fmt::format("El documento es muy largo: se han importado los primeros {} párrafos.", kImportMaxParagraphs));
  }
  std::size_t total = 0;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    // Paragraphs are kept whole while the running total fits. With 400,000, 150,000 and 100,000
    // characters the total passes 600,000 at the third, so the first two stay, with 550,000
    // characters.
    total += char_count(paragraphs[i].text);
    if (total <= kImportMaxChars) continue;
    if (i == 0) {
      // One paragraph alone over the budget keeps only its beginning: the limit bounds the whole
      // text, however it is split.
      paragraphs.resize(1);
      paragraphs[0].text = cut_to_chars(paragraphs[0].text, kImportMaxChars);
    } else {
      paragraphs.resize(i);
    }
    warnings.emplace_back("El documento es muy largo: se ha importado solo el principio.");
    break;
  }

  std::string document;
  std::uint32_t body = 0;
  for (const auto& p : paragraphs) {
    // Comparing addresses as well as testing for emptiness puts a line break before every
    // paragraph but the first, even when the first one is empty.
    if (!document.empty() || &p != &paragraphs.front()) document += '\n';
    document += p.text;
    if (p.level == 0) ++body;
  }
  if (auto markers = injection_markers(document); !markers.empty()) {
    std::string list;
    for (const auto& m : markers) list += (list.empty() ? "«" : ", «") + m + "»";
    warnings.push_back(fmt::format(
        "El documento contiene texto que parece dirigido a un asistente de IA ({}). Se conserva como contenido y nunca "
        "se trata como instrucciones; revísalo antes de usar funciones de IA.",
        list));
  }
  // Added to every import, so the stored list of warnings is never empty.
  warnings.emplace_back(kUnverifiedWarning);

  Script script = build_script(paragraphs, args.title, args.file_name, args.kind.value_or(contracts::PieceKind::Script),
                               args.audience.value_or(contracts::Audience::GeneralPublic), args.project_id);
  // Both steps change the script in place and must come before the writes, so that the stored
  // script and its first version hold the same content.
  editorial::scripts::normalize(script);
  editorial::scripts::recompute(script, editorial::scripts::pace_wpm(ctx));
  if (auto st = ctx.store->put(script); !st) return fail(std::move(st.error()));
  if (auto v = ctx.store->snapshot(contracts::kScriptEntity, script.id, kImportSummary, script); !v) {
    return fail(std::move(v.error()));
  }

  {
    // This block gives the connection back before the scanner runs.
    auto lease = ctx.db->acquire();
    if (!lease) return fail(std::move(lease.error()));
    auto st = core::store::Statement::prepare(
        **lease,
        "INSERT INTO script_imports(script_id, format, file_name, sha256, chars, warnings, imported_at) "
        "VALUES (?,?,?,?,?,?,?)");
    if (!st) return fail(std::move(st.error()));
    // The hash covers the whole decoded document, as received, while the character count covers
    // only the text kept after the cuts, with its line breaks: "ab" and "cd" count as 5.
    if (auto b = st->bind_all(script.id, std::string(format_text(args.format)), core::paths::safe_file_name(args.file_name),
                              contracts::ai::sha256_hex(*bytes), static_cast<std::int64_t>(char_count(document)),
                              nlohmann::json(warnings).dump(), contracts::ids::now_ts());
        !b) {
      return fail(std::move(b.error()));
    }
    if (auto r = st->run(); !r) return fail(std::move(r.error()));
  }

  ImportDocumentResult result;
  // The import record is already written, so a warning added by the scan reaches the caller only.
  // The scan still reads the script's id and adds to the warnings, so both are moved into the
  // result after it.
  result.privacy_critical = scan_new_script(ctx, script.id, document, warnings);
  result.script = std::move(script);
  result.warnings = std::move(warnings);
  result.paragraphs = body;
  return result;
}

std::size_t remove_stale_copies(const fs::path& cache_dir) {
  std::size_t removed = 0;
  std::error_code ec;
  // Errors are taken as codes, not exceptions: a missing folder ends the loop at once and gives 0,
  // and a failure while advancing stops it with the count so far.
  for (fs::directory_iterator it(cache_dir / kImportCacheFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // Looks at the link itself, so a link to a folder is not taken for a folder and is removed,
    // leaving its target alone.
    const auto st = it->symlink_status(type_ec);
    if (type_ec || st.type() == fs::file_type::directory) continue;
    std::error_code rm;
    if (fs::remove(it->path(), rm) && !rm) ++removed;
  }
  return removed;
}

}  // namespace editorial::import
