// Files the studio sends in pieces: the upload folder, the open uploads with their running SHA-256,
// the checks on each piece, and the declared origin of an imported font or logo.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "contracts/brand_records.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"

namespace brand {

struct FontUpload {
  contracts::AssetLicense license;
};
struct LogoUpload {
  contracts::AssetLicense license;
};
struct SheetFileUpload {
  std::string kind;
  std::string batch_id;
  std::string file_name;
};
using UploadPurpose = std::variant<FontUpload, LogoUpload, SheetFileUpload>;

inline constexpr std::uint64_t kFontUploadLimit = 16'777'216;
inline constexpr std::uint64_t kLogoUploadLimit = 5'242'880;

struct ImportBeginArgs {
  std::string original_name;
  std::string license;
  std::optional<std::string> source_url;
};
LUMI_JSON_RECORD(ImportBeginArgs, original_name, license, source_url)

// The declared origin, checked and cleaned; `what` names the thing ("la tipografía", "el logotipo").
contracts::Result<contracts::AssetLicense> import_meta(const ImportBeginArgs& args, std::string_view what);

}  // namespace brand

namespace brand::uploads {

// Standard base64 with its padding, nothing else: no blanks, "=" only at the end, unused bits zero.
contracts::Result<std::string> decode_base64(std::string_view text);

// The first of "{stem}.{ext}", "{stem}-2.{ext}", ... in `dir` whose metadata cannot be read.
std::filesystem::path unique_path(const std::filesystem::path& dir, std::string_view stem, std::string_view ext);

class Uploads;

// A closed, verified upload, holding the descriptor its pieces were written through. Its partial
// file is deleted by `take_bytes` or, unread, when the value goes away.
class Completed {
 public:
  Completed(std::filesystem::path path, std::string sha256, UploadPurpose purpose, std::uint64_t size, int fd);
  Completed(Completed&&) noexcept;
  Completed& operator=(Completed&&) noexcept;
  Completed(const Completed&) = delete;
  Completed& operator=(const Completed&) = delete;
  ~Completed();

  const std::filesystem::path& path() const { return path_; }
  const std::string& sha256() const { return sha256_; }
  const UploadPurpose& purpose() const { return purpose_; }
  std::uint64_t size() const { return size_; }
  // The verified bytes, read through the held descriptor; the file is gone afterwards whatever
  // the outcome.
  contracts::Result<std::string> take_bytes() &&;

 private:
  void release() noexcept;
  void remove_own(const std::filesystem::path& path) const noexcept;
  std::filesystem::path path_;
  std::string sha256_;
  UploadPurpose purpose_;
  std::uint64_t size_ = 0;
  int fd_ = -1;
};

class Uploads {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t kMaxOpen = 16;
  static constexpr std::chrono::seconds kIdle{1200};
  static constexpr std::size_t kMaxChunkText = 1'398'109;

  // "{cache_dir}/marca-subidas", created, its ".parte" files left from an earlier run deleted.
  static contracts::Result<std::unique_ptr<Uploads>> open(const std::filesystem::path& cache_dir,
                                                          Clock clock = std::chrono::steady_clock::now);
  ~Uploads();
  Uploads(const Uploads&) = delete;
  Uploads& operator=(const Uploads&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  contracts::Result<std::string> begin(UploadPurpose purpose, std::uint64_t limit);
  // Bytes received so far.
  contracts::Result<std::uint64_t> chunk(std::string_view upload_id, std::uint32_t index, std::string_view data_b64);
  void abort(std::string_view upload_id);
  contracts::Result<Completed> finish(std::string_view upload_id, std::string_view sha256);

 private:
  struct Session;
  Uploads(std::filesystem::path dir, Clock clock);
  std::shared_ptr<Session> take(std::string_view upload_id);

  std::filesystem::path dir_;
  Clock clock_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Session>, std::less<>> by_id_;
};

}  // namespace brand::uploads
