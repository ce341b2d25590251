// The claim rules engine: checks one claim against its linked sources and the wording of its
// sentence, and answers its findings, fingerprint, review status and validation level. Pure apart
// from the new identifiers of its findings; never fails; safe on any thread.
#pragma once

#include "evidence/rules/context.hpp"

namespace evidence::rules {

Evaluation evaluate(const contracts::evidence::Claim& claim, const EvalContext& ctx);

}  // namespace evidence::rules
