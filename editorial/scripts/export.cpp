/*
 * Renders a script as Markdown, plain text or teleprompter copy, and separately saves exported
 * bytes under a name that is still free. export_script walks scenes and blocks in order while one
 * Citations object numbers the sources, so the reference list can only be built after the walk.
 * export_save takes finished bytes from its caller, checks them and the name, picks the folder and
 * hands over to save_export_in. That writes and syncs a temporary in the destination folder before
 * moving it into place, so a half-written file never carries the final name and an existing file
 * is not replaced.
 */
#include "editorial/scripts/export.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/paths/paths.hpp"
#include "core/proc/text.hpp"
#include "core/projects/projects.hpp"
#include "core/store/stored.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/text/adapt.hpp"

namespace editorial::scripts {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::fail;
using contracts::Result;
using contracts::Script;
using contracts::ScriptBlock;
using contracts::ScriptBlockKind;
using contracts::evidence::SourceRecord;

namespace {

// Uses the root locale so that the result does not depend on the machine's language settings. The
// text can grow: "ß" becomes "SS".
std::string upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Every occurrence of `term` replaced by `say_as`, left to right, going on after the inserted text.
std::string replace_all(std::string text, std::string_view term, std::string_view say_as) {
  // `term` must not be empty, since an empty one matches everywhere and the loop would not end.
  // Stepping over the inserted text matters when it contains the term: replacing "a" by "aa" in
  // "ba" gives "baa" and stops.
  std::size_t at = 0;
  while ((at = text.find(term, at)) != std::string::npos) {
    text.replace(at, term.size(), say_as);
    at += say_as.size();
  }
  return text;
}

// The numbering of cited sources across one export.
class Citations {
 public:
  // Keeps a reference, not a copy, so the vector must outlive this object and stay unchanged:
  // `numbered_` holds positions in it.
  explicit Citations(const std::vector<SourceRecord>& sources) : sources_(sources) {}

  // " [1, 3]" for the block's known sources, numbering those cited for the first time.
  std::string marker(const ScriptBlock& block) {
    if (block.source_ids.empty() || sources_.empty()) return {};
    std::string numbers;
    for (const auto& id : block.source_ids) {
      // The size of the list stands for "not found"; an id with no matching source is left out of
      // the marker.
      std::size_t index = sources_.size();
      for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (sources_[i].id == id) {
          index = i;
          break;
        }
      }
      if (index == sources_.size()) continue;
      // Numbers start at 1, so 0 means not cited before. If the first block cites B and A it gets
      // " [1, 2]", and a later block that cites only A gets " [2]".
      std::size_t number = 0;
      for (std::size_t n = 0; n < numbered_.size(); ++n) {
        if (numbered_[n] == index) number = n + 1;
      }
      if (number == 0) {
        numbered_.push_back(index);
        number = numbered_.size();
      }
      if (!numbers.empty()) numbers += ", ";
      numbers += std::to_string(number);
    }
    return numbers.empty() ? std::string() : " [" + numbers + "]";
  }

  // Entry n of the result belongs to number n in the markers. Call it once the last marker has
  // been made, or later citations will be missing.
  std::vector<std::string> references() const {
    std::vector<std::string> out;
    for (std::size_t index : numbered_) out.push_back(editorial::text::adapt::short_reference(sources_[index]));
    return out;
  }

