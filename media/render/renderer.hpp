// The export renderer of the service registry: renders an edit decision list with the export
// preset and validates the written file. It holds the application context weakly, so a renderer
// kept by the registry never keeps the context alive.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "contracts/edl_records.hpp"
#include "contracts/media_records.hpp"
#include "contracts/traits.hpp"

namespace core::context {
struct AppContext;
}

namespace media::render {

inline constexpr std::string_view kNoContext = "contexto no disponible";

// The output check of an exported file: path, settings, time ranges not to count as black, and
// the expected duration in milliseconds.
using ExportCheck = std::function<contracts::Result<contracts::media::ExportValidation>(
    const std::filesystem::path&, const contracts::media::ExportSettings&,
    const std::vector<contracts::media::TimeRange>&, double)>;
// The ranges of a list that are black on purpose (full-frame cards).
using IntendedBlack = std::function<std::vector<contracts::media::TimeRange>(const contracts::media::EditDecisionList&)>;

class EdlRenderer final : public contracts::traits::ExportRenderer {
 public:
  EdlRenderer(std::weak_ptr<core::context::AppContext> ctx, ExportCheck check, IntendedBlack intended);

  // Loads the list's session, renders with default_preset() at low priority, then checks the file
  // leaving the intended black ranges aside. INTERNAL "contexto no disponible" once the context
  // is gone.
  contracts::Result<contracts::media::ExportValidation> render(const contracts::media::EditDecisionList& list,
                                                               const contracts::media::ExportSettings& settings,
                                                               const std::filesystem::path& output,
                                                               contracts::traits::ProgressSink& progress) override;
  // Checks the file, ignoring nothing.
  contracts::Result<contracts::media::ExportValidation> validate(const std::filesystem::path& file,
                                                                 const contracts::media::ExportSettings& settings,
                                                                 double expected_duration_ms) override;

 private:
  std::weak_ptr<core::context::AppContext> ctx_;
  ExportCheck check_;
  IntendedBlack intended_;
};

}  // namespace media::render
