/*
 * Measures the application's data on disk, empties its cache folder and builds a plain-text
 * diagnostics report stripped of personal content. The storage half sums the size of each class of
 * data and asks "df" for free space, where -1 stands for unknown. Clearing the cache first proves
 * that the folder is the expected one, then works through its open handle alone. The diagnostics
 * half runs as a chain: raw text is gathered from the platform report and the database, scrubbed
 * except for its header, then returned or written to the exports folder. The header must stay
 * first and end in an empty line, since scrubbing finds it by that mark.
 */
#include "privacy/diagnostics.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/platform/platform.hpp"
#include "core/proc/files.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "core/store/db.hpp"

namespace privacy::diagnostics {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::fail;
using core::store::Statement;

namespace {

// File names on Linux can hold bytes that are not UTF-8, while the reports carry text, so each
// path they show or search for passes through here.
std::string path_text(const fs::path& p) { return contracts::json::make_valid_utf8(p.string()); }

// Matches exactly "." and "..". Names such as ".x" or "..." are ordinary entries and have to be
// removed like the others.
bool is_dot(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

// Adds the write-ahead log and shared-memory files that SQLite keeps beside the database. A file
// that cannot be read by stat, for instance because it does not exist, adds nothing.
std::int64_t database_size(const fs::path& db) {
  std::int64_t bytes = 0;
  const std::string base = db.string();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    if (::stat((base + suffix).c_str(), &st) == 0) bytes += static_cast<std::int64_t>(st.st_size);
  }
  return bytes;
}

// Closes the folders of an interrupted removal.
struct OpenFolders {
  // One open folder on the way down. Its stream owns the descriptor, so closedir releases both.
  struct Frame {
    DIR* dir;
    std::string name;  // in the parent folder; empty for the cache folder itself
    // Set when an entry of this folder was removed during the current pass; it decides whether the
    // folder is read again.
    bool removed_any;
  };
  // The chain from the cache folder (first) to the folder now being read (last), used as a stack
  // in place of recursion.
  std::vector<Frame> frames;
  // A finished folder is closed and popped together, so the frames left here are still open and
  // get closed once.
  ~OpenFolders() {
    for (auto& f : frames) ::closedir(f.dir);
  }
};

AppError errno_error(int err) { return AppError::from_errno(err); }

// Removes everything below the open folder `top_fd` (which stays), folder by folder, relative to
// open handles and without following a link.
contracts::Status empty_folder(int top_fd, const UnlinkAt& unlink_at) {
  // closedir also closes the descriptor under the stream. Working on a duplicate leaves `top_fd`
  // open for the caller, who closes it.
  int fd = ::dup(top_fd);
  if (fd < 0) return fail(errno_error(errno));
  DIR* top = ::fdopendir(fd);
  if (!top) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return fail(errno_error(err));
  }
  OpenFolders open;
  open.frames.push_back({top, std::string(), false});
  while (!open.frames.empty()) {
    // This reference dies when the vector grows or shrinks, so the code below never touches it
    // after a push or a pop.
    auto& frame = open.frames.back();
    // readdir returns null both at the end and on failure. Only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    dirent* e = ::readdir(frame.dir);
    if (!e) {
      if (errno != 0) return fail(errno_error(errno));
      // A folder is left only after a full pass that removed nothing. With three files, the first
      // pass removes them, the second finds none and the folder is closed.
      if (frame.removed_any) {
        // Another pass: a folder read while it shrinks may have skipped a name.
        frame.removed_any = false;
        ::rewinddir(frame.dir);
        continue;
      }
      // Taken out before the pop destroys the frame; the parent needs it to remove the folder just
      // emptied.
      std::string name = std::move(frame.name);
      ::closedir(frame.dir);
      open.frames.pop_back();
      if (open.frames.empty()) break;
      auto& parent = open.frames.back();
      // Removes the emptied folder by name through its parent's handle. If something new was put
      // in it meanwhile, the call fails and the whole run stops.
      if (unlink_at(::dirfd(parent.dir), name.c_str(), AT_REMOVEDIR) != 0) return fail(errno_error(errno));
      parent.removed_any = true;
      continue;
    }
    if (is_dot(e->d_name)) continue;
    const int dfd = ::dirfd(frame.dir);
    struct stat st {};
    // Describes a link itself and not its target, so a link to a folder is no directory here and
    // falls through to the plain unlink.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno_error(errno));
    if (S_ISDIR(st.st_mode)) {
      // The name could be replaced after the check above. With these flags, a link put in its
      // place makes the open fail instead of leading out of the cache.
      int sub = ::openat(dfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return fail(errno_error(errno));
      DIR* subdir = ::fdopendir(sub);
      if (!subdir) {
        int err = errno;
        ::close(sub);
        return fail(errno_error(err));
      }
      // The entry's memory belongs to the stream and may be reused by the next read, while the
      // name is needed until the folder is removed.
      std::string name = e->d_name;
      open.frames.push_back({subdir, std::move(name), false});
      continue;
    }
    if (unlink_at(dfd, e->d_name, 0) != 0) return fail(errno_error(errno));
    frame.removed_any = true;
  }
  return {};
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). "Caché" takes 6 bytes and
// counts as 5.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Works left to right without overlaps and does not search inserted text again, so it ends even if
// the replacement contains the needle. Replacing "/d" in "/d/x /d/y" answers 2; with no match the
// text stays untouched. An empty needle is refused because it would match at every position
// without advancing.
std::size_t replace_all(std::string& text, std::string_view needle, std::string_view replacement) {
  if (needle.empty()) return 0;
  std::string out;
  std::size_t count = 0;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = text.find(needle, from);
    if (at == std::string::npos) break;
    out.append(text, from, at - from);
    out.append(replacement);
    from = at + needle.size();
    ++count;
  }
  if (count == 0) return 0;
  out.append(text, from, std::string::npos);
  text = std::move(out);
  return count;
}

// A statement whose rows are read column by column by `row`.
template <class F>
contracts::Status each_row(core::store::Pool& pool, std::string_view sql, F&& row) {
  // The lease lives until the function returns, so `row` runs while the connection is held.
  auto lease = pool.acquire();
  if (!lease) return fail(std::move(lease).error());
  auto stmt = Statement::prepare(**lease, sql);
  if (!stmt) return fail(std::move(stmt).error());
  for (;;) {
    auto more = stmt->step();
    // A failure can come after some rows were delivered; what `row` collected until then stays
    // with the caller.
    if (!more) return fail(std::move(more).error());
    if (!*more) return {};
    row(*stmt);
  }
}

// Lets only the "code" field of a stored error into the report, leaving out the rest of the
// object. Null, malformed JSON, a non-object and a missing or non-text code give the fallback
// word.
std::string job_error_code(const std::optional<std::string>& stored) {
  constexpr std::string_view kUnknown = "DESCONOCIDO";
  if (!stored) return std::string(kUnknown);
  // The last argument turns off exceptions: bad input yields a discarded value, tested next.
  auto value = nlohmann::json::parse(*stored, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::string(kUnknown);
  auto code = value.find("code");
  if (code == value.end() || !code->is_string()) return std::string(kUnknown);
  return code->get<std::string>();
}

// One decimal, with a point whatever the locale: 1610612736 bytes give "1.5".
std::string gib_text(std::int64_t bytes) {
  char buf[64];
  double gib = static_cast<double>(bytes) / 1073741824.0;
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, gib, std::chars_format::fixed, 1);
  if (ec != std::errc()) return "0.0";
  return std::string(buf, end);
}

}  // namespace