 private:
  const std::vector<SourceRecord>& sources_;
  std::vector<std::size_t> numbered_;  // positions in sources_, in number order
};

void piece(std::string& out, std::string_view text) {
  out += text;
  out += "\n\n";
}

// Adds no heading when nothing was cited.
void reference_list(std::string& out, std::string_view heading, const std::vector<std::string>& refs) {
  if (refs.empty()) return;
  piece(out, heading);
  for (std::size_t i = 0; i < refs.size(); ++i) out += fmt::format("{}. {}\n", i + 1, refs[i]);
}

std::string_view extension_of(ScriptExportFormat format) {
  switch (format) {
    case ScriptExportFormat::Markdown: return "md";
    case ScriptExportFormat::Text: return "txt";
    case ScriptExportFormat::Teleprompter: return "teleprompter.txt";
  }
  return "txt";
}

// Changes only the ASCII letters, so the bytes of other UTF-8 characters pass through intact and
// the locale plays no part.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The longest prefix of at most `chars` characters and `bytes` bytes, never splitting a character.
std::string_view utf8_cut(std::string_view text, std::size_t chars, std::size_t bytes) {
  // `next` runs to the end of the current character, and the byte limit is tested before it is
  // accepted. With 2 bytes allowed, "año" gives "a", because "ñ" would end at byte 3.
  std::size_t end = 0, n = 0;
  while (end < text.size() && n < chars) {
    std::size_t next = end + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    if (next > bytes) break;
    end = next;
    ++n;
  }
  return text.substr(0, end);
}

// Accepts 1 to 16 ASCII letters or digits. One byte per character lets export_file_name subtract
// the same length from both its limits.
bool plain_extension(std::string_view ext) {
  if (ext.empty() || ext.size() > 16) return false;
  for (char c : ext) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// The lower-cased text after the name's last point (the whole name without one), when it is one
// of the three saved extensions.
Result<std::string> saved_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // Taking the whole name when there is no point lets "md" pass the extension test and get the
  // missing-name message below, while "informe" gets the extension message.
  std::string ext = ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  if (ext != "md" && ext != "txt" && ext != "docx") return fail(AppError::invalid(std::string(kExportExtensionMessage)));
  // A name that was only an extension (".md" loses its leading dot to the safe name) would be
  // saved as a file called "md".
  if (dot == std::string_view::npos || dot == 0) return fail(AppError::invalid(std::string(kExportNoNameMessage)));
  return ext;
}

// Shared by all threads, so two saves in one process do not pick the same temporary name; the
// process id separates different processes.
std::atomic<std::uint64_t> g_temp_counter{0};

// An exclusive temporary in `folder`, named as the program's other atomic writes name theirs so
// that the start-up sweep of temporaries recognises one left by a crash.
Result<std::pair<fs::path, int>> open_temporary(const fs::path& folder) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    fs::path temp = folder / fmt::format(".exportacion.tmp-{}-{}", ::getpid(), g_temp_counter.fetch_add(1));
    // O_EXCL makes the open fail if the name exists, even as a symbolic link, so another file is
    // never written through. The mode 0666 is still narrowed by the umask.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{temp, fd};
    // Only a name already in use is worth another try with the next counter value; any other error
    // would repeat.
    if (errno != EEXIST) return fail(AppError::from_errno(errno));
  }
  return fail(AppError::from_errno(EEXIST));
}

contracts::Status write_all(int fd, std::string_view bytes) {
  // A write may accept only part of the bytes, so the loop goes on from `done`. The descriptor
  // stays open in every case, for the caller to close.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::from_errno(errno));
    }
    // Treated as an I/O error, since retrying a write that makes no progress could loop forever.
    if (n == 0) return fail(AppError::from_errno(EIO));
    done += static_cast<std::size_t>(n);
  }
  // The bytes must reach the disk before the file gets its final name; otherwise a crash could
  // leave that name on an incomplete file.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(AppError::from_errno(errno));
  }
  return {};
}

// Moves `temp` to `target` unless something is there: 0, EEXIST, or another errno.
int move_no_replace(const fs::path& temp, const fs::path& target) {
  // The kernel tests for the target and moves the file in one step, so nothing can take the name
  // in between.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // A file system without the flag: a hard link never replaces either.
  if (::link(temp.c_str(), target.c_str()) != 0) return errno;
  ::unlink(temp.c_str());
  return 0;
}

// Looks at the link itself, so a dangling symbolic link counts as taken. A failed lookup answers
// false and leaves the move to report the error. The answer may be stale by the time of the move,
// which makes the final decision.
bool taken(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

}  // namespace

