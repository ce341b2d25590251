/*
 * Checks the built-in fonts both as bytes in memory and as files written under a data directory.
 * The first two tests compare the bytes with a fixed order of names and with the package files on
 * disk. The others run the writing step in a temporary directory, some of them after ageing,
 * damaging or blocking the files. File times tell a rewritten font from one left alone, because
 * the content is the same in both cases. The expected lists and the case indexes all follow the
 * order of brand::builtin_fonts().
 */
#include "brand/builtin_fonts.hpp"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log/log.hpp"
#include "core/paths/paths.hpp"
#include "core/tests/log_capture.hpp"
#include "core/tests/temp_dir.hpp"
#include "contracts/testing/dirs.hpp"

namespace builtin_fonts_test {

namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;

// Entry i here and entry i of kPackageFiles must stand for the same font, since both lists are
// read by index. A font added to the build needs an entry at the same position in each.
const std::vector<std::string> kExpectedNames = {
    "IBMPlexSans-Regular.ttf",  "IBMPlexSans-SemiBold.ttf",  "IBMPlexSans-Italic.ttf",
    "IBMPlexSerif-Regular.ttf", "IBMPlexSerif-SemiBold.ttf", "IBMPlexMono-Regular.ttf",
};

// Where each built-in font comes from in the pinned npm packages.
const std::vector<std::string> kPackageFiles = {
    "ibm-plex-sans/400Regular/IBMPlexSans_400Regular.ttf",
    "ibm-plex-sans/600SemiBold/IBMPlexSans_600SemiBold.ttf",
    "ibm-plex-sans/400Regular_Italic/IBMPlexSans_400Regular_Italic.ttf",
    "ibm-plex-serif/400Regular/IBMPlexSerif_400Regular.ttf",
    "ibm-plex-serif/600SemiBold/IBMPlexSerif_600SemiBold.ttf",
    "ibm-plex-mono/400Regular/IBMPlexMono_400Regular.ttf",
};

// An old modification time in whole seconds (every file system keeps it exactly): a rewrite in
// this run can never produce it.
const fs::file_time_type kOldTime =
    std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));

class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("lumivale-brand") {}
};

// Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string, so
// the package test rejects empty content before it compares.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The parent folder must exist already, because opening an ofstream
// creates no directories.
void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

// Writes the fonts and puts every file's modification time back to kOldTime.
void materialize_aged(const fs::path& data_dir) {
  // ASSERT_TRUE needs a function that returns void, and a failure ends only this helper, not the
  // test that called it.
  ASSERT_TRUE(brand::materialize_builtin_fonts(data_dir));
  for (const auto& font : brand::builtin_fonts()) {
    // This overload throws when the file is missing, so a font that was not written shows up here.
    fs::last_write_time(brand::builtin_fonts_dir(data_dir) / font.file_name, kOldTime);
  }
}

TEST(BuiltinFonts, SixTrueTypeFilesInOrder) {
  const auto fonts = brand::builtin_fonts();
  ASSERT_EQ(fonts.size(), kExpectedNames.size());
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    const auto& font = fonts[i];
    EXPECT_EQ(font.file_name, kExpectedNames[i]);
    // A TrueType file opens with a 12-byte header; this also ensures that the four bytes taken
    // next exist.
    ASSERT_GE(font.data.size(), 12u) << font.file_name;
    const std::string_view magic = font.data.substr(0, 4);
    // The length is given because the literal starts with a zero byte: built from the pointer
    // alone, the view would be empty.
    EXPECT_TRUE(magic == std::string_view("\x00\x01\x00\x00", 4) || magic == "true")
        << font.file_name << " no empieza por la firma TrueType";
    // Every font is a different file.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(font.data, fonts[j].data) << font.file_name;
  }
}

TEST(BuiltinFonts, EmbeddedBytesAreThePackagesFiles) {
  // The packages must be installed in the source tree. A missing one reads as empty and stops the
  // test with its path.
  const fs::path root = fs::path(test_paths::source_dir()) / "fonts" / "node_modules" / "@expo-google-fonts";
  const auto fonts = brand::builtin_fonts();
  ASSERT_EQ(fonts.size(), kPackageFiles.size());
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    const std::string on_disk = read_all(root / kPackageFiles[i]);
    ASSERT_FALSE(on_disk.empty()) << kPackageFiles[i];
    // Comparing inside EXPECT_TRUE keeps a whole binary font out of the failure message, which
    // EXPECT_EQ would print.
    EXPECT_TRUE(fonts[i].data == on_disk) << fonts[i].file_name;
  }
}

TEST(BuiltinFonts, FreshDataDirectoryGetsEverySix) {
  TempDir tmp;
  const core::paths::AppPaths paths(tmp.path() / "datos");
  ASSERT_TRUE(brand::materialize_builtin_fonts(paths));
  const fs::path dir = tmp.path() / "datos" / "marca" / "fuentes";
  // The path is spelled out by hand, so a change of folder layout fails here.
  EXPECT_EQ(brand::builtin_fonts_dir(paths.data_dir), dir);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 6u);  // no temporary left behind
  for (const auto& font : brand::builtin_fonts()) {
    const fs::path p = dir / font.file_name;
    EXPECT_EQ(fs::file_size(p), font.data.size()) << font.file_name;
    EXPECT_TRUE(read_all(p) == font.data) << font.file_name;
  }
}