// ---- storage ------------------------------------------------------------------------------------

std::int64_t parse_df(std::string_view output) {
  // The second line, without a carriage return before its end.
  std::size_t first_end = output.find('\n');
  if (first_end == std::string_view::npos) return -1;
  std::string_view rest = output.substr(first_end + 1);
  std::size_t line_end = rest.find('\n');
  std::string_view line = rest.substr(0, line_end);
  // Covers a header with nothing after it. An empty second line that does end in a newline is
  // caught by the field count further down.
  if (line_end == std::string_view::npos && line.empty()) return -1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; };
  std::string_view field;
  int index = 0;
  for (std::size_t i = 0; i < line.size();) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    // In "/dev/sda1 1000 400 600 40% /" the fourth field is "600", which ends up as 614400 bytes.
    if (++index == 4) {
      field = line.substr(start, i - start);
      break;
    }
  }
  if (index < 4) return -1;

  bool negative = false;
  // One leading sign is accepted; a sign with no digits after it is refused below.
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
    negative = field[0] == '-';
    field.remove_prefix(1);
  }
  if (field.empty()) return -1;
  std::int64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return -1;
    const std::int64_t digit = c - '0';
    if (__builtin_mul_overflow(value, 10, &value)) return -1;
    // Negative numbers are built downwards, so the lowest 64-bit value is reachable too: "-12"
    // goes 0, -1, -10, -12.
    if (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value)) {
      return -1;
    }
  }
  std::int64_t bytes = 0;
  // A field of 9007199254740992 (2^53) would give 2^63, one past the maximum, and counts as
  // unknown. Successful results are multiples of 1024, so none can be mistaken for -1.
  if (__builtin_mul_overflow(value, std::int64_t{1024}, &bytes)) return -1;
  return bytes;
}

