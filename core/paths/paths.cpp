/*
 * Turns paths into canonical form, checks them against the allowed folders and makes file names
 * out of titles. canonicalize_lenient is the base: allow_root stores its result and ensure_allowed
 * compares its result with the roots, so both sides of is_within have links resolved. The list of
 * roots is the mutable state of AppPaths and is guarded by a shared mutex, which is not held while
 * the file system is consulted. Callers should go on with the path that ensure_allowed returns,
 * since that is the one it checked.
 */
#include "core/paths/paths.hpp"

#include "core/proc/text.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace core::paths {
namespace {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;

// Components of an absolute path, without empty and "." components.
std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // The bound includes text.size() so that the last component is handled too: for "/a" the starts
  // are 0 (empty part), 1 ("a") and 3, which ends the loop.
  while (i <= text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string::npos) j = text.size();
    std::string part = text.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    i = j + 1;
  }
  return out;
}

std::string join_prefix(const std::vector<std::string>& parts, std::size_t count) {
  if (count == 0) return "/";
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += '/';
    out += parts[i];
  }
  return out;
}

bool has_parent_component(const std::string& text) {
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string::npos) j = text.size();
    // Only a whole component counts, so names such as "a..b" or "..." pass.
    if (text.compare(i, j - i, "..") == 0 && j - i == 2) return true;
    i = j + 1;
  }
  return false;
}

// lstat looks at the link itself, so a dangling link counts as existing and is left for realpath
// to reject.
bool lstat_ok(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }

void append_utf8(std::string& out, UChar32 c) {
  char buf[4];
  std::int32_t len = 0;
  UBool error = false;
  U8_APPEND(buf, len, 4, c, error);
  if (!error) out.append(buf, static_cast<std::size_t>(len));
}

}  // namespace

contracts::Result<fs::path> canonicalize_lenient(const fs::path& path) {
  const std::string& text = path.native();
  if (text.empty() || text.front() != '/') return fail(AppError::invalid(std::string(kNotAbsolute)));
  // The system calls would stop at a NUL byte and so look at another path than the one checked.
  if (text.find('\0') != std::string::npos) {
    return fail(AppError::make(ErrorCode::PermissionDenied, std::string(kNotPermitted))
                    .with_detail(std::string(kNulByteDetail)));
  }

  std::vector<std::string> parts = components(text);
  std::vector<std::string> missing;  // collected from the end
  std::size_t count = parts.size();
  while (count > 0 && !lstat_ok(join_prefix(parts, count))) {
    // A ".." after a missing folder cannot be set aside and appended later as a plain name, as the
    // result would no longer be canonical. It stays in the prefix, where realpath fails on it.
    if (parts[count - 1] == "..") break;
    missing.push_back(parts[count - 1]);
    --count;
  }

  std::string existing = join_prefix(parts, count);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(existing.c_str(), nullptr), &std::free);
  if (!resolved) return fail(AppError::from_errno(errno));

  fs::path out(resolved.get());
  // Names were collected from the end, so they go back in reverse: if only /home/u exists,
  // "/home/u/new/a.mp4" collects "a.mp4" then "new", and "new" is appended first.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) out /= *it;
  return out;
}

