/*
 * Answers, for one piece, script, session, source or project, what it uses, what uses it and which
 * of its links lead nowhere. The dispatcher at the end picks a walk by type name; the walk loads
 * the root record, follows links stored in it, then searches other records for links that point
 * back. Results gather in a DependencyView, whose root is filled last. A store error ends the
 * walk, whereas a linked record that is simply absent does not, and often becomes a line in the
 * broken list.
 */
#include <algorithm>

#include "contracts/capture_records.hpp"
#include "contracts/edl_records.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/idea_records.hpp"
#include "contracts/media_records.hpp"
#include "core/context/context.hpp"
#include "core/projects/projects.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_library.hpp"
#include "core/store/stored_media.hpp"
#include "core/store/stored_script.hpp"
#include "library/archive/archive.hpp"
#include "library/textutil/textutil.hpp"

namespace library::archive {

namespace tu = library::textutil;
using contracts::AppError;
using contracts::fail;
using contracts::capture::RecordingSession;
using contracts::capture::RecordingState;
using contracts::evidence::Claim;
using contracts::evidence::SourceRecord;

namespace {

// Limits handed to list_all by the walks that find back links by testing records in memory rather
// than through list_by. Raising them makes those walks read and hold more records.
constexpr std::int64_t kScanScripts = 5000;
constexpr std::int64_t kScanIdeas = 5000;
constexpr std::int64_t kScanClaims = 10000;
// Claims are shown by their own text, so it is cut to this many characters to serve as a title.
constexpr std::size_t kClaimTitleChars = 90;

// Gives records of different types the same five fields. The status is free text rather than an
// enum because not each caller has one to offer: an edit passes its revision and a transcript its
// engine.
DepNode node(std::string type, std::string id, std::string title, std::string relation,
             std::optional<std::string> status) {
  return DepNode{std::move(type), std::move(id), std::move(title), std::move(relation), std::move(status)};
}

DepNode piece_node(const ContentPiece& p, std::string relation) {
  return node("piece", p.id, p.title, std::move(relation), tu::enum_text(p.status));
}
DepNode script_node(const Script& s, std::string relation) {
  return node("script", s.id, s.title, std::move(relation), tu::enum_text(s.status));
}
DepNode claim_node(const Claim& c, std::string relation) {
  return node("claim", c.id, std::string(tu::take_chars(c.text, kClaimTitleChars)), std::move(relation),
              tu::enum_text(c.status));
}
DepNode source_node(const SourceRecord& s, std::string relation) {
  return node("source", s.id, s.title, std::move(relation), tu::enum_text(s.validation_status));
}
DepNode session_node(const RecordingSession& s, std::string relation) {
  return node("session", s.id, s.title, std::move(relation), tu::enum_text(s.state));
}
DepNode project_node(const Project& p, std::string relation) {
  return node("project", p.id, p.name, std::move(relation), tu::enum_text(p.status));
}
DepNode idea_node(const contracts::Idea& i, std::string relation) {
  return node("idea", i.id, i.title, std::move(relation), tu::enum_text(i.status));
}

// A linear search, which lets plain vectors serve as lists of ids already met and keep the order
// in which they were met.
template <class T>
bool contains(const std::vector<T>& v, const T& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// Adds each claim, followed by the sources it cites that have not come up before. With claim A
// citing s1 and s2, and claim B citing s2 and s3, the order becomes A, s1, s2, B, s3. It appends
// to the caller's view, so on an error the view may be half filled; piece_walk then drops it.
contracts::Status claim_sources(AppContext& ctx, const std::vector<Claim>& claims, DependencyView& view) {
  std::vector<std::string> seen;
  for (const auto& c : claims) {
    view.uses.push_back(claim_node(c, "afirmación revisable"));
    for (const auto& link : c.links) {
      if (contains(seen, link.source_id)) continue;
      // Noted before the lookup, so a missing source that several claims cite is also reported
      // just once.
      seen.push_back(link.source_id);
      auto s = ctx.store->find<SourceRecord>(link.source_id);
      // The result has two levels: the outer one fails on a store error, the inner one is empty
      // when the record does not exist. Only the second case belongs in the broken list.
      if (!s) return fail(std::move(s.error()));
      if (*s) {
        view.uses.push_back(source_node(**s, "fuente citada"));
      } else {
        view.broken.push_back("Una afirmación enlaza una fuente que ya no existe (" + link.source_id + ").");
      }
    }
  }
  return {};
}

// Declares the variable in the surrounding scope, which is why it is not wrapped in a block of its
// own. It expands to two statements, so it needs a braced body when used under an if or a for, and
// the enclosing function must return a Result.
#define LUMI_DEP_TRY(var, expr)          \
  auto var = (expr);                     \
  if (!var) return fail(std::move(var.error()))

// Follows the links held in the piece itself first, then its claims, and last the pieces and
// exports that point back to it. The piece must exist; the records it links to need not.
Result<DependencyView> piece_walk(AppContext& ctx, const std::string& id) {
  LUMI_DEP_TRY(piece, core::store::get_piece<ContentPiece>(*ctx.store, id));
  DependencyView v;
  // A project that cannot be fetched is recorded as broken instead of ending the walk, so the rest
  // of the view is still built.
  if (auto project = core::projects::get(*ctx.db, piece->project_id)) {
    v.uses.push_back(project_node(*project, "proyecto"));
  } else {
    v.broken.push_back("El proyecto de la pieza ya no existe.");
  }
  if (piece->script_id) {
    LUMI_DEP_TRY(s, ctx.store->find<Script>(*piece->script_id));
    if (*s) v.uses.push_back(script_node(**s, "guion de la pieza"));
    else v.broken.push_back("El guion enlazado ya no existe.");
  }
  if (piece->session_id) {
    LUMI_DEP_TRY(s, ctx.store->find<RecordingSession>(*piece->session_id));
    if (*s) v.uses.push_back(session_node(**s, "sesión grabada (original)"));
    else v.broken.push_back("La sesión de grabación enlazada ya no existe.");
  }
  if (piece->edl_id) {
    LUMI_DEP_TRY(e, ctx.store->find<contracts::media::EditDecisionList>(*piece->edl_id));
    if (*e) {
      // The status slot carries the revision number here: revision 3 is shown as "rev. 3".
      v.uses.push_back(node("edl", (*e)->id, (*e)->title, "edición no destructiva",
                            "rev. " + std::to_string((*e)->revision)));
    } else {
      v.broken.push_back("La edición enlazada ya no existe.");
    }
  }
  // An origin piece that no longer exists gives neither a node nor a broken line, unlike the
  // script, session and edit links above.
  if (piece->derived_from_piece_id) {
    LUMI_DEP_TRY(o, core::store::find_piece<ContentPiece>(*ctx.store, *piece->derived_from_piece_id));
    if (*o) v.uses.push_back(piece_node(**o, "pieza de la que deriva"));
  }
  LUMI_DEP_TRY(claims, ctx.store->list_by<Claim>("piece_id", piece->id));
  if (auto st = claim_sources(ctx, *claims, v); !st) return fail(std::move(st.error()));
  // The link is stored only on the derived piece, so the way back is a filtered search for pieces
  // that name this id.
  LUMI_DEP_TRY(derived,
               core::store::list_pieces<ContentPiece>(*ctx.store, core::store::PieceFilter{"derived_from_piece_id", id}));
  for (const auto& d : *derived) v.used_by.push_back(piece_node(d, "pieza derivada"));
  LUMI_DEP_TRY(exports, ctx.store->list_by<contracts::media::ExportJob>("piece_id", piece->id));
  for (const auto& e : *exports) {
    // An export without an output file still gets a node, under a fixed label. Its status is
    // worded from the completed flag.
    v.used_by.push_back(node("export", e.id, e.output_file.value_or("Exportación"), "exportación",
                             std::string(e.completed ? "validada" : "sin validar")));
  }
  v.root = piece_node(*piece, "pieza");
  return v;
}

// Sources are collected from the blocks of the scenes, once each however often they are cited.
// Claims of the script are added without following their links, so a source cited only by a claim
// does not show up here as it would in piece_walk.
Result<DependencyView> script_walk(AppContext& ctx, const std::string& id) {
  LUMI_DEP_TRY(script, ctx.store->get<Script>(id));
  DependencyView v;
  std::vector<std::string> seen;
  for (const auto& scene : script->scenes) {
    for (const auto& block : scene.blocks) {
      for (const auto& sid : block.source_ids) {
        if (contains(seen, sid)) continue;
        seen.push_back(sid);
        LUMI_DEP_TRY(s, ctx.store->find<SourceRecord>(sid));
        if (*s) v.uses.push_back(source_node(**s, "fuente citada en el guion"));
        else v.broken.push_back("El guion cita una fuente que ya no existe (" + sid + ").");
      }
    }
  }
  if (script->variant_of) {
    LUMI_DEP_TRY(o, ctx.store->find<Script>(*script->variant_of));
    if (*o) v.uses.push_back(script_node(**o, "guion del que es variante"));
  }
  LUMI_DEP_TRY(claims, ctx.store->list_by<Claim>("script_id", script->id));
  for (const auto& c : *claims) v.uses.push_back(claim_node(c, "afirmación revisable"));
  LUMI_DEP_TRY(pieces, core::store::list_pieces<ContentPiece>(*ctx.store, core::store::PieceFilter{"script_id", id}));
  for (const auto& p : *pieces) v.used_by.push_back(piece_node(p, "pieza que usa este guion"));
  // Variants and origin ideas hold the link on their own side, so both lists are read up to their
  // limit and compared one by one with this script's id.
  LUMI_DEP_TRY(scripts, ctx.store->list_all<Script>(kScanScripts));
  for (const auto& s : *scripts) {
    if (s.variant_of && *s.variant_of == script->id) v.used_by.push_back(script_node(s, "variante por audiencia"));
  }
  LUMI_DEP_TRY(ideas, ctx.store->list_all<contracts::Idea>(kScanIdeas));
  for (const auto& i : *ideas) {
    if (i.converted_script_id && *i.converted_script_id == script->id) v.used_by.push_back(idea_node(i, "idea de origen"));
  }
  v.root = script_node(*script, "guion");
  return v;
}

// A session uses at most its project; pieces, transcripts and claims all count as users of it. The
// project is optional, and having none is not a broken link.
Result<DependencyView> session_walk(AppContext& ctx, const std::string& id) {
  LUMI_DEP_TRY(session, ctx.store->get<RecordingSession>(id));
  DependencyView v;
  if (session->project_id) {
    if (auto project = core::projects::get(*ctx.db, *session->project_id)) {
      v.uses.push_back(project_node(*project, "proyecto"));
    } else {
      v.broken.push_back("El proyecto de la sesión ya no existe.");
    }
  }
  // The record can outlive its folder, so the disk is checked separately and the path is put in
  // the message.
  if (!folder_present(session->root_dir)) {
    v.broken.push_back("La carpeta de la sesión no está en disco: " + session->root_dir);
  }
  LUMI_DEP_TRY(pieces, core::store::list_pieces<ContentPiece>(*ctx.store, core::store::PieceFilter{"session_id", id}));
  for (const auto& p : *pieces) v.used_by.push_back(piece_node(p, "pieza montada desde esta sesión"));
  LUMI_DEP_TRY(transcripts, ctx.store->list_by<contracts::media::TimecodedTranscript>("session_id", session->id));
  for (const auto& t : *transcripts) {
    v.used_by.push_back(node("transcript", t.id, "Transcripción", "transcripción local", t.engine));
  }
  LUMI_DEP_TRY(claims, ctx.store->list_by<Claim>("session_id", session->id));
  for (const auto& c : *claims) v.used_by.push_back(claim_node(c, "afirmación dicha en la sesión"));
  v.root = session_node(*session, "sesión");
  // Replaces the enum text for this one state and only on the root. Session nodes made by the
  // other walks keep the enum text.
  if (session->state == RecordingState::ReadyToEdit) v.root.status = "lista para montar";
  return v;
}

// Has no outgoing links to report, so it fills only the used_by list. Citing claims are found
// first because they also lead to the pieces that depend on the source indirectly.
Result<DependencyView> source_walk(AppContext& ctx, const std::string& id) {
  LUMI_DEP_TRY(source, ctx.store->get<SourceRecord>(id));
  DependencyView v;
  LUMI_DEP_TRY(claims, ctx.store->list_all<Claim>(kScanClaims));
  // Pieces are gathered while claims are scanned and looked up afterwards. Three citing claims on
  // pieces P, P and Q thus give three claim nodes but only two piece nodes.
  std::vector<std::string> piece_ids;
  for (const auto& c : *claims) {
    const bool cites = std::any_of(c.links.begin(), c.links.end(),
                                   [&](const contracts::evidence::ClaimLink& l) { return l.source_id == source->id; });
    if (!cites) continue;
    v.used_by.push_back(claim_node(c, "afirmación que la cita"));
    if (c.piece_id && !contains(piece_ids, *c.piece_id)) piece_ids.push_back(*c.piece_id);
  }
  for (const auto& pid : piece_ids) {
    LUMI_DEP_TRY(p, core::store::find_piece<ContentPiece>(*ctx.store, pid));
    if (*p) v.used_by.push_back(piece_node(**p, "pieza que depende de esta fuente"));
  }
  LUMI_DEP_TRY(scripts, ctx.store->list_all<Script>(kScanScripts));
  for (const auto& s : *scripts) {
    bool cites = false;
    for (const auto& scene : s.scenes) {
      // Once a match is found the flag stays true and the search is skipped for the remaining
      // blocks, so a script is listed once even if many of its blocks cite the source.
      for (const auto& block : scene.blocks) cites = cites || contains(block.source_ids, source->id);
    }
    if (cites) v.used_by.push_back(script_node(s, "guion que la cita"));
  }
  LUMI_DEP_TRY(ideas, ctx.store->list_all<contracts::Idea>(kScanIdeas));
  for (const auto& i : *ideas) {
    if (contains(i.source_ids, source->id)) v.used_by.push_back(idea_node(i, "idea basada en esta fuente"));
  }
  v.root = source_node(*source, "fuente");
  return v;
}

// Here an unknown project is an error, because it is the root; in piece_walk and session_walk it
// is only a broken line. Everything found is a user of the project, so the uses list stays empty.
Result<DependencyView> project_walk(AppContext& ctx, const std::string& id) {
  LUMI_DEP_TRY(project, core::projects::get(*ctx.db, id));
  DependencyView v;
  if (!folder_present(project->root_dir)) {
    v.broken.push_back("La carpeta del proyecto no está en disco: " + project->root_dir);
  }
  LUMI_DEP_TRY(pieces, core::store::list_pieces<ContentPiece>(*ctx.store, core::store::PieceFilter{"project_id", id}));
  for (const auto& p : *pieces) v.used_by.push_back(piece_node(p, "pieza del proyecto"));
  LUMI_DEP_TRY(scripts, ctx.store->list_by<Script>("project_id", project->id));
  for (const auto& s : *scripts) v.used_by.push_back(script_node(s, "guion del proyecto"));
  LUMI_DEP_TRY(sessions, ctx.store->list_by<RecordingSession>("project_id", project->id));
  for (const auto& s : *sessions) v.used_by.push_back(session_node(s, "sesión del proyecto"));
  v.root = project_node(*project, "proyecto");
  return v;
}

#undef LUMI_DEP_TRY

}  // namespace

// Type names are matched exactly. Ideas, claims, edits, exports and transcripts can appear as
// nodes in a view, but asking for one of them as root ends in the error below.
Result<DependencyView> dependencies(AppContext& ctx, const std::string& entity_type, const std::string& id) {
  if (entity_type == "piece") return piece_walk(ctx, id);
  if (entity_type == "script") return script_walk(ctx, id);
  if (entity_type == "session") return session_walk(ctx, id);
  if (entity_type == "source") return source_walk(ctx, id);
  if (entity_type == "project") return project_walk(ctx, id);
  return fail(AppError::invalid("Tipo de elemento no admitido."));
}

}  // namespace library::archive