std::int64_t free_space(const fs::path& dir) {
  auto df = core::proc::find_tool("df");
  if (!df) return -1;
  core::proc::RunOptions options;
  options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kDfTimeout);
  // "-P" keeps each file system on one line and "-k" sets units of 1024 bytes; parse_df relies on
  // both.
  auto out = core::proc::run(*df, {"-Pk", dir.string()}, std::move(options));
  if (!out) return -1;
  return parse_df(contracts::json::make_valid_utf8(out->stdout));
}

StorageReport storage_report(const core::context::AppContext& ctx) {
  struct Class {
    std::string_view id;
    std::string_view label;
    fs::path path;
  };
  const auto& paths = *ctx.paths;
  // The ids are what the code goes by, as "cache" below shows; the labels are for display.
  const Class folders[] = {
      {"projects", "Proyectos (originales, proxies, exportaciones)", paths.projects_dir},
      {"models", "Modelos locales", paths.models_dir},
      {"cache", "Caché", paths.cache_dir},
      {"logs", "Registros", paths.logs_dir},
      {"exports", "Exportaciones sueltas", paths.exports_dir},
      {"backups", "Copias de seguridad", paths.backups_dir},
      {"brand", "Marca (logotipos y tipografías importados)", paths.data_dir / "marca"},
  };
  StorageReport report;
  for (const auto& c : folders) {
    DirSize size = dir_size(c.path);
    // Only the cache is marked clearable, in step with clear_cache, which empties no other folder.
    report.entries.push_back({std::string(c.id), std::string(c.label), path_text(c.path), size.bytes, size.files,
                              c.id == "cache"});
  }
  // Shown as one file although its size includes the side files. It is never clearable.
  report.entries.push_back(
      {"database", "Base de datos", path_text(paths.db_path), database_size(paths.db_path), 1, false});
  report.data_dir = path_text(paths.data_dir);
  report.free_bytes = free_space(paths.data_dir);
  report.encryption_note = std::string(kEncryptionNote);
  return report;
}

