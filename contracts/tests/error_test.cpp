/*
 * Checks how AppError values are built and named: the factories with their Spanish messages, the
 * conversions from errno and std::error_code values, and the text form of the codes. Messages are
 * compared word for word, so rewording one in the library breaks these tests.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "contracts/error.hpp"

namespace error_test {

using contracts::AppError;
using contracts::ErrorCode;

TEST(AppError, ConstructorsAndBuilders) {
  auto e = AppError::internal("");
  EXPECT_EQ(e.code, ErrorCode::Internal);
  EXPECT_EQ(e.message, "Se ha producido un error interno.");
  // The detail is set even for empty text, which keeps it distinct from having no detail.
  ASSERT_TRUE(e.detail.has_value());
  EXPECT_EQ(*e.detail, "");

  EXPECT_EQ(AppError::not_found("").message, "No se ha encontrado: ");
  EXPECT_EQ(AppError::not_found("pieza").message, "No se ha encontrado: pieza");
  // An error holds one recovery text, so the second call replaces "uno" and nothing is appended.
  auto r = AppError::invalid("x").with_recovery("uno").with_recovery("dos");
  EXPECT_EQ(r.recovery, "dos");
  EXPECT_EQ(AppError::cancelled().message, "Operación cancelada.");
}

TEST(AppError, IoConversionsByKind) {
  struct Case {
    int err;
    ErrorCode code;
    bool has_recovery;
  };
  // EEXIST and EROFS fall back to the general Io code, which carries no recovery advice.
  for (auto c : {Case{ENOENT, ErrorCode::NotFound, false}, Case{EACCES, ErrorCode::PermissionDenied, true},
                 Case{EPERM, ErrorCode::PermissionDenied, true}, Case{ENOSPC, ErrorCode::DiskFull, true},
                 Case{EEXIST, ErrorCode::Io, false}, Case{EROFS, ErrorCode::Io, false}}) {
    auto e = AppError::from_errno(c.err);
    EXPECT_EQ(e.code, c.code) << c.err;
    EXPECT_EQ(e.recovery.has_value(), c.has_recovery) << c.err;
    EXPECT_TRUE(e.detail.has_value());
  }
  auto full = AppError::from_io(std::make_error_code(std::errc::no_space_on_device));
  EXPECT_EQ(full.recovery, "Libera espacio o elige otro destino. Los originales ya escritos se conservan.");
  EXPECT_EQ(full.display(), "DiskFull: No queda espacio en el disco de destino.");
}

TEST(AppError, CodeTexts) {
  EXPECT_EQ(contracts::error_code_text(ErrorCode::InvalidInput), "INVALID_INPUT");
  EXPECT_EQ(contracts::error_code_from_text("EXTERNAL_TOOL"), ErrorCode::ExternalTool);
  EXPECT_FALSE(contracts::error_code_from_text("io").has_value());
}

}  // namespace error_test
