/*
 * Checks the file and text helpers against real scratch folders and hand-made byte strings. Atomic
 * writes go through a hidden temporary in the target's folder, so several tests list the folder
 * afterwards to see that nothing but the target is left. The cleanup test fixes which leftover
 * names may be deleted, based on the process id they carry. The remaining tests cover digests, the
 * working folder, and the trimming, cutting and cleaning of UTF-8 names.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/proc/files.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/text.hpp"
#include "proc_fixture.hpp"

namespace proc_files_test {

namespace {

namespace fs = std::filesystem;
using contracts::ErrorCode;
using proc_test::TempDir;

// Hidden entries are included, so a forgotten temporary would show up. The order is unspecified;
// callers compare a single name or collect the names in a set.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

TEST(WriteAtomic, CreatesFoldersAndReplacesContent) {
  TempDir dir;
  const fs::path target = dir / "a/b/c/datos.json";
  ASSERT_TRUE(core::proc::write_atomic(target, "{\"v\":1}").has_value());
  EXPECT_EQ(proc_test::read_file(target), "{\"v\":1}");
  // Empty content is a valid write: it replaces the old text with a file of size 0 instead of
  // being refused or removing the target.
  ASSERT_TRUE(core::proc::write_atomic(target, "").has_value());
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(names_in(dir / "a/b/c"), std::vector<std::string>{"datos.json"});
}

TEST(WriteAtomic, NewFilePermissionsNotTheOldOnes) {
  TempDir dir;
  const fs::path target = dir / "f";
  proc_test::write_file(target, "old", 0600);
  // The expected mode depends on the umask, so it is fixed here and put back afterwards. The old
  // file's 0600 must not carry over to its replacement.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(core::proc::write_atomic(target, "new", core::proc::FileAccess::Export).has_value());
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(WriteAtomic, TargetWithoutFolder) {
  // Neither path names a file inside a folder, so there is nowhere to put a temporary or a target.
  for (const char* p : {"/", ""}) {
    const auto r = core::proc::write_atomic(p, "x");
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(r.error().message, "Ruta sin carpeta.");
  }
}

TEST(WriteAtomic, OddNames) {
  TempDir dir;
  // The byte e9 is not valid UTF-8 here; the name has to reach the file system byte for byte
  // rather than being converted.
  const fs::path latin1 = dir / std::string("caf\xe9.txt");
  ASSERT_TRUE(core::proc::write_atomic(latin1, "x").has_value());
  EXPECT_EQ(proc_test::read_file(latin1), "x");
  // A 255-byte name still leaves room for the temporary's suffix.
  const fs::path longest = dir / std::string(255, 'n');
  ASSERT_TRUE(core::proc::write_atomic(longest, "y").has_value()) << "temporary name must fit";
  EXPECT_EQ(proc_test::read_file(longest), "y");
  std::set<std::string> names;
  for (const auto& n : names_in(dir.path())) names.insert(n);
  EXPECT_EQ(names, (std::set<std::string>{latin1.filename().string(), longest.filename().string()}));
}

TEST(WriteAtomic, ErrorsAreConverted) {
  TempDir dir;
  proc_test::write_file(dir / "file", "x");
  // The parent is a regular file, so the needed folder cannot exist. The write must fail without
  // harming that file.
  const auto r = core::proc::write_atomic(dir / "file/inside", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::Io);
  ASSERT_TRUE(r.error().detail.has_value());
  EXPECT_EQ(proc_test::read_file(dir / "file"), "x");
}

// Several threads replace one target while a reader keeps opening it: the reader only ever sees
// one complete version, and no temporary is left.
TEST(WriteAtomic, ConcurrentWritersOfOneTarget) {
  TempDir dir;
  const fs::path target = dir / "shared.bin";
  constexpr int kWriters = 6;
  constexpr int kRounds = 25;
  auto content = [](int writer, int round) {
    // Length, letter and ending together identify a version: writer 2 in round 7 gives 22007 times
    // 'C' and then "7". A cut-off or mixed file therefore matches nothing in the valid set.
    std::string s(20000 + writer * 1000 + round, static_cast<char>('A' + writer));
    s += std::to_string(round);
    return s;
  };
  std::set<std::string> valid;
  for (int w = 0; w < kWriters; ++w) {
    for (int r = 0; r < kRounds; ++r) valid.insert(content(w, r));
  }
  // The target must exist before the reader starts, because read_file() returns an empty string
  // for a missing file and that would count as torn.
  ASSERT_TRUE(core::proc::write_atomic(target, content(0, 0)).has_value());

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      const std::string seen = proc_test::read_file(target);
      if (!valid.count(seen)) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        if (!core::proc::write_atomic(target, content(w, r))) ++failures;
      }
    });
  }
  // The writers are joined before the flag is set, so the reader keeps checking until the last
  // replacement is done.
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(valid.count(proc_test::read_file(target)));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.bin"});
}

TEST(Sha256File, KnownDigests) {
  TempDir dir;
  proc_test::write_file(dir / "empty", "");
  proc_test::write_file(dir / "abc", "abc");
  EXPECT_EQ(core::proc::sha256_file(dir / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(core::proc::sha256_file(dir / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256File, FileLargerThanTheBufferMatchesSha256sum) {
  TempDir dir;
  std::string big;
  big.reserve(3 * 1048576 + 17);
  // 31 is odd, so the pattern runs through all 256 byte values before repeating. The 17 bytes past
  // three MiB leave an uneven remainder for the final read.
  for (std::size_t i = 0; i < 3 * 1048576 + 17; ++i) big += static_cast<char>((i * 31) & 0xff);
  proc_test::write_file(dir / "big", big);
  const auto ours = core::proc::sha256_file(dir / "big");
  ASSERT_TRUE(ours.has_value());
  const auto theirs = core::proc::run("/usr/bin/sha256sum", {(dir / "big").string()}, {});
  ASSERT_TRUE(theirs.has_value());
  // sha256sum prints 64 hexadecimal digits and then the file name, so just the digits are
  // compared.
  EXPECT_EQ(*ours, theirs->stdout.substr(0, 64));
}

TEST(Sha256File, MissingFile) {
  const auto r = core::proc::sha256_file("/nonexistent/lumivale/file");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::NotFound);
  EXPECT_EQ(r.error().message, "No se ha encontrado el archivo o la carpeta.");
}

TEST(StaleTemporaries, RemovedAtStartOthersKept) {
  TempDir dir;
  const std::string own = std::to_string(::getpid());
  // A leftover is a dot, a name, ".tmp-", a process id and optionally a dash with a counter.
  const std::vector<std::string> stale{".datos.json.tmp-999999999-3", "sub/.x.tmp-12", "sub/deep/.a b.tmp-7-0"};
  // The near misses: this process's own id, which may belong to a write still in progress; no name
  // before ".tmp-"; no number after it; a counter that is not a number; and no leading dot.
  const std::vector<std::string> kept{".datos.json.tmp-" + own + "-1", ".hidden", "datos.json", ".tmp-5",
                                      ".x.tmp-", ".x.tmp-12-a", "sub/notes.tmp-3"};
  for (const auto& f : stale) proc_test::write_file(dir / f, "s");
  for (const auto& f : kept) proc_test::write_file(dir / f, "k");
  fs::create_directories(dir / "elsewhere");
  proc_test::write_file(dir / "elsewhere/.y.tmp-42", "outside");
  fs::create_directory_symlink(dir / "elsewhere", dir / "link");

  // Two are found, one directly in the folder and one in "deep", so the search is recursive.
  // Having gone, they are not counted again by the next call.
  EXPECT_EQ(core::proc::remove_stale_temporaries(dir / "sub"), 2u);
  EXPECT_EQ(core::proc::remove_stale_temporaries(dir.path()), 2u)
      << "one more at the top, one below the real folder, none through the link";
  for (const auto& f : stale) EXPECT_FALSE(fs::exists(dir / f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(dir / f)) << f;
}

TEST(EnterDataDir, BecomesTheWorkingFolder) {
  TempDir dir;
  // Declared after the scratch folder and so destroyed first: the process leaves the folder before
  // it is removed.
  proc_test::CwdGuard cwd;
  ASSERT_TRUE(core::proc::enter_data_dir(dir.path()).has_value());
  // The working folder is reported with symbolic links resolved, so the expected path is resolved
  // as well.
  EXPECT_EQ(fs::current_path(), fs::canonical(dir.path()));
  const auto missing = core::proc::enter_data_dir(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
}

TEST(FitNameBytes, CutsAtCharacterBoundary) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  // A character that does not fit is dropped whole: the two-byte one in a four-byte string with
  // limit 3 leaves "ab". The last case is exactly 6 bytes long and stays untouched.
  const std::vector<Case> cases{
      {"corto", 255, "corto"},
      {std::string(300, 'a'), 255, std::string(255, 'a')},
      {"ab\xc3\xa9", 3, "ab"},
      {"ab\xe2\x82\xac", 4, "ab"},
      {"ab\xf0\x9f\x98\x80", 6, "ab\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::proc::fit_name_bytes(c.in, c.max), c.out);
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "\xc3\xb1";  // 400 bytes
  const std::string fitted = core::proc::fit_name_bytes(accented);
  // With two bytes per character the default limit of 255 falls inside the 128th, so 127
  // characters or 254 bytes remain.
  EXPECT_EQ(fitted.size(), 254u);
  EXPECT_TRUE(core::proc::utf8_valid(fitted));
}

TEST(Utf8, ValidityAndTrimming) {
  EXPECT_TRUE(core::proc::utf8_valid("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
  // In order: an overlong form, a surrogate, a value above U+10FFFF, a truncated sequence and a
  // lone continuation byte.
  for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"}) {
    EXPECT_FALSE(core::proc::utf8_valid(bad)) << bad;
  }
  EXPECT_EQ(core::proc::trim_ws("\xc2\xa0 x y\t\xe3\x80\x80\n"), "x y");
  // The truncated two-byte sequence at the end becomes one replacement character, not one per
  // byte.
  EXPECT_EQ(core::proc::utf8_lossy("a\xffz\xe2\x82"), "a\xef\xbf\xbdz\xef\xbf\xbd");
}

// Names as stored: the characters that would hide in a list, a log line or a file name go, the
// ones that only break a line become a blank.
TEST(CleanName, DropsControlsAndDirectionOverrides) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string out;
  };
  // The NUL case needs the s suffix, or the text would end there. Of an escape sequence just the
  // ESC byte goes, so "[31m" stays. The literal after \x85 is split because the following 'a'
  // would otherwise be read as a hexadecimal digit. A name made of controls and blanks comes out
  // empty, which callers have to expect.
  const Case cases[] = {
      {"Vacunas", "Vacunas"},
      {"Vacu\0nas"s, "Vacunas"},
      {"\x1b[31mRojo\x1b[0m", "[31mRojo[0m"},
      {"informe\u202Efdp.exe", "informefdp.exe"},
      {"\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061Cx", "x"},
      {"una\nlínea\tcon\rsaltos", "una línea con saltos"},
      {"\vcopiado\f", "copiado"},
      {"\x7f\xc2\x85" "a\xc2\x9f", "a"},
      {"  \x01\x02 ", ""},
      {"mal\xff", "mal\xef\xbf\xbd"},
      {"árbol \xe2\x80\x94 ñ", "árbol \xe2\x80\x94 ñ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::proc::clean_name(c.in), c.out) << c.in;
    EXPECT_TRUE(core::proc::utf8_valid(core::proc::clean_name(c.in)));
  }
  for (char32_t c : {U'\u202A', U'\u202E', U'\u2066', U'\u2069', U'\u200E', U'\u200F', U'\u061C'})
    EXPECT_TRUE(core::proc::is_bidi_control(c));
  // U+2029, U+202F, U+2065 and U+206A lie directly beside the two ranges of direction controls and
  // catch a limit that is off by one.
  for (char32_t c : {U'a', U'\u2029', U'\u2065', U'\u206A', U'\u202F'}) EXPECT_FALSE(core::proc::is_bidi_control(c));
}

}  // namespace

}  // namespace proc_files_test
