// The upload store: files that the front end sends in checked chunks (slide images, export files).
// Each transfer appends to a part file of the store's folder through the descriptor opened when it
// began, keeps a running SHA-256 of what it accepted, and hands the file over once its size and
// digest are verified.
#pragma once

#include <chrono>
#include <condition_variable>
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

#include "contracts/error.hpp"
#include "slides/files/formats.hpp"

namespace slides::files {

inline constexpr std::string_view kUploadFolder = "laminas-subidas";
inline constexpr std::string_view kPartExtension = ".parte";
inline constexpr std::size_t kMaxOpenTransfers = 32;
inline constexpr std::chrono::seconds kIdleLimit{1800};
inline constexpr std::uint64_t kImageLimit = 26214400;
inline constexpr std::uint64_t kExportLimit = 268435456;
inline constexpr std::size_t kMaxChunkDecoded = 1048576;
inline constexpr std::size_t kMaxChunkText = 1398109;

struct ImagePurpose {
  std::string project_id;
  std::string original_name;  // at most 200 characters
  std::string license;        // trimmed, not empty
  std::optional<std::string> source_url;
};
struct ExportPurpose {
  std::string batch_id;
  std::string file_name;  // at most 200 characters
  ExportFormat format = ExportFormat::Png;
};
using UploadPurpose = std::variant<ImagePurpose, ExportPurpose>;

struct FinishedUpload {
  std::filesystem::path path;  // the part file, still in place
  UploadPurpose purpose;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

class Uploads {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using IdSource = std::function<std::string()>;

  // Creates "laminas-subidas" under `cache_dir` (with missing parents) and removes every ".parte"
  // file earlier runs left there; a listing or deletion that fails is ignored. A folder that cannot
  // be made is the error. `clock` and `ids` replace the steady clock and new_id (tests).
  static contracts::Result<std::unique_ptr<Uploads>> open(const std::filesystem::path& cache_dir, Clock clock = {},
                                                          IdSource ids = {});
  ~Uploads();
  Uploads(const Uploads&) = delete;
  Uploads& operator=(const Uploads&) = delete;

  const std::filesystem::path& folder() const noexcept { return folder_; }

  // Drops transfers idle for more than 1800 s, refuses a 33rd (CONFLICT, retryable), then opens
  // the part file and adds the transfer. Returns its id.
  contracts::Result<std::string> begin(UploadPurpose purpose);
  // Checks and decodes one base64 chunk, accepts it in index order and appends it; returns the
  // bytes received so far (0 when the transfer went meanwhile). A failed append drops the
  // transfer and its file. A chunk arriving while another is being appended is out of order.
  contracts::Result<std::uint64_t> chunk(std::string_view upload_id, std::uint32_t index, std::string_view data_b64);
  // Ends the transfer whatever the outcome (waiting for an append in progress): refused when
  // nothing came, when the digest differs from `expected_sha256` (trimmed, ASCII case ignored) or
  // when the part file no longer holds the bytes received.
  contracts::Result<FinishedUpload> finish(std::string_view upload_id, std::string_view expected_sha256);
  // Ends the transfer, if any, and deletes its file (waiting for an append in progress).
  void abort(std::string_view upload_id);

  std::size_t open_count() const;

 private:
  struct Session;
  Uploads(std::filesystem::path folder, Clock clock, IdSource ids);
  std::chrono::steady_clock::time_point now() const;

  std::filesystem::path folder_;
  Clock clock_;
  IdSource ids_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::unique_ptr<Session>, std::less<>> sessions_;
};

}  // namespace slides::files