// The order matters: check the path, open it, confirm that the handle is the checked folder,
// measure, then remove. Each refusal before the removal leaves the contents untouched.
Result<CacheClearResult> clear_cache(const core::context::AppContext& ctx, const UnlinkAt& unlink_at) {
  const fs::path cache = ctx.paths->cache_dir;
  auto allowed = ctx.paths->ensure_allowed(cache);
  if (!allowed) return fail(std::move(allowed).error());
  std::error_code ec;
  const fs::path real = fs::canonical(cache, ec);
  if (ec) return fail(AppError::from_io(ec));
  // The resolved path must equal the authorised one and end in "cache", so a setting that points
  // to another folder, such as the projects, is refused.
  if (real != *allowed || allowed->filename() != "cache") {
    return fail(AppError::internal(std::string(kUnexpectedCache)));
  }

  // From here on the folder is used through its handle only.
  int fd = ::open(cache.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // These codes mean that a link or a non-folder now stands at the path, which is reported as an
    // unexpected cache and not as a system error.
    if (err == ELOOP || err == ENOTDIR) return fail(AppError::internal(std::string(kUnexpectedCache)));
    return fail(errno_error(err));
  }
  struct stat opened {}, checked {};
  // Device and inode together identify a folder. A difference means that the path was swapped
  // between the check and the open.
  if (::fstat(fd, &opened) != 0 || ::stat(real.c_str(), &checked) != 0 || opened.st_dev != checked.st_dev ||
      opened.st_ino != checked.st_ino) {
    ::close(fd);
    return fail(AppError::internal(std::string(kUnexpectedCache)));
  }
  // Going through the descriptor's own entry measures the very folder that was opened, even if its
  // path now leads elsewhere. It has to happen before the removal, when there is still something
  // to count.
  const DirSize measured = dir_size("/proc/self/fd/" + std::to_string(fd));
  const UnlinkAt remove_one = unlink_at ? unlink_at : UnlinkAt([](int d, const char* n, int f) {
    return ::unlinkat(d, n, f);
  });
  auto st = empty_folder(fd, remove_one);
  ::close(fd);
  // After a partial removal the caller gets the error alone; the measured totals would overstate
  // what was freed.
  if (!st) return fail(std::move(st).error());
  return CacheClearResult{measured.bytes, measured.files};
}

// ---- diagnostics --------------------------------------------------------------------------------

HomeEnv read_home_env() {
  // An unset variable stays empty, which differs from one set to an empty text: the latter still
  // takes precedence in scrub.
  HomeEnv env;
  if (const char* h = std::getenv("HOME")) env.home = contracts::json::make_valid_utf8(h);
  if (const char* u = std::getenv("USERPROFILE")) env.userprofile = contracts::json::make_valid_utf8(u);
  return env;
}

// Counts characters and not bytes, so accented text lines up: "Caché" padded to 8 gets 3 blanks.
std::string pad(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t n = char_count(text);
  if (n < width) out.append(width - n, ' ');
  return out;
}

bool database_sound(core::store::Pool& pool) {
  bool ok = false;
  bool first = true;
  auto integrity = each_row(pool, "PRAGMA integrity_check", [&](Statement& st) {
    // A sound database answers with the single row "ok". Any further row turns the result false
    // again, and no row at all leaves it false.
    ok = first && st.column_text(0).value_or("") == "ok";
    first = false;
  });
  if (!integrity || !ok) return false;
  bool violations = false;
  // Each row is one broken reference, so the mere arrival of a row is enough.
  auto keys = each_row(pool, "PRAGMA foreign_key_check", [&](Statement&) { violations = true; });
  return keys && !violations;
}

// The report's Spanish words for the platform values, as Ajustes shows them.
std::string_view report_name(contracts::capability::Availability a) {
  using A = contracts::capability::Availability;
  switch (a) {
    case A::Available: return "Disponible";
    case A::Degraded: return "Con limitaciones";
    case A::Untested: return "Sin probar en este sistema";
    case A::MissingRequirement: return "Falta un requisito";
    case A::Unsupported: return "No disponible";
    case A::Experimental: return "Experimental";
  }
  // Reached only by a value outside the listed ones.
  return "";
}
std::string_view report_name(contracts::capability::HostKind h) {
  return h == contracts::capability::HostKind::Desktop ? "aplicación de escritorio" : "navegador (modo de desarrollo)";
}
std::string_view report_name(contracts::capability::HardwareProfile p) {
  using P = contracts::capability::HardwareProfile;
  return p == P::Basico ? "Básico" : p == P::Acelerado ? "Acelerado" : "Profesional";
}