// Gives one decimal with a point in every locale: 1500 becomes "1.5" and 2000 becomes "2.0".
std::string pause_seconds(std::uint32_t pause_ms) {
  const float seconds = static_cast<float>(pause_ms) / 1000.0f;
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 1);
  (void)ec;
  return std::string(buf, end);
}

ScriptExport export_script(const Script& script, const std::vector<SourceRecord>& sources, ScriptExportFormat format) {
  using F = ScriptExportFormat;
  Citations citations(sources);
  std::string out;
  const bool several = script.scenes.size() > 1;
  if (format == F::Markdown) piece(out, "# " + script.title);
  if (format == F::Text) piece(out, script.title);
  for (const auto& scene : script.scenes) {
    // In Markdown a lone scene gets a heading only if it has a title; with several scenes each
    // gets one, to keep them apart.
    if (format == F::Markdown && (several || !scene.title.empty())) piece(out, "## " + scene.title);
    if (format == F::Text && several) piece(out, upper(scene.title));
    for (const auto& block : scene.blocks) {
      const std::string text = core::store::trim_unicode(block.text);
      // Skipped before marker is called, so the sources of an empty block take no number.
      if (text.empty()) continue;
      const bool note = block.kind == ScriptBlockKind::Note;
      const bool paused = block.pause_ms && *block.pause_ms != 0;
      switch (format) {
        case F::Markdown: {
          const std::string marker = citations.marker(block);
          if (note) {
            piece(out, "> Nota: " + text);
          } else {
            piece(out, fmt::format("**{}.** {}{}", contracts::script_block_kind_label(block.kind), text, marker));
          }
          if (paused) piece(out, fmt::format("_(pausa de {} s)_", pause_seconds(*block.pause_ms)));
          break;
        }
        case F::Text:
          // Notes are left out before marker is called, so in this format a source cited only by
          // notes is neither numbered nor listed.
          if (!note) piece(out, text + citations.marker(block));
          break;
        case F::Teleprompter: {
          if (note) break;
          std::string spoken = block.text;
          // Hints apply in order, each to the result of the one before, so a later term can also
          // match text that an earlier hint inserted.
          for (const auto& hint : block.pronunciation) {
            const std::string term = core::store::trim_unicode(hint.term);
            const std::string say_as = core::store::trim_unicode(hint.say_as);
            // The test for an empty term is required by replace_all; the one for `say_as` keeps an
            // unfinished hint from deleting the word.
            if (!term.empty() && !say_as.empty()) spoken = replace_all(std::move(spoken), term, say_as);
          }
          piece(out, core::store::trim_unicode(spoken));
          if (paused) piece(out, "[PAUSA]");
          break;
        }
      }
    }
    if (format == F::Markdown) {
      const std::string notes = core::store::trim_unicode(scene.notes);
      if (!notes.empty()) piece(out, "> Notas de escena: " + notes);
    }
  }
  ScriptExport result;
  // Must follow the walk over the scenes, which is what assigns the numbers. Teleprompter copy
  // shows no markers, so its list stays empty.
  if (format != F::Teleprompter) result.references = citations.references();
  if (format == F::Markdown) reference_list(out, "## Referencias", result.references);
  if (format == F::Text) reference_list(out, "REFERENCIAS", result.references);
  // Each piece leaves a blank line behind it; this cuts the trailing ones so that the content ends
  // in a single newline. A script with nothing to show gives just that newline.
  out.resize(core::proc::trim_end_ws(out).size());
  out += '\n';
  result.content = std::move(out);
  result.file_name = core::paths::safe_file_name(script.title) + "." + std::string(extension_of(format));
  return result;
}

