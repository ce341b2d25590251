// The brand sheet export: one batch of files in a project's "exportaciones/marca" folder, the
// tokens and logo files written here, the PDF and PNGs the studio renders and sends through the
// upload store, each recorded in "brand_exports" only once its bytes on disk hash right, and the
// manifest that closes the batch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brand/register.hpp"
#include "brand/uploads.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"

namespace brand::sheet {

enum class SheetFileKind : std::uint8_t { Pdf, Svg, Png, Tokens, Manifest };
LUMI_JSON_ENUM(SheetFileKind, (Pdf, "PDF"), (Svg, "SVG"), (Png, "PNG"), (Tokens, "TOKENS"), (Manifest, "MANIFEST"))

inline constexpr std::uint64_t kPdfLimit = 67'108'864;
inline constexpr std::uint64_t kPngLimit = 33'554'432;
inline constexpr std::string_view kNotice =
    "Lumivale no comprueba si el nombre o el logotipo se parecen a una marca registrada ni su disponibilidad "
    "registral. Antes de un uso comercial, consulta la OEPM y la EUIPO o a un agente de propiedad industrial.";

std::string_view kind_name(SheetFileKind kind) noexcept;
// The stored column: the four names give their kind, any other text MANIFEST.
SheetFileKind parse_kind(std::string_view text) noexcept;

struct SheetFile {
  std::string id;
  std::string batch_id;
  std::uint32_t kit_revision = 0;
  SheetFileKind kind = SheetFileKind::Pdf;
  std::string file_name;
  std::string path;
  std::int64_t size_bytes = 0;
  std::string sha256;
  std::string created_at;
  bool present = false;  // a regular file when the record was made or read
};
LUMI_JSON_RECORD(SheetFile, id, batch_id, kit_revision, kind, file_name, path, size_bytes, sha256, created_at, present)

struct SheetBatch {
  std::string batch_id;
  std::uint32_t kit_revision = 0;
  std::string dir;
  std::vector<SheetFile> files;  // those written when the batch opened
};
LUMI_JSON_RECORD(SheetBatch, batch_id, kit_revision, dir, files)

struct SheetFinished {
  std::string batch_id;
  std::string dir;
  std::vector<SheetFile> files;  // by file name, the manifest included
};
LUMI_JSON_RECORD(SheetFinished, batch_id, dir, files)

struct SheetBeginArgs {
  std::optional<std::string> project_id;  // absent or null: the default project
};
LUMI_JSON_RECORD(SheetBeginArgs, project_id)

struct SheetFileBeginArgs {
  std::string batch_id;
  SheetFileKind kind = SheetFileKind::Pdf;
  std::string file_name;
};
LUMI_JSON_RECORD(SheetFileBeginArgs, batch_id, kind, file_name)

struct SheetFinishArgs {
  std::string batch_id;
};
LUMI_JSON_RECORD(SheetFinishArgs, batch_id)

// A batch between its begin and its finish. `turn` serialises a commit's check-write-record and
// a finish, so nothing is recorded into a batch once its manifest is written.
struct OpenBatch {
  SheetBatch batch;
  std::filesystem::path folder;
  std::string public_name;
  std::string tagline;
  std::shared_ptr<std::mutex> turn = std::make_shared<std::mutex>();
};

// The brand commands' shared state: the upload store and the open batches (memory only). The
// table's lock is held only to look up, add or remove an entry.
class BrandState {
 public:
  explicit BrandState(std::shared_ptr<uploads::Uploads> uploads) : uploads_(std::move(uploads)) {}
  uploads::Uploads& uploads() { return *uploads_; }
  std::optional<OpenBatch> find(std::string_view batch_id);
  void add(OpenBatch batch);
  bool remove(std::string_view batch_id);

 private:
  std::shared_ptr<uploads::Uploads> uploads_;
  std::mutex mu_;
  std::map<std::string, OpenBatch, std::less<>> open_;
};

// PDF: "%PDF-" first and "%%EOF" wholly inside the last 1024 bytes; PNG: a header whose size
// the logo check accepts; the other kinds never. INTEGRITY "El archivo recibido no corresponde al
// formato indicado y se ha descartado.", detail "formato declarado: {KIND}".
contracts::Status check_signature(SheetFileKind kind, std::string_view bytes);

// The last component of a sent file name without its last extension; "archivo" when nothing is
// left (no component, "..", empty text, invalid UTF-8).
std::string name_stem(std::string_view file_name);

// The one writer of batch files: a safe, unused name with the kind's extension in `folder`, the
// atomic write, the hash of the file on disk against the bytes, then the row. Writes of the
// whole process take turns from the name choice to the row.
contracts::Result<SheetFile> write_file(core::context::AppContext& ctx, std::string_view batch_id,
                                        const std::filesystem::path& folder, std::string_view stem,
                                        std::string_view bytes, std::uint32_t kit_revision, SheetFileKind kind);

// The recorded files of a batch by file name, `present` read anew.
contracts::Result<std::vector<SheetFile>> batch_files(core::context::AppContext& ctx, std::string_view batch_id);

// Opens a batch from the saved kit: the folder "{root}/exportaciones/marca/{stamp} r{revision}",
// the tokens and the logo files.
contracts::Result<SheetBatch> begin(core::context::AppContext& ctx, BrandState& state,
                                    const std::optional<std::string>& project_id);

contracts::Result<SheetFile> file_commit(core::context::AppContext& ctx, BrandState& state,
                                         const UploadCommitArgs& args);

// Writes the manifest of a batch holding its PDF, every file on disk, and closes the batch.
contracts::Result<SheetFinished> finish(core::context::AppContext& ctx, BrandState& state, std::string_view batch_id);

// The batch of the newest manifest by its parsed time, then id; nothing before a first finish.
contracts::Result<std::optional<SheetFinished>> latest(core::context::AppContext& ctx);

// "brand.sheet_begin", "brand.sheet_file_begin", "brand.sheet_file_commit", "brand.sheet_finish",
// "brand.sheet_latest", in that order.
void register_commands(const std::shared_ptr<BrandState>& state, core::router::CommandRouter& router);

}  // namespace brand::sheet