Result<std::string> raw_report(core::context::AppContext& ctx, const contracts::capability::PlatformReport& p,
                               std::string_view generated_at) {
  std::string t;
  t += "Lumivale · informe de diagnóstico\n";
  // The double newline ends the header. scrub_report cuts at the first one, so no empty line may
  // appear before this point.
  t += "Generado: " + std::string(generated_at) + "\n\n";

  t += "== Plataforma ==\n";
  t += "Versión: " + p.app_version + "\n";
  t += "Sistema: " + p.os + " " + p.os_version + " (" + p.arch + ")\n";
  t += "Servidor gráfico: " + p.display_server + "\n";
  t += "CPU: " + std::to_string(p.cpu_cores) + " núcleos · RAM: " + gib_text(p.ram_bytes) +
       " GiB · Perfil: " + std::string(report_name(p.profile)) + "\n";
  t += "FFmpeg: " + p.ffmpeg_version.value_or("no encontrado") + "\n";
  t += "Anfitrión: " + std::string(report_name(p.host)) + "\n\n";

  t += "== Capacidades ==\n";
  for (const auto& c : p.capabilities) t += pad(c.id, 28) + " " + std::string(report_name(c.availability)) + "\n";

  auto& pool = *ctx.db;
  t += "\n== Trabajos (por tipo y estado) ==\n";
  // Collected apart from the report so that an empty result can be told and replaced by a
  // placeholder.
  std::string rows;
  auto jobs = each_row(pool, "SELECT kind, state, count(*) FROM jobs GROUP BY kind, state ORDER BY kind, state",
                       [&](Statement& st) {
                         rows += pad(st.column_text(0).value_or(""), 28) + " " + pad(st.column_text(1).value_or(""), 12) +
                                 " " + std::to_string(st.column_int64(2)) + "\n";
                       });
  if (!jobs) return fail(std::move(jobs).error());
  t += rows.empty() ? std::string("(sin trabajos)\n") : rows;

  t += "\n== Errores de trabajos (códigos) ==\n";
  // Reused from the section above; without clearing, the job counts would appear again under the
  // errors.
  rows.clear();
  auto failed = each_row(pool, "SELECT kind, error FROM jobs WHERE state = 'FAILED' ORDER BY finished_at DESC LIMIT 50",
                         [&](Statement& st) {
                           rows += pad(st.column_text(0).value_or(""), 28) + " " + job_error_code(st.column_text(1)) +
                                   "\n";
                         });
  if (!failed) return fail(std::move(failed).error());
  t += rows.empty() ? std::string("(ninguno)\n") : rows;

  t += "\n== Red (últimas decisiones del cortafuegos, agregadas) ==\n";
  t += std::string("Modo sin conexión: ") + (ctx.egress->offline_mode() ? "activado" : "desactivado") + "\n";
  // Rows go straight into the report, so an empty log leaves just the heading and the mode line.
  // At most 40 groups are shown, the most frequent first.
  auto egress = each_row(pool,
                         "SELECT category, host, verdict, count(*) FROM egress_log GROUP BY category, host, verdict "
                         "ORDER BY count(*) DESC LIMIT 40",
                         [&](Statement& st) {
                           t += pad(st.column_text(0).value_or(""), 14) + " " + pad(st.column_text(1).value_or(""), 34) +
                                " " + pad(st.column_text(2).value_or(""), 22) + " " +
                                std::to_string(st.column_int64(3)) + "\n";
                         });
  if (!egress) return fail(std::move(egress).error());

  t += "\n== Auditoría (recuento por tipo) ==\n";
  auto audit = each_row(pool, "SELECT kind, count(*) FROM audit_events GROUP BY kind ORDER BY kind", [&](Statement& st) {
    t += pad(st.column_text(0).value_or(""), 28) + " " + std::to_string(st.column_int64(1)) + "\n";
  });
  if (!audit) return fail(std::move(audit).error());

  t += "\n== Datos ==\n";
  static constexpr std::string_view kTables[] = {"projects", "content_pieces", "recording_sessions", "scripts",
                                                 "sources",  "claims",         "privacy_findings",   "ai_providers"};
  // A table name cannot be bound as an SQL parameter, so it is joined to the query; the names come
  // only from the constant list above.
  for (std::string_view table : kTables) {
    std::int64_t count = -1;
    auto counted = each_row(pool, "SELECT count(*) FROM " + std::string(table),
                            [&](Statement& st) { count = st.column_int64(0); });
    // Unlike the sections above, a table that cannot be counted does not fail the report: it shows
    // -1 and the loop goes on.
    if (!counted) count = -1;
    t += pad(table, 28) + " " + std::to_string(count) + "\n";
  }
  t += std::string("Integridad de la base de datos: ") + (database_sound(pool) ? "correcta" : "CON ERRORES") + "\n";
  t += "Almacén de secretos: " + (ctx.secrets ? ctx.secrets->backend() : std::string()) + "\n";
  t += "\nEste informe no incluye títulos, textos, medios, claves ni nombres de archivo de tus proyectos.\n";
  return t;
}

