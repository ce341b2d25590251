// Hard questions a critical audience could ask about a script, and reply proposals for comments
// received on a published piece. Fixed local rules; pure; never fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/script_records.hpp"

namespace editorial::text::questions {

enum class QuestionPersona { Patient, Critic, Colleague, Journalist, ScientificCommittee };
LUMI_JSON_ENUM(QuestionPersona, (Patient, "PATIENT"), (Critic, "CRITIC"), (Colleague, "COLLEAGUE"),
               (Journalist, "JOURNALIST"), (ScientificCommittee, "SCIENTIFIC_COMMITTEE"))

enum class AnswerSupport { Backed, Hypothetical, Unsupported };
LUMI_JSON_ENUM(AnswerSupport, (Backed, "BACKED"), (Hypothetical, "HYPOTHETICAL"), (Unsupported, "UNSUPPORTED"))

struct HardQuestion {
  QuestionPersona persona = QuestionPersona::Critic;
  std::string question;
  AnswerSupport support = AnswerSupport::Hypothetical;
  std::optional<std::string> about_sentence;
  std::optional<std::string> block_id;
  std::vector<std::string> source_ids;
  std::vector<std::string> references;
  std::string answer_guidance;
  std::string origin;
  friend bool operator==(const HardQuestion&, const HardQuestion&) = default;
};
LUMI_JSON_RECORD(HardQuestion, persona, question, support, about_sentence, block_id, source_ids, references,
                 answer_guidance, origin)

enum class CommentKind { PersonalMedicalQuestion, GeneralQuestion, Disagreement, Misinformation, Thanks, Hostile, Other };
LUMI_JSON_ENUM(CommentKind, (PersonalMedicalQuestion, "PERSONAL_MEDICAL_QUESTION"), (GeneralQuestion, "GENERAL_QUESTION"),
               (Disagreement, "DISAGREEMENT"), (Misinformation, "MISINFORMATION"), (Thanks, "THANKS"),
               (Hostile, "HOSTILE"), (Other, "OTHER"))

struct CommentReply {
  CommentKind kind = CommentKind::Other;
  std::string reply;
  std::string moderation;
  std::vector<std::string> references;
  std::vector<std::string> warnings;
  std::string origin;
  friend bool operator==(const CommentReply&, const CommentReply&) = default;
};
LUMI_JSON_RECORD(CommentReply, kind, reply, moderation, references, warnings, origin)

// Up to six claim sentences (figures, effect verbs, recommendations) each get a critic's question
// and, with figures, a colleague's; then six general questions. Only whether `coi_statements` is
// empty matters.
std::vector<HardQuestion> hard_questions(const contracts::Script& script,
                                         const std::vector<contracts::evidence::SourceRecord>& sources,
                                         const std::vector<std::string>& coi_statements);

CommentKind classify_comment(std::string_view comment);

// `first_person`: the voice speaks as "yo" ("no puedo") rather than "nosotros" ("no podemos").
CommentReply comment_reply(std::string_view comment, const contracts::Script* script,
                           const std::vector<contracts::evidence::SourceRecord>& sources, bool first_person);

}  // namespace editorial::text::questions