TEST(BuiltinFonts, IntactFolderIsLeftUntouched) {
  TempDir tmp;
  materialize_aged(tmp.path());
  const fs::path dir = brand::builtin_fonts_dir(tmp.path());
  // The second run finds every file correct. A rewrite would stamp the current time, so an
  // unchanged kOldTime shows that nothing was written.
  ASSERT_TRUE(brand::materialize_builtin_fonts(tmp.path()));
  for (const auto& font : brand::builtin_fonts()) {
    EXPECT_EQ(fs::last_write_time(dir / font.file_name), kOldTime) << font.file_name;
  }
}

TEST(BuiltinFonts, DamagedFilesAreWrittenAgainAndOnlyThose) {
  struct Case {
    const char* what;
    std::size_t index;
    std::function<void(const fs::path&, std::string_view)> damage;
  };
  // The longer file still begins with the right bytes, so only a check of its size or its end can
  // tell that it is damaged.
  const std::vector<Case> cases = {
      {"borrado", 0, [](const fs::path& p, std::string_view) { fs::remove(p); }},
      {"truncado", 2, [](const fs::path& p, std::string_view data) { fs::resize_file(p, data.size() / 2); }},
      {"vacío", 5, [](const fs::path& p, std::string_view) { fs::resize_file(p, 0); }},
      {"más largo", 3,
       [](const fs::path& p, std::string_view data) { write_file(p, std::string(data) + "extra"); }},
      {"enlace roto", 4,
       [](const fs::path& p, std::string_view) {
         // The font has to go first, as create_symlink fails when the name is taken.
         fs::remove(p);
         fs::create_symlink(p.parent_path() / "no-existe.ttf", p);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    materialize_aged(tmp.path());
    const fs::path dir = brand::builtin_fonts_dir(tmp.path());
    const auto fonts = brand::builtin_fonts();
    c.damage(dir / fonts[c.index].file_name, fonts[c.index].data);
    ASSERT_TRUE(brand::materialize_builtin_fonts(tmp.path()));
    for (std::size_t i = 0; i < fonts.size(); ++i) {
      const fs::path p = dir / fonts[i].file_name;
      // Writing through the broken link would create its target and leave the link in place; the
      // font must be a real file again.
      EXPECT_FALSE(fs::is_symlink(p)) << fonts[i].file_name;
      EXPECT_TRUE(read_all(p) == fonts[i].data) << fonts[i].file_name;
      // With index 2, font 2 must have a new time while fonts 0, 1, 3, 4 and 5 keep the old one.
      if (i == c.index) {
        EXPECT_NE(fs::last_write_time(p), kOldTime) << fonts[i].file_name;
      } else {
        EXPECT_EQ(fs::last_write_time(p), kOldTime) << fonts[i].file_name;
      }
    }
  }
}

TEST(BuiltinFonts, FailuresAreReportedAndStopTheStep) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& data_dir)> prepare;
    std::size_t written_before_failure;  // fonts in place afterwards
  };
  const std::vector<Case> cases = {
      {"marca es un archivo", [](const fs::path& d) { write_file(d / "marca", "no soy una carpeta"); }, 0},
      {"fuentes es un archivo",
       [](const fs::path& d) {
         fs::create_directories(d / "marca");
         write_file(d / "marca" / "fuentes", "no soy una carpeta");
       },
       0},
      {"la tercera tipografía es una carpeta con contenido",
       [](const fs::path& d) {
         // The file inside matters: fs::remove can delete an empty folder but not this one.
         const fs::path blocker = brand::builtin_fonts_dir(d) / "IBMPlexSans-Italic.ttf";
         fs::create_directories(blocker);
         write_file(blocker / "dentro", "x");
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    c.prepare(tmp.path());
    auto done = brand::materialize_builtin_fonts(tmp.path());
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().code, contracts::ErrorCode::Internal);
    EXPECT_TRUE(done.error().detail.has_value());
    const auto fonts = brand::builtin_fonts();
    const fs::path dir = brand::builtin_fonts_dir(tmp.path());
    for (std::size_t i = 0; i < fonts.size(); ++i) {
      std::error_code ec;
      // The overload with an error code does not throw, so a path that cannot be examined counts
      // as not regular.
      const bool regular = fs::is_regular_file(dir / fonts[i].file_name, ec);
      // With 2 written before the failure, fonts 0 and 1 must be files and fonts 2 to 5 must not.
      EXPECT_EQ(regular, i < c.written_before_failure) << fonts[i].file_name;
    }
  }
}

TEST(BuiltinFonts, StartUpStepLogsTheFailureAndGoesOn) {
  core::log::init("info", false);
  TempDir tmp;
  write_file(tmp.path() / "marca", "no soy una carpeta");
  const core::paths::AppPaths paths(tmp.path());
  // The capture is set up before the call so that it is there when the warning is logged.
  LogCapture log("brand");
  EXPECT_FALSE(brand::prepare_builtin_fonts(paths));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 can match only at the start, which makes it a prefix test; the error
  // text after it may vary.
  EXPECT_EQ(lines[0].rfind("warning no se han podido preparar las tipografías de marca para vídeo error=", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find("marca"), std::string::npos) << lines[0];
}

TEST(BuiltinFonts, StartUpStepIsQuietWhenTheFontsAreInPlace) {
  core::log::init("info", false);
  TempDir tmp;
  const core::paths::AppPaths paths(tmp.path());
  LogCapture log("brand");
  EXPECT_TRUE(brand::prepare_builtin_fonts(paths));
  // The first call writes the fonts and this one finds them in place; neither may log a line.
  EXPECT_TRUE(brand::prepare_builtin_fonts(paths));
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace

}  // namespace builtin_fonts_test