std::pair<std::string, std::uint32_t> scrub(const scanner::LocalScanner& scanner, std::string_view data_dir,
                                            const HomeEnv& env, std::string text) {
  std::uint64_t count = 0;
  // The data folder goes first because it may lie inside the home folder. With "/home/u/datos" and
  // "/home/u", the reverse order would leave "~/datos", which no longer matches the data folder.
  if (!data_dir.empty()) count += replace_all(text, data_dir, "<carpeta de datos>");
  const std::optional<std::string>& home = env.home ? env.home : env.userprofile;
  // A very short home such as "/" would turn every slash of the report into "~". USERPROFILE is
  // not tried when HOME is set but too short.
  if (home && home->size() >= 4) count += replace_all(text, *home, "~");
  auto items = scanner.analyze("diagnostics", "report", text);
  for (const auto& item : items) {
    // Every item goes to redact, but only these two severities add to the count.
    auto s = item.finding.severity;
    if (s == contracts::privacy::PrivacySeverity::Medium || s == contracts::privacy::PrivacySeverity::Critical) ++count;
  }
  // The items were found in this exact text, so nothing may change it between analyze and redact.
  text = scanner.redact(text, items);
  // Capped at the 32-bit maximum instead of wrapping round to a small number.
  return {std::move(text), static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX))};
}

std::pair<std::string, std::uint32_t> scrub_report(const scanner::LocalScanner& scanner, std::string_view data_dir,
                                                   const HomeEnv& env, std::string text) {
  const auto end = text.find("\n\n");
  // Without an empty line no header can be told apart, so the whole text is scrubbed.
  if (end == std::string::npos) return scrub(scanner, data_dir, env, std::move(text));
  // Keeps both newlines with the header: "A\nB\n\nC" splits into "A\nB\n\n" and "C", and joining
  // them restores the layout.
  std::string header = text.substr(0, end + 2);
  auto [body, count] = scrub(scanner, data_dir, env, text.substr(end + 2));
  return {header + body, count};
}

Result<DiagnosticsReport> diagnostics(core::context::AppContext& ctx, const service::PrivacyService& service,
                                      const HomeEnv& env) {
  auto platform = core::platform::report(ctx);
  // Taken once, so the header, the returned record and the file name built from it agree on the
  // moment.
  std::string generated_at = contracts::ids::now_ts();
  auto raw = raw_report(ctx, platform, generated_at);
  if (!raw) return fail(std::move(raw).error());
  // The data folder is passed in the same cleaned form that the reports show; raw bytes might not
  // match the text.
  auto [text, redactions] = scrub_report(*service.scanner(), path_text(ctx.paths->data_dir), env, std::move(*raw));
  return DiagnosticsReport{std::move(text), redactions, std::move(generated_at)};
}

std::string diagnostics_file_name(std::string_view generated_at) {
  std::string digits;
  for (char c : generated_at) {
    // Separators are dropped and digits after the fourteenth ignored; a shorter text simply gives
    // a shorter name, as "12:34" gives "1234". Timestamps that share their first fourteen digits
    // share a name.
    if (c >= '0' && c <= '9' && digits.size() < 14) digits.push_back(c);
  }
  return std::string(kDiagnosticsPrefix) + digits + ".txt";
}

Result<std::string> save_diagnostics(core::context::AppContext& ctx, const service::PrivacyService& service,
                                     const HomeEnv& env) {
  auto report = diagnostics(ctx, service, env);
  if (!report) return fail(std::move(report).error());
  // The path is authorised before anything is written, and the path that check returns is the one
  // written and answered.
  auto target = ctx.paths->ensure_allowed(ctx.paths->exports_dir / diagnostics_file_name(report->generated_at));
  if (!target) return fail(std::move(target).error());
  if (auto st = core::proc::write_atomic(*target, report->text); !st) return fail(std::move(st).error());
  return path_text(*target);
}

}  // namespace privacy::diagnostics
