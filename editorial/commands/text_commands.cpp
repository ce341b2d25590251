/*
 * Implements the text tools: analysis, per-platform limits, adaptation, hooks, hard questions,
 * comment replies and variant checks. The handlers gather what the text functions need, such as
 * the script, its sources, conflict statements, limits and voice, then make one call with that
 * data. The first failed read ends the command with its own error. Platform limits live in one
 * setting, which the specs functions and the adapt command all reach through the same key.
 */
#include "editorial/commands/text_commands.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/settings/settings.hpp"
#include "editorial/commands/commands.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/commands/register_parts.hpp"
#include "editorial/memory/memory.hpp"
#include "editorial/profile/profile.hpp"
#include "editorial/scripts/sources.hpp"
#include "editorial/text/chars.hpp"
#include "editorial/text/hooks.hpp"
#include "editorial/text/questions.hpp"

namespace editorial::commands {

using contracts::AppError;
using contracts::fail;
using core::context::AppContext;
using text::adapt::PlatformTextSpec;

namespace {

// A 32-bit float with no decimals, ties to even, never through the C locale.
std::string whole(float v) {
  // The largest finite float has 39 integer digits, plus a sign, so 64 bytes always suffice and
  // the error code needs no check. 54.5 gives "54" and 55.5 gives "56".
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
  return std::string(buf, r.ptr);
}

// The text is decoded first so that trimming works on whole characters, not bytes. An empty text
// counts as blank.
bool blank(std::string_view s) { return text::chars::trim(text::chars::decode(s)).empty(); }

}  // namespace

contracts::Result<std::vector<PlatformTextSpec>> platform_specs(AppContext& ctx) {
  auto stored = core::settings::get<std::vector<PlatformTextSpec>>(*ctx.db, kPlatformSpecsSetting);
  if (!stored) return fail(std::move(stored.error()));
  // A missing setting and an empty list both fall back to the defaults, so callers never receive
  // an empty stored list. A failed read is still an error and does not fall back.
  if (!stored->has_value() || (*stored)->empty()) return text::adapt::default_specs();
  return std::move(**stored);
}

contracts::Result<std::vector<PlatformTextSpec>> platform_specs_save(AppContext& ctx,
                                                                     const std::vector<PlatformTextSpec>& specs) {
  // Every entry is checked before anything is written, so one bad entry rejects the whole list and
  // leaves the setting as it was. A limit of exactly 1000000 is accepted.
  for (const auto& s : specs) {
    if (blank(s.id) || blank(s.label) || s.max_chars > 1000000) {
      return fail(AppError::invalid("Cada plataforma necesita identificador, nombre y un límite razonable."));
    }
  }
  // The first ten characters of the timestamp are the length of a YYYY-MM-DD date.
  const std::string today = contracts::ids::now_ts().substr(0, 10);
  // Read through platform_specs, so a first save is compared with the defaults and not with an
  // empty list.
  auto current = platform_specs(ctx);
  if (!current) return fail(std::move(current.error()));
  std::vector<PlatformTextSpec> out;
  out.reserve(specs.size());
  for (const auto& s : specs) {
    PlatformTextSpec kept = s;
    const auto it = std::find_if(current->begin(), current->end(), [&](const auto& c) { return c.id == s.id; });
    // A new id or a changed limit is stamped with today's date: going from 280 to 300 characters
    // stamps it. Changing just the label does not, and the entry then keeps the reviewed_on sent
    // by the caller.
    if (it == current->end() || it->max_chars != s.max_chars || it->max_hashtags != s.max_hashtags) {
      kept.reviewed_on = today;
    }
    out.push_back(std::move(kept));
  }
  if (auto st = core::settings::set(*ctx.db, kPlatformSpecsSetting, out); !st) return fail(std::move(st.error()));
  return out;
}

contracts::Result<std::vector<PlatformTextSpec>> platform_specs_reset(AppContext& ctx) {
  // The setting is removed rather than overwritten with the defaults, so later reads go back to
  // default_specs and follow it if it changes.
  if (auto st = core::settings::remove(*ctx.db, kPlatformSpecsSetting); !st) return fail(std::move(st.error()));
  return text::adapt::default_specs();
}

contracts::Result<std::vector<std::string>> coi_for_script(AppContext& ctx, const contracts::Script& script) {
  // The title is put on a line of its own before the body, so a term that appears only in the
  // title can be matched too.
  const std::string text = script.title + "\n" + core::store::script_plain_text(script);
  auto matches = editorial::profile::conflicts_for_text(ctx, text, std::nullopt);
  if (!matches) return fail(std::move(matches.error()));
  return std::move(matches->statements);
}

std::vector<std::string> audience_notes(const text::readability::ReadabilityReport& r,
                                        const text::variant::AudienceProfile& p) {
  std::vector<std::string> notes;
  // Without a readability index there are no notes at all, not even on sentence length or term
  // density.
  if (!r.szigriszt_pazos) return notes;
  const float s = *r.szigriszt_pazos;
  // The three checks are strict, so a value equal to its limit gives no note. They compare
  // unrounded numbers while the text shows rounded ones: 59.6 against a minimum of 60 gives a note
  // that prints 60 for both.
  if (s < p.target_readability_min) {
    notes.push_back(fmt::format("Para «{}», el texto puede resultar denso (índice {}; orientativo ≥ {}).", p.label,
                                whole(s), whole(p.target_readability_min)));
  }
  if (r.max_sentence_words > p.max_sentence_words) {
    notes.push_back(fmt::format("La frase más larga tiene {} palabras; para «{}» conviene no pasar de {}.",
                                r.max_sentence_words, p.label, p.max_sentence_words));
  }
  if (r.term_density > p.max_term_density) {
    // Density is a fraction and is shown as a percentage: 0.12 against a limit of 0.08 reads as 12
    // % and 8 %.
    notes.push_back(fmt::format("Densidad de términos técnicos del {} %; para «{}» es orientativo no superar el {} %.",
                                whole(r.term_density * 100.0f), p.label, whole(p.max_term_density * 100.0f)));
  }
  return notes;
}

contracts::Result<EditorialTextAnalysis> analyze_text(AppContext& ctx, const EditorialAnalyzeArgs& args) {
  // The limit counts decoded characters, not bytes, so "ñ", two bytes in UTF-8, does not use up
  // the allowance twice. It is checked before any stored data is read.
  if (text::chars::decode(args.text).size() > kAnalyzeMaxChars) {
    return fail(AppError::invalid("El texto es demasiado largo para analizarlo de una vez."));
  }
  // One style context feeds both analyses: pace and terms go to readability, forbidden entries to
  // style.
  auto style_ctx = editorial::memory::style_context(ctx, args.line_id);
  if (!style_ctx) return fail(std::move(style_ctx.error()));
  EditorialTextAnalysis out;
  out.readability = text::readability::analyze(args.text, style_ctx->pace_wpm, style_ctx->terms);
  out.style = text::style::analyze(args.text, style_ctx->forbidden);
  // If no audience is given, or no profile matches it, the profile stays unset and the notes stay
  // empty; the analysis still succeeds.
  if (args.audience) {
    for (auto& p : text::variant::audience_profiles()) {
      if (p.audience == *args.audience) {
        out.audience_profile = std::move(p);
        break;
      }
    }
  }
  if (out.audience_profile) out.audience_notes = audience_notes(out.readability, *out.audience_profile);
  // Taken from the memory switch alone, whatever the two analyses found.
  out.memory_applied = editorial::memory::enabled(ctx);
  return out;
}

namespace detail {

using core::router::Context;
using core::router::NoArgs;

void add_text_commands(core::router::CommandRouter& router) {
  router.add<EditorialAnalyzeArgs>("editorial.analyze_text",
                                   [](Context c, EditorialAnalyzeArgs a) { return analyze_text(*c, a); });
  router.add<NoArgs>("editorial.audiences", [](Context, NoArgs) {
    return contracts::Result<std::vector<text::variant::AudienceProfile>>(text::variant::audience_profiles());
  });
  router.add<EditorialHooksArgs>(
      "editorial.hooks_generate",
      [](Context c, EditorialHooksArgs a) -> contracts::Result<std::vector<text::hooks::HookScore>> {
        // The profile is needed because its voice supplies the grammatical person and the allowed
        // hooks. A missing audience counts as the general public.
        auto profile = editorial::profile::get(*c);
        if (!profile) return fail(std::move(profile.error()));
        return text::hooks::generate(a.topic, a.thesis, a.audience.value_or(contracts::Audience::GeneralPublic),
                                     profile->voice.grammatical_person, profile->voice.allowed_hooks);
      });
  router.add<EditorialHookScoreArgs>("editorial.hook_score", [](Context, EditorialHookScoreArgs a) {
    return contracts::Result<text::hooks::HookScore>(text::hooks::score(a.text, "user"));
  });
  router.add<NoArgs>("editorial.platform_specs", [](Context c, NoArgs) { return platform_specs(*c); });
  router.add<PlatformTextSpecsSaveArgs>("editorial.platform_specs_save",
                                        [](Context c, PlatformTextSpecsSaveArgs a) { return platform_specs_save(*c, a.specs); });
  router.add<NoArgs>("editorial.platform_specs_reset", [](Context c, NoArgs) { return platform_specs_reset(*c); });
  router.add<ScriptAdaptArgs>(
      "editorial.adapt", [](Context c, ScriptAdaptArgs a) -> contracts::Result<text::adapt::AdaptedText> {
        auto script = c->store->get<contracts::Script>(a.script_id);
        if (!script) return fail(std::move(script.error()));
        auto specs = platform_specs(*c);
        if (!specs) return fail(std::move(specs.error()));
        // The platform is checked before sources, conflicts and profile are read, so an unknown id
        // fails early. The result is an iterator into specs, which must stay alive and unmodified
        // until adapt is called.
        const auto spec = std::find_if(specs->begin(), specs->end(), [&](const auto& s) { return s.id == a.platform; });
        if (spec == specs->end()) return fail(AppError::invalid("La plataforma no existe."));
        auto sources = editorial::scripts::sources_of(*c, *script);
        if (!sources) return fail(std::move(sources.error()));
        auto statements = coi_for_script(*c, *script);
        if (!statements) return fail(std::move(statements.error()));
        auto profile = editorial::profile::get(*c);
        if (!profile) return fail(std::move(profile.error()));
        return text::adapt::adapt(*script, *spec, *sources, *statements, profile->voice.default_cta);
      });
  router.add<EditorialIdArg>(
      "editorial.hard_questions",
      [](Context c, EditorialIdArg a) -> contracts::Result<std::vector<text::questions::HardQuestion>> {
        auto script = c->store->get<contracts::Script>(a.id);
        if (!script) return fail(std::move(script.error()));
        // Gathers the same sources and conflict statements as the adapt command, but needs neither
        // platform limits nor the profile.
        auto sources = editorial::scripts::sources_of(*c, *script);
        if (!sources) return fail(std::move(sources.error()));
        auto statements = coi_for_script(*c, *script);
        if (!statements) return fail(std::move(statements.error()));
        return text::questions::hard_questions(*script, *sources, *statements);
      });
  router.add<EditorialCommentReplyArgs>(
      "editorial.comment_reply",
      [](Context c, EditorialCommentReplyArgs a) -> contracts::Result<text::questions::CommentReply> {
        // A blank comment is refused before the store is touched.
        if (blank(a.comment)) return fail(AppError::invalid("Pega el comentario al que quieres responder."));
        std::optional<contracts::Script> script;
        std::vector<contracts::evidence::SourceRecord> sources;
        // The script is optional: without an id the reply is built from the comment and voice
        // alone, with no sources. Once an id is given, a failed read ends the command instead of
        // silently replying without the script.
        if (a.script_id) {
          auto got = c->store->get<contracts::Script>(*a.script_id);
          if (!got) return fail(std::move(got.error()));
          auto cited = editorial::scripts::sources_of(*c, *got);
          if (!cited) return fail(std::move(cited.error()));
          // Moved only after sources_of has read it; moving earlier would leave that call with an
          // emptied script.
          script = std::move(*got);
          sources = std::move(*cited);
        }
        auto profile = editorial::profile::get(*c);
        if (!profile) return fail(std::move(profile.error()));
        // The pointer refers to the local optional, so it is valid only during this call; nullptr
        // stands for no script.
        return text::questions::comment_reply(a.comment, script ? &*script : nullptr, sources,
                                              profile->voice.grammatical_person == contracts::GrammaticalPerson::First);
      });
  // Compares two texts given directly by the caller, so neither the store nor the context is used.
  router.add<EditorialVariantCheckArgs>("editorial.variant_check", [](Context, EditorialVariantCheckArgs a) {
    return contracts::Result<text::variant::VariantCheck>(text::variant::check(a.original, a.variant));
  });
  router.add<ScriptVariantCheckArgs>(
      "editorial.script_variant_check",
      [](Context c, ScriptVariantCheckArgs a) -> contracts::Result<text::variant::VariantCheck> {
        auto script = c->store->get<contracts::Script>(a.id);
        if (!script) return fail(std::move(script.error()));
        // The link must be tested before it is dereferenced just below. If the original can no
        // longer be loaded, the store's error is returned.
        if (!script->variant_of) return fail(AppError::invalid("Este guion no es una variante de otro."));
        auto original = c->store->get<contracts::Script>(*script->variant_of);
        if (!original) return fail(std::move(original.error()));
        // Argument order matters: the original goes first and the variant second, as in the
        // command above that takes raw texts.
        return text::variant::check(core::store::script_plain_text(*original), core::store::script_plain_text(*script));
      });
}

}  // namespace detail

}  // namespace editorial::commands
