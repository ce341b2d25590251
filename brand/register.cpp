#include "brand/register.hpp"

#include "brand/builtin_fonts.hpp"
#include "brand/palette.hpp"
#include "brand/store.hpp"

namespace brand {

using core::router::Context;
using core::router::NoArgs;

void register_area(const std::shared_ptr<core::context::AppContext>& ctx, core::router::CommandRouter& router) {
  (void)prepare_builtin_fonts(*ctx->paths);
  router.add<NoArgs>("brand.get", [](Context c, NoArgs) { return snapshot(*c); });
  router.add<palette::SeedArg>("brand.proposals", [](Context, palette::SeedArg a) { return palette::propose(a.seed); });
  router.add<SaveArgs>("brand.save", [](Context c, SaveArgs a) -> contracts::Result<BrandSnapshot> {
    auto kit = kit::read_kit_value(a.kit);
    if (!kit) return contracts::fail(core::router::detail::invalid_arguments("brand.save", kit.error()));
    return persist(*c, *kit, a.summary.value_or(std::string(kDefaultSaveSummary)), std::nullopt);
  });
  router.add<NoArgs>("brand.history", [](Context c, NoArgs) { return history(*c); });
  router.add<VersionArg>("brand.restore", [](Context c, VersionArg a) { return restore(*c, a.version); });
  router.add<NoArgs>("brand.undo", [](Context c, NoArgs) { return undo(*c); });
}

}  // namespace brand
