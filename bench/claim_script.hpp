// The claim extraction benchmarks' material: one source known by its abstract, stored, and a
// script of blocks of distinct sentences, each block citing that source.
#pragma once

#include <string>

#include <fmt/format.h>

#include "contracts/script_records.hpp"
#include "core/context/context.hpp"
#include "core/store/stored_evidence.hpp"
#include "evidence/db.hpp"

namespace bench::claims {

namespace ce = contracts::evidence;

inline const char* const kSubjects[] = {"El ejercicio", "La dieta mediterránea", "El tabaco", "La sal", "El sueño",
                                        "La metformina", "El alcohol", "La estatina", "El café", "La vacuna"};
inline const char* const kEffects[] = {"reduce la mortalidad cardiovascular", "aumenta la presión arterial",
                                       "reduce el riesgo de ictus", "mejora la memoria en adultos mayores",
                                       "aumenta el colesterol total"};

// Stores the source "s1" the script's blocks cite.
inline bool put_source(const core::context::AppContext& ctx) {
  ce::SourceRecord source;
  source.id = "s1";
  source.provider = ce::SourceProvider::Pubmed;
  source.title = "Exercise and cardiovascular mortality: a randomised trial";
  source.journal = "BMJ";
  source.year = 2021;
  source.pmid = "12345678";
  source.abstract_text =
      "We randomly assigned 1200 adults to supervised exercise or usual care; cardiovascular mortality fell by 18% "
      "over 5 years.";
  source.version = 1;
  source.validation_status = ce::SourceValidationStatus::Validated;
  source.validation_level = ce::ValidationLevel::ExistenceMetadata;
  source.retrieved_at = source.last_checked_at = "2026-01-01T00:00:00.000Z";
  return static_cast<bool>(evidence::db::put(ctx, source));
}

// A script of `blocks` blocks of `per_block` distinct sentences each, every block citing "s1".
inline contracts::Script script_of(int blocks, int per_block) {
  contracts::Script script;
  script.title = "Guion";
  contracts::Scene scene;
  scene.id = "scene";
  int n = 0;
  for (int b = 0; b < blocks; ++b) {
    contracts::ScriptBlock block;
    block.id = fmt::format("b{}", b);
    block.source_ids = {"s1"};
    for (int s = 0; s < per_block; ++s, ++n) {
      block.text += fmt::format("{} {} en el grupo {}. ", kSubjects[n % 10], kEffects[(n / 10) % 5], n + 1);
    }
    scene.blocks.push_back(std::move(block));
  }
  script.scenes.push_back(std::move(scene));
  script.created_at = script.updated_at = "2026-01-01T00:00:00Z";
  return script;
}

}  // namespace bench::claims
