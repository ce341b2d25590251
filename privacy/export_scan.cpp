#include "privacy/export_scan.hpp"

#include <stdlib.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "core/audit/audit.hpp"
#include "core/context/context.hpp"
#include "core/proc/ffmpeg.hpp"
#include "core/proc/tools.hpp"
#include "core/store/db.hpp"
#include "core/store/piece_lock.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_media.hpp"
#include "privacy/detector.hpp"
#include "privacy/ocr/engine.hpp"
#include "privacy/ocr/hits.hpp"
#include "privacy/ocr/tracks.hpp"

namespace privacy::export_scan {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::fail;
using contracts::Result;
using contracts::Status;
using contracts::privacy::FrameLocation;
using contracts::privacy::PrivacyFinding;
using core::store::Statement;

namespace {

// Runs one statement with its values bound in order.
template <class... A>
Status execute(core::store::Pool& pool, std::string_view sql, const A&... values) {
  auto n = core::store::detail::execute(pool, std::string(sql), [&](Statement& stmt) { return stmt.bind_all(values...); });
  if (!n) return fail(std::move(n).error());
  return {};
}

std::optional<std::string> opt_text(const Statement& st, int col) { return st.column_text(col); }
std::optional<std::int64_t> opt_int(const Statement& st, int col) {
  if (st.column_is_null(col)) return std::nullopt;
  return st.column_int64(col);
}
std::optional<std::int64_t> opt_u32(std::optional<std::uint32_t> v) {
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

constexpr std::string_view kScanColumns =
    "id, piece_id, export_id, edl_id, edl_revision, file, draft, state, findings, critical, discounted_burned, "
    "frames, every_ms, started_at, finished_at, format, frame_width, frame_height";

ExportScanInfo read_scan_row(const Statement& st) {
  ExportScanInfo s;
  s.id = st.column_text(0).value_or("");
  s.piece_id = st.column_text(1).value_or("");
  s.export_id = opt_text(st, 2);
  s.edl_id = opt_text(st, 3);
  s.edl_revision = opt_int(st, 4);
  s.file = st.column_text(5).value_or("");
  s.draft = st.column_int64(6) != 0;
  s.state = st.column_text(7).value_or("");
  s.findings = st.column_int64(8);
  s.critical = st.column_int64(9);
  s.discounted_burned = st.column_int64(10);
  s.frames = st.column_int64(11);
  s.every_ms = st.column_int64(12);
  s.started_at = st.column_text(13).value_or("");
  s.finished_at = opt_text(st, 14);
  s.format = opt_text(st, 15);
  s.frame_width = opt_int(st, 16);
  s.frame_height = opt_int(st, 17);
  return s;
}

// A folder of the cache that is removed with everything in it when this goes.
class TempFolder {
 public:
  static Result<TempFolder> make(const fs::path& parent) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(AppError::from_io(ec, ec.message()));
    std::string templ = (parent / "ocr-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) return fail(AppError::from_errno(errno, "mkdtemp"));
    return TempFolder(fs::path(templ));
  }
  TempFolder(TempFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const noexcept { return path_; }

 private:
  explicit TempFolder(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

// The frame number of a name "f_<n>.png", when it is one.
std::optional<std::int64_t> frame_number(const std::string& name) {
  if (name.size() <= 6 || !name.starts_with("f_") || !name.ends_with(".png")) return std::nullopt;
  std::string_view digits(name.data() + 2, name.size() - 6);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

struct ScanFormat {
  std::string label;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::uint32_t whole_pixels(double v) {
  const double r = std::round(v);  // halves away from zero
  if (r <= 0) return 0;
  if (r >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(r);
}

}  // namespace

// ---- pure parts ---------------------------------------------------------------------------------

std::string normalize(std::string_view text) {
  const std::string folded = detector::fold(text);
  std::string out;
  out.reserve(folded.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(folded.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(folded.size(), INT32_MAX));
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) continue;
    const bool keep = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                      u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
    if (keep) out.append(folded, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  return out;
}

BurnedIndex::BurnedIndex(const std::vector<contracts::privacy::BurnedText>& burned) {
  for (const auto& b : burned) {
    std::string n = normalize(b.text);
    if (!n.empty()) entries_.emplace_back(b.range, std::move(n));
  }
}

bool BurnedIndex::covers(std::int64_t t, std::int64_t tolerance, std::string_view text) const {
  const std::string n = normalize(text);
  if (n.empty()) return false;
  for (const auto& [range, entry] : entries_) {
    if (range.start_ns <= t + tolerance && range.end_ns >= t - tolerance && entry.find(n) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string aspect_label(std::uint32_t width, std::uint32_t height) {
  const double x = static_cast<double>(std::max<std::uint32_t>(width, 1)) / std::max<std::uint32_t>(height, 1);
  struct Ratio {
    double r;
    int a, b;
  };
  static constexpr Ratio kRatios[] = {{16.0 / 9, 16, 9}, {9.0 / 16, 9, 16}, {1.0, 1, 1},     {0.8, 4, 5}, {1.25, 5, 4},
                                      {4.0 / 3, 4, 3},   {0.75, 3, 4},      {7.0 / 3, 21, 9}, {2.0 / 3, 2, 3}};
  for (const auto& q : kRatios) {
    const bool match = q.r == 1.0 ? std::abs(x - 1.0) < 0.01 : std::abs(x - q.r) / q.r < 0.01;
    if (match) return fmt::format("{}:{}", q.a, q.b);
  }
  const std::uint32_t g = std::gcd(width, height);
  if (g == 0) return "0:0";
  return fmt::format("{}:{}", width / g, height / g);
}

std::string edl_review_text(const contracts::media::EditDecisionList& edl) {
  std::vector<std::pair<std::int64_t, std::string>> pairs;
  for (const auto& track : edl.tracks) {
    for (const auto& item : track.items) {
      if (!item.enabled) continue;
      if (const auto* s = std::get_if<contracts::media::Subtitle>(&item.kind)) {
        pairs.emplace_back(item.timeline.start_ns, s->text);
      } else if (const auto* t = std::get_if<contracts::media::Title>(&item.kind)) {
        pairs.emplace_back(item.timeline.start_ns, t->text);
        if (t->subtitle) pairs.emplace_back(item.timeline.start_ns, *t->subtitle);
      }
    }
  }
  std::sort(pairs.begin(), pairs.end());
  // The list's own title names the exported files and the video's title tag: it leaves too.
  std::string out = edl.title;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i || !out.empty()) out += '\n';
    out += pairs[i].second;
  }
  return out;
}

// ---- rows ---------------------------------------------------------------------------------------

Status scan_finish(core::context::AppContext& ctx, std::string_view id, std::string_view state, std::int64_t findings,
                   std::int64_t critical, std::int64_t discounted_burned, std::int64_t frames) {
  return execute(*ctx.db,
                 "UPDATE privacy_export_scans SET state = ?, findings = ?, critical = ?, discounted_burned = ?, "
                 "frames = ?, finished_at = ? WHERE id = ?",
                 state, findings, critical, discounted_burned, frames, contracts::ids::now_ts(), id);
}

Result<bool> edl_text_reviewed(const service::PrivacyService& service, core::context::AppContext& ctx,
                               const std::optional<std::string>& edl_id) {
  if (!edl_id) return false;
  auto edl = ctx.store->find<contracts::media::EditDecisionList>(*edl_id);
  if (!edl) return fail(std::move(edl).error());
  if (!*edl) return false;
  const auto items = service.scanner()->analyze(kEdlSubject, *edl_id, edl_review_text(**edl));
  if (items.empty()) return true;
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease).error());
  auto st = Statement::prepare(**lease,
                               "SELECT fingerprint FROM privacy_finding_meta WHERE subject_type = ? AND subject_id = ?");
  if (!st) return fail(std::move(st).error());
  if (auto b = st->bind_all(kEdlSubject, *edl_id); !b) return fail(std::move(b).error());
  std::set<std::string> stored;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row).error());
    if (!*row) break;
    stored.insert(st->column_text(0).value_or(""));
  }
  return std::all_of(items.begin(), items.end(), [&](const auto& a) { return stored.contains(a.fingerprint); });
}

// ---- the rescan ---------------------------------------------------------------------------------

Result<FrameScanResult> scan_export_frames(const service::PrivacyService& service, core::context::AppContext& ctx,
                                           const ScanExportArgs& args, contracts::traits::ProgressSink& progress,
                                           const ExportScanInfo& scan, const fs::path& video, std::uint32_t every_ms) {
  auto folder = TempFolder::make(ctx.paths->cache_dir);
  if (!folder) return fail(std::move(folder).error());

  // FFmpeg reads the file only (no other protocol), and writes one PNG per interval.
  std::vector<std::string> ff = core::proc::file_input(video.string());
  for (const auto& a : std::vector<std::string>{"-an", "-sn", "-vf", fmt::format("fps=1000/{}", every_ms),
                                                "-start_number", "0", "-y",
                                                core::proc::file_output(folder->path() / "f_%06d.png")}) {
    ff.push_back(a);
  }
  core::proc::RunOptions options;
  options.cancel = progress.stop_token();
  auto extracted = core::proc::run_ffmpeg(std::nullopt, std::move(ff), options, kExtractStep, progress);
  if (!extracted) return fail(std::move(extracted).error());

  std::vector<std::pair<std::int64_t, fs::path>> frames;
  {
    std::error_code ec;
    for (fs::directory_iterator it(folder->path(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (auto n = frame_number(name)) {
        frames.emplace_back(*n * static_cast<std::int64_t>(every_ms) * 1'000'000, it->path());
      }
    }
    if (ec) return fail(AppError::from_io(ec, ec.message()));
  }
  std::sort(frames.begin(), frames.end());
  if (frames.empty()) {
    // A video shorter than one interval may give the sampling nothing: its first frame is read.
    std::vector<std::string> first = core::proc::file_input(video.string());
    for (const auto& a : std::vector<std::string>{"-an", "-sn", "-frames:v", "1", "-y",
                                                  core::proc::file_output(folder->path() / "f_000000.png")}) {
      first.push_back(a);
    }
    auto one = core::proc::run_ffmpeg(std::nullopt, std::move(first), options, kExtractStep, progress);
    if (!one) return fail(std::move(one).error());
    std::error_code ec;
    if (fs::is_regular_file(folder->path() / "f_000000.png", ec)) frames.emplace_back(0, folder->path() / "f_000000.png");
  }

  const std::string lang = ocr::ocr_lang();
  auto reviewed = edl_text_reviewed(service, ctx, args.edl_id);
  if (!reviewed) return fail(std::move(reviewed).error());
  const BurnedIndex burned = (args.burned_text && *reviewed) ? BurnedIndex(*args.burned_text) : BurnedIndex();

  const std::int64_t tolerance = static_cast<std::int64_t>(every_ms) * 1'000'000;
  std::uint32_t discounted = 0;
  const std::size_t total = frames.empty() ? 1 : frames.size();
  std::optional<ScanFormat> format;
  std::vector<ocr::FrameHits> hits;
  hits.reserve(frames.size());
  if (progress.is_cancelled()) return fail(AppError::cancelled());
  progress.report(0.0f, kOcrStep);
  std::vector<fs::path> paths;
  paths.reserve(frames.size());
  for (const auto& f : frames) paths.push_back(f.second);
  auto pages = ocr::ocr_frames(paths, lang, folder->path(), {progress.stop_token(), std::nullopt},
                               [&](std::size_t done) {
                                 progress.report(static_cast<float>(done) / static_cast<float>(total), kOcrStep);
                               });
  if (!pages) return fail(std::move(pages).error());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::int64_t t = frames[i].first;
    const ocr::OcrPage* page = &(*pages)[i];
    if (progress.is_cancelled()) return fail(AppError::cancelled());
    if (!format && std::isfinite(page->width) && std::isfinite(page->height) && page->width >= 1 &&
        page->height >= 1) {
      const std::uint32_t w = whole_pixels(page->width);
      const std::uint32_t h = whole_pixels(page->height);
      format = ScanFormat{aspect_label(w, h), w, h};
      if (auto st = execute(*ctx.db,
                            "UPDATE privacy_export_scans SET format = ?, frame_width = ?, frame_height = ? WHERE id = ?",
                            format->label, static_cast<std::int64_t>(w), static_cast<std::int64_t>(h), scan.id);
          !st) {
        return fail(std::move(st).error());
      }
    }
    const std::int64_t at = t;
    auto accept = [&](std::string_view matched) {
      if (burned.covers(at, tolerance, matched)) {
        ++discounted;
        return false;
      }
      return true;
    };
    hits.push_back({t, ocr::hits_in_page_where(*service.scanner(), kExportSubject, args.piece_id, *page, accept)});
  }

  auto tracked = ocr::aggregate(hits, tolerance, kExportSubject);
  std::vector<ocr::TrackedItem> items;
  items.reserve(tracked.size());
  for (auto& t : tracked) items.emplace_back(std::move(t.analyzed), std::move(t.track));
  const auto frame_count = static_cast<std::uint32_t>(std::min<std::size_t>(frames.size(), UINT32_MAX));

  if (args.edl_id && scan.edl_revision) {
    bool superseded = false;
    {
      auto lease = ctx.db->acquire();
      if (!lease) return fail(std::move(lease).error());
      auto st = Statement::prepare(**lease,
                                   "SELECT count(*) FROM privacy_export_scans WHERE piece_id = ? AND edl_id = ? AND "
                                   "state = 'DONE' AND edl_revision > ?");
      if (!st) return fail(std::move(st).error());
      if (auto b = st->bind_all(args.piece_id, *args.edl_id, *scan.edl_revision); !b) return fail(std::move(b).error());
      auto row = st->step();
      if (!row) return fail(std::move(row).error());
      superseded = *row && st->column_int64(0) > 0;
    }
    if (superseded) {
      if (auto fin = scan_finish(ctx, scan.id, "SUPERSEDED", static_cast<std::int64_t>(items.size()), 0, discounted,
                                 frame_count);
          !fin) {
        return fail(std::move(fin).error());
      }
      FrameScanResult r = summarize({}, frame_count, every_ms);
      r.discounted_burned = discounted;
      r.superseded = true;
      return r;
    }
  }

  // Findings seen in another format are left alone.
  std::set<std::string> other_format;
  {
    auto lease = ctx.db->acquire();
    if (!lease) return fail(std::move(lease).error());
    auto st = Statement::prepare(
        **lease, "SELECT finding_id, format FROM privacy_finding_meta WHERE subject_type = ? AND subject_id = ?");
    if (!st) return fail(std::move(st).error());
    if (auto b = st->bind_all(kExportSubject, args.piece_id); !b) return fail(std::move(b).error());
    for (;;) {
      auto row = st->step();
      if (!row) return fail(std::move(row).error());
      if (!*row) break;
      if (st->column_is_null(1)) continue;
      if (!format || st->column_text(1).value_or("") != format->label) {
        other_format.insert(st->column_text(0).value_or(""));
      }
    }
  }
  auto keep = [&other_format](const PrivacyFinding& f) {
    return std::holds_alternative<FrameLocation>(f.location) && !other_format.contains(f.id);
  };
  auto tag = [&](const std::vector<PrivacyFinding>& stored) -> Status {
    const std::optional<std::string> label = format ? std::optional<std::string>(format->label) : std::nullopt;
    for (const auto& f : stored) {
      Status st;
      if (format) {
        st = execute(*ctx.db,
                     "UPDATE privacy_finding_meta SET scan_id = ?, format = ?, frame_width = ?, frame_height = ? "
                     "WHERE finding_id = ?",
                     scan.id, label, static_cast<std::int64_t>(format->width),
                     static_cast<std::int64_t>(format->height), f.id);
      } else {
        st = execute(*ctx.db,
                     "UPDATE privacy_finding_meta SET scan_id = ?, format = ?, frame_width = ?, frame_height = ? "
                     "WHERE finding_id = ?",
                     scan.id, nullptr, nullptr, nullptr, f.id);
      }
      if (!st) return st;
    }
    return {};
  };
  auto stored = ocr::persist_frame_findings_where(service, ctx, kExportSubject, args.piece_id, std::move(items), keep,
                                                  tag);
  if (!stored) return fail(std::move(stored).error());
  FrameScanResult result = summarize(*stored, frame_count, every_ms);
  result.discounted_burned = discounted;
  if (auto fin = scan_finish(ctx, scan.id, "DONE", result.findings, result.critical, discounted, frame_count); !fin) {
    return fail(std::move(fin).error());
  }
  return result;
}

Status settle_final_export(core::context::AppContext& ctx, const ScanExportArgs& args,
                           contracts::media::ExportPrivacyState state, std::uint32_t findings, std::uint32_t critical,
                           std::optional<std::string> note) {
  using contracts::media::ExportPrivacyState;
  if (!args.export_id || args.draft.value_or(true)) return {};
  auto held = core::store::piece_lock(args.piece_id);
  auto found = ctx.store->find<contracts::media::ExportJob>(*args.export_id);
  if (!found) return fail(std::move(found).error());
  if (!*found || (*found)->piece_id != args.piece_id) return {};
  contracts::media::ExportJob record = std::move(**found);
  contracts::media::ExportPrivacyCheck check = record.privacy_check.value_or(contracts::media::ExportPrivacyCheck{});
  check.state = state;
  check.findings = findings;
  check.critical_pending = critical;
  check.note = std::move(note);
  check.checked_at = contracts::ids::now_ts();
  record.privacy_check = std::move(check);
  if (auto st = ctx.store->put(record); !st) return st;

  auto piece = core::store::get_piece<contracts::ContentPiece>(*ctx.store, args.piece_id);
  if (!piece) {
    if (piece.error().code == contracts::ErrorCode::NotFound) return {};
    return fail(std::move(piece).error());
  }
  if (state == ExportPrivacyState::Clear && record.completed && piece->status != contracts::WorkflowStatus::Exported &&
      piece->status != contracts::WorkflowStatus::Archived) {
    piece->status = contracts::WorkflowStatus::Exported;
    return core::store::put_piece(*ctx.store, *piece);
  }
  if (state == ExportPrivacyState::Blocked && piece->status == contracts::WorkflowStatus::Exported) {
    piece->status = contracts::WorkflowStatus::Approved;
    return core::store::put_piece(*ctx.store, *piece);
  }
  return {};
}

Result<FrameScanResult> run_export_scan(const service::PrivacyService& service, core::context::AppContext& ctx,
                                        std::string_view scan_id, const nlohmann::json& payload,
                                        contracts::traits::ProgressSink& progress) {
  auto args = contracts::json::from_value<ScanExportArgs>(payload);
  if (!args) return fail(AppError::from_json(args.error().text()));
  const std::uint32_t every = sampling_interval(args->every_ms);
  auto video = ctx.paths->ensure_allowed(args->file);
  if (!video) return fail(std::move(video).error());
  std::error_code ec;
  if (!fs::is_regular_file(*video, ec)) return fail(AppError::not_found("archivo exportado"));

  ExportScanInfo scan;
  scan.id = std::string(scan_id);
  scan.piece_id = args->piece_id;
  scan.export_id = args->export_id;
  scan.edl_id = args->edl_id;
  scan.edl_revision = opt_u32(args->edl_revision);
  scan.file = video->string();
  scan.draft = args->draft.value_or(false);
  scan.state = "RUNNING";
  scan.every_ms = every;
  scan.started_at = contracts::ids::now_ts();
  auto inserted = core::store::detail::execute(
      *ctx.db,
      "INSERT OR REPLACE INTO privacy_export_scans(id, piece_id, export_id, edl_id, edl_revision, file, draft, state, "
      "every_ms, started_at) VALUES (?,?,?,?,?,?,?,?,?,?)",
      [&](Statement& st) -> Status {
        Status b = st.bind_all(scan.id, scan.piece_id, scan.export_id, scan.edl_id);
        if (b) b = scan.edl_revision ? st.bind(5, *scan.edl_revision) : st.bind(5, nullptr);
        if (b) b = st.bind(6, scan.file);
        if (b) b = st.bind(7, std::int64_t{scan.draft ? 1 : 0});
        if (b) b = st.bind(8, scan.state);
        if (b) b = st.bind(9, scan.every_ms);
        if (b) b = st.bind(10, scan.started_at);
        return b;
      });
  if (!inserted) return fail(std::move(inserted).error());

  auto result = scan_export_frames(service, ctx, *args, progress, scan, *video, every);
  if (!result) {
    if (auto fin = scan_finish(ctx, scan.id, "FAILED", 0, 0, 0, 0); !fin) return fail(std::move(fin).error());
    const std::string note =
        result.error().code == contracts::ErrorCode::Cancelled
            ? std::string(kRescanCancelledNote)
            : fmt::format("{} ({})", kRescanFailedNote, result.error().message);
    if (auto st = settle_final_export(ctx, *args, contracts::media::ExportPrivacyState::Unchecked, 0, 0, note); !st) {
      return fail(std::move(st).error());
    }
    return fail(std::move(result).error());
  }
  {
    using contracts::media::ExportPrivacyState;
    const ExportPrivacyState state = result->superseded  ? ExportPrivacyState::Unchecked
                                     : result->critical > 0 ? ExportPrivacyState::Blocked
                                                            : ExportPrivacyState::Clear;
    std::optional<std::string> note;
    if (result->superseded) note = std::string(kRescanSupersededNote);
    if (auto st = settle_final_export(ctx, *args, state, result->findings, result->critical, std::move(note)); !st) {
      return fail(std::move(st).error());
    }
  }
  if (result->critical > 0) {
    nlohmann::json detail = {
        {"origin", "ocr_export"}, {"critical_pending", result->critical}, {"findings", result->findings}};
    auto audit = core::audit::record(*ctx.db, contracts::events::AuditKind::PrivacyBlocked, std::nullopt,
                                     "piece:" + args->piece_id, std::move(detail));
    if (!audit) return fail(std::move(audit).error());
  }
  return result;
}

core::jobs::JobBody export_scan_job(std::shared_ptr<const service::PrivacyService> service) {
  return [service](const core::jobs::Context& ctx, core::jobs::JobHandle& handle,
                   const nlohmann::json& payload) -> Result<nlohmann::json> {
    auto result = run_export_scan(*service, *ctx, handle.id(), payload, handle);
    if (!result) return fail(std::move(result).error());
    return contracts::json::to_value(*result);
  };
}

std::size_t remove_leftover_frame_folders(const fs::path& cache_dir) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(cache_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("ocr-")) continue;
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
    if (!rm) ++removed;
  }
  return removed;
}

// ---- the review ---------------------------------------------------------------------------------

Result<ExportScanReview> review(core::context::AppContext& ctx, const service::PrivacyService& service,
                                std::string_view piece_id) {
  ExportScanReview out;
  out.piece_id = std::string(piece_id);
  std::vector<ExportScanInfo> scans;
  struct Meta {
    std::string finding_id;
    std::optional<std::string> scan_id;
    std::optional<std::string> format;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
  };
  std::vector<Meta> metas;
  {
    auto lease = ctx.db->acquire();
    if (!lease) return fail(std::move(lease).error());
    auto st = Statement::prepare(**lease, fmt::format("SELECT {} FROM privacy_export_scans WHERE piece_id = ? ORDER "
                                                      "BY started_at DESC LIMIT 50",
                                                      kScanColumns));
    if (!st) return fail(std::move(st).error());
    if (auto b = st->bind_all(piece_id); !b) return fail(std::move(b).error());
    for (;;) {
      auto row = st->step();
      if (!row) return fail(std::move(row).error());
      if (!*row) break;
      scans.push_back(read_scan_row(*st));
    }
    auto meta = Statement::prepare(**lease,
                                   "SELECT finding_id, scan_id, format, frame_width, frame_height FROM "
                                   "privacy_finding_meta WHERE subject_type = ? AND subject_id = ?");
    if (!meta) return fail(std::move(meta).error());
    if (auto b = meta->bind_all(kExportSubject, piece_id); !b) return fail(std::move(b).error());
    for (;;) {
      auto row = meta->step();
      if (!row) return fail(std::move(row).error());
      if (!*row) break;
      metas.push_back({meta->column_text(0).value_or(""), opt_text(*meta, 1), opt_text(*meta, 2), opt_int(*meta, 3),
                       opt_int(*meta, 4)});
    }
  }
  auto findings = service.list(ctx, std::string(kExportSubject), std::string(piece_id), false);
  if (!findings) return fail(std::move(findings).error());

  auto u32 = [](std::optional<std::int64_t> v) -> std::optional<std::uint32_t> {
    if (!v || *v < 0 || *v > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
  };
  for (auto& f : *findings) {
    ExportScanFinding e;
    auto m = std::find_if(metas.begin(), metas.end(), [&](const Meta& x) { return x.finding_id == f.id; });
    if (m != metas.end()) {
      e.scan_id = m->scan_id;
      if (m->scan_id) {
        auto s = std::find_if(scans.begin(), scans.end(), [&](const ExportScanInfo& x) { return x.id == *m->scan_id; });
        if (s != scans.end()) {
          e.edl_revision = s->edl_revision;
          e.file = s->file;
          e.draft = s->draft;
        }
      }
      e.format = m->format;
      e.frame_width = u32(m->width);
      e.frame_height = u32(m->height);
    }
    e.finding = std::move(f);
    out.findings.push_back(std::move(e));
  }
  auto start_of = [](const ExportScanFinding& e) -> std::int64_t {
    const auto* loc = std::get_if<FrameLocation>(&e.finding.location);
    return loc ? loc->range.start_ns : 0;
  };
  std::stable_sort(out.findings.begin(), out.findings.end(), [&](const ExportScanFinding& a, const ExportScanFinding& b) {
    if (a.format != b.format) return a.format < b.format;  // none first
    const auto sa = start_of(a), sb = start_of(b);
    if (sa != sb) return sa < sb;
    return a.finding.id < b.finding.id;
  });
  for (const auto& e : out.findings) {
    if (e.finding.resolution != contracts::privacy::FindingResolution::Pending) continue;
    ++out.pending;
    if (e.finding.critical_pending()) ++out.critical_pending;
  }

  auto active = ctx.jobs->list(true, core::jobs::kListMax);
  if (!active) return fail(std::move(active).error());
  const std::string prefix = fmt::format("export:{}:", piece_id);
  out.scanning = std::any_of(active->begin(), active->end(), [&](const contracts::jobs::JobStatus& j) {
    return j.kind == kExportScanKind && j.subject && j.subject->starts_with(prefix);
  });

  for (const auto& s : scans) {
    if (s.state != "DONE") continue;
    if (!out.last_scan) out.last_scan = s;
    const bool seen = std::any_of(out.last_scans.begin(), out.last_scans.end(),
                                  [&](const ExportScanInfo& k) { return k.format == s.format; });
    if (!seen) out.last_scans.push_back(s);
  }
  return out;
}

// ---- commands -----------------------------------------------------------------------------------

void register_review_command(core::router::CommandRouter& router,
                             std::shared_ptr<const service::PrivacyService> service) {
  router.add<PieceArg>("privacy.export_review", [service](core::router::Context ctx, PieceArg a) {
    return review(*ctx, *service, a.piece_id);
  });
}

void register_start_command(core::router::CommandRouter& router) {
  router.add<ScanExportArgs>("privacy.scan_export_start",
                             [](core::router::Context ctx, ScanExportArgs a) -> Result<contracts::jobs::JobStatus> {
                               if (auto ok = ctx->paths->ensure_allowed(a.file); !ok) return fail(std::move(ok).error());
                               const std::string subject = "export:" + a.piece_id + ":" + a.file;
                               return ctx->jobs->submit(ctx, kExportScanKind, kExportScanTitle, std::nullopt, subject,
                                                        contracts::json::to_value(a));
                             });
}

}  // namespace privacy::export_scan