bool is_plain_component(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

bool is_within(const fs::path& path, const fs::path& root) {
  const std::string& p = path.native();
  const std::string& r = root.native();
  if (r.empty() || p.compare(0, r.size(), r) != 0) return false;
  if (p.size() == r.size()) return true;
  // The match must stop at a separator: "/data/app2" starts with "/data/app", but its next
  // character is "2", so it is outside. A root that ends in "/" already supplies the separator.
  return r.back() == '/' || p[r.size()] == '/';
}

std::string safe_file_name(std::string_view title) {
  // 1. Decode (ill-formed bytes become U+FFFD) and map the reserved and control characters.
  std::vector<UChar32> chars;
  chars.reserve(title.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(title.data());
  const auto length = static_cast<std::int32_t>(title.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) c = 0xFFFD;
    // Bidirectional controls would let a name show another extension than the one it has
    // ("informe\u202Efdp.exe"): dropped.
    if (core::proc::is_bidi_control(static_cast<char32_t>(c))) continue;
    switch (c) {
      case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '\\': case '|': case 0:
        c = '-';
        break;
      default:
        if ((c >= 0x01 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F)) c = ' ';
    }
    chars.push_back(c);
  }

  // 2. Trim white space, full stops, white space, until nothing changes (a single pass would leave
  //    "." or ".." for titles such as ". . .").
  std::size_t begin = 0, end = chars.size();
  // For ". . ." the first pass strips the outer dots and blanks and leaves ".", the second leaves
  // nothing, and the third finds no change and stops.
  for (;;) {
    std::size_t b = begin, e = end;
    while (b < e && is_white_space(chars[b])) ++b;
    while (e > b && is_white_space(chars[e - 1])) --e;
    while (b < e && chars[b] == '.') ++b;
    while (e > b && chars[e - 1] == '.') --e;
    while (b < e && is_white_space(chars[b])) ++b;
    while (e > b && is_white_space(chars[e - 1])) --e;
    if (b == begin && e == end) break;
    begin = b;
    end = e;
  }

  // 3 and 4. Collapse white space runs to one blank and keep at most 120 characters.
  std::string out;
  std::size_t kept = 0;
  bool in_space = false;
  for (std::size_t i = begin; i < end && kept < kSafeNameMaxChars; ++i) {
    // A run is only remembered here and written as one blank when a further character follows. The
    // limit counts code points, not bytes, and includes these blanks.
    if (is_white_space(chars[i])) {
      in_space = true;
      continue;
    }
    if (in_space) {
      out += ' ';
      in_space = false;
      if (++kept == kSafeNameMaxChars) break;
    }
    append_utf8(out, chars[i]);
    ++kept;
  }

  // 5. Nothing left, or only dots (cannot happen after step 2, kept as a guard).
  if (out.find_first_not_of('.') == std::string::npos) return std::string(kUntitled);
  return out;
}

// The sub-paths read the member data_dir, not the moved-from parameter; this relies on data_dir
// being declared first in the class.
AppPaths::AppPaths(fs::path dir)
    : data_dir(std::move(dir)),
      db_path(data_dir / "lumivale.sqlite"),
      projects_dir(data_dir / "proyectos"),
      models_dir(data_dir / "modelos"),
      cache_dir(data_dir / "cache"),
      logs_dir(data_dir / "registros"),
      exports_dir(data_dir / "exportaciones"),
      backups_dir(data_dir / "copias") {}

contracts::Result<fs::path> AppPaths::allow_root(const fs::path& path) {
  auto canonical = canonicalize_lenient(path);
  if (!canonical) return canonical;
  // With "/" as a root, is_within would accept every absolute path.
  if (canonical->native() == "/") {
    return fail(AppError::make(ErrorCode::PermissionDenied, std::string(kNotPermitted))
                    .with_detail(std::string(kFileSystemRootDetail)));
  }
  std::unique_lock lock(mu_);
  bool listed = false;
  for (const auto& r : roots_) {
    if (r == *canonical) {  // component-wise comparison
      listed = true;
      break;
    }
  }
  if (!listed) roots_.push_back(*canonical);
  return canonical;
}

// Returns a copy, so callers can walk the list without holding the lock while other threads add
// roots.
std::vector<fs::path> AppPaths::allowed_roots() const {
  std::vector<fs::path> out;
  auto data = canonicalize_lenient(data_dir);
  out.push_back(data ? *data : data_dir);
  std::shared_lock lock(mu_);
  out.insert(out.end(), roots_.begin(), roots_.end());
  return out;
}

contracts::Result<fs::path> AppPaths::ensure_allowed(const fs::path& path) const {
  // Checked on the text as given, because canonical paths no longer contain ".." components.
  if (has_parent_component(path.native())) {
    return fail(AppError::make(ErrorCode::PermissionDenied, std::string(kNotPermitted))
                    .with_detail(std::string(kParentComponentDetail)));
  }
  auto canonical = canonicalize_lenient(path);
  if (!canonical) return canonical;
  for (const auto& root : allowed_roots()) {
    // The resolved path is compared, so a link inside an allowed folder that points elsewhere is
    // judged by its target.
    if (is_within(*canonical, root)) return canonical;
  }
  return fail(AppError::make(ErrorCode::PermissionDenied, std::string(kOutsideRoots))
                  .with_recovery(std::string(kOutsideRootsRecovery)));
}

}  // namespace core::paths