std::string export_file_name(std::string_view wanted) {
  std::string safe = core::paths::safe_file_name(wanted);
  // A name is measured in characters and in bytes, because accented letters take more than one
  // byte.
  if (char_count(safe) < kExportNameMaxChars && safe.size() <= kExportNameMaxBytes) return safe;
  const std::size_t dot = wanted.rfind('.');
  // Without a plain extension there is nothing to preserve, so the name is cut as a whole.
  if (dot == std::string_view::npos || !plain_extension(wanted.substr(dot + 1))) {
    return std::string(utf8_cut(safe, kExportNameMaxChars, kExportNameMaxBytes));
  }
  const std::string_view ext = wanted.substr(dot + 1);
  const std::string stem = core::paths::safe_file_name(wanted.substr(0, dot));
  // Leaves room for the point and the extension, 5 places for "docx", so that the joined name
  // keeps to both limits. Cutting the whole name instead would lose the extension, and
  // saved_extension would then refuse it.
  const std::string_view cut =
      utf8_cut(stem, kExportNameMaxChars - 1 - ext.size(), kExportNameMaxBytes - 1 - ext.size());
  return std::string(cut) + "." + std::string(ext);
}

Result<fs::path> save_export_in(const fs::path& folder, std::string_view wanted, std::string_view bytes) {
  const std::string name = export_file_name(wanted);
  auto checked = saved_extension(name);
  if (!checked) return fail(std::move(checked.error()));
  const std::string ext = std::move(*checked);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(AppError::from_io(ec, folder.string()));
  const std::string suffix = "." + ext;
  const std::string stem = name.size() > suffix.size() && name.ends_with(suffix) ? name.substr(0, name.size() - suffix.size()) : name;

  // Made in the destination folder because a rename cannot cross file systems.
  auto temp = open_temporary(folder);
  if (!temp) return fail(std::move(temp.error()));
  // From here on, each failure has to remove the temporary.
  auto [temp_path, fd] = *temp;
  auto written = write_all(fd, bytes);
  ::close(fd);
  if (!written) {
    ::unlink(temp_path.c_str());
    return fail(std::move(written.error()));
  }
  fs::path candidate = folder / name;
  // The bytes are written once and only the target name changes: "guion.md", then "guion (2).md",
  // "guion (3).md" and so on.
  for (std::uint64_t counter = 2;; ++counter) {
    if (!taken(candidate)) {
      const int err = move_no_replace(temp_path, candidate);
      if (err == 0) break;
      // EEXIST means another writer took the name after the test above, so the loop tries the next
      // number; other errors end the save.
      if (err != EEXIST) {
        ::unlink(temp_path.c_str());
        return fail(AppError::from_errno(err, candidate.string()));
      }
    }
    candidate = folder / fmt::format("{} ({}).{}", stem, counter, ext);
  }
  // Syncing the folder makes the new name itself survive a crash. A failure here is ignored
  // because the file is already complete and in place.
  if (const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return candidate;
}

Result<std::string> export_save(core::context::AppContext& ctx, std::string_view script_id, std::string_view wanted,
                                std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kExportMaxBytes) return fail(AppError::invalid(std::string(kExportSizeMessage)));
  // Confirms that the script exists and supplies the project that decides the folder; its text is
  // not used, since the content comes in `bytes`.
  auto script = ctx.store->get<Script>(script_id);
  if (!script) return fail(std::move(script.error()));
  // The extension is checked before any folder is looked up or made.
  if (auto ext = saved_extension(export_file_name(wanted)); !ext) return fail(std::move(ext.error()));
  fs::path folder;
  if (script->project_id) {
    auto project = core::projects::get(*ctx.db, *script->project_id);
    if (!project) return fail(std::move(project.error()));
    folder = fs::path(project->root_dir) / "documentos";
  } else {
    // A script without a project goes to the general exports folder.
    folder = ctx.paths->exports_dir / "guiones";
  }
  auto allowed = ctx.paths->ensure_allowed(folder);
  if (!allowed) return fail(std::move(allowed.error()));
  // Saves to the path that ensure_allowed returned, not to the one built above, so the folder used
  // is the one that was checked.
  auto path = save_export_in(*allowed, wanted, bytes);
  if (!path) return fail(std::move(path.error()));
  // File names on Linux are plain bytes, so the path may not be valid UTF-8 as it stands.
  return core::proc::utf8_lossy(path->string());
}

}  // namespace editorial::scripts
