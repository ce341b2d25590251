/*
 * Turns a media file on disk into a finished recording session. The path is checked and opened
 * once, ffprobe describes the file, its bytes are copied into a new folder and compared by digest,
 * and a session with one track and one segment goes to session.json and then to the store. The
 * open descriptor is the shared state: the copy reads it directly, while the probe and the digest
 * reach it through /proc paths, so it has to stay open throughout. The media checks come before
 * the folder is made, and later failures share one clean-up. The parsing helpers answer none for a
 * missing or malformed field and leave the fallback to their caller.
 */
#include "analysis/import/import.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "analysis/pipeline/pipeline.hpp"
#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/paths/paths.hpp"
#include "core/projects/default_project.hpp"
#include "core/projects/projects.hpp"
#include "core/proc/ffmpeg.hpp"
#include "core/proc/files.hpp"
#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"
#include "core/store/stored_capture.hpp"

namespace analysis::import {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::capture::RecordingSession;
using contracts::capture::Segment;
using contracts::capture::Track;

namespace {

constexpr std::size_t kCopyBlock = 1 << 20;

// Fails in three ways: ffprobe cannot be run, it ends without success, or its output does not
// parse as JSON. The timeout bounds how long a damaged file can hold the import.
contracts::Result<nlohmann::json> probe(const fs::path& media) {
  auto program = core::proc::ffprobe();
  if (!program) return fail(std::move(program.error()));
  core::proc::RunOptions options;
  options.timeout = core::proc::kProbeTimeout;
  // With only the file protocol allowed, a media file that refers to other resources cannot make
  // ffprobe reach the network.
  auto out = core::proc::run(*program,
                             {"-v", "error", "-protocol_whitelist", "file", "-print_format", "json", "-show_format",
                              "-show_streams", core::proc::file_output(media)},
                             std::move(options));
  if (!out) return fail(std::move(out.error()));
  if (!out->success) return fail(core::proc::tool_failed("ffprobe", *out));
  try {
    return nlohmann::json::parse(out->stdout);
  } catch (const nlohmann::json::exception& e) {
    return fail(AppError::from_json(e.what()));
  }
}

// A value of another type gives none and is not converted. ffprobe writes durations, rates and
// codec names as strings, so they are read here, while width, height and channels are numbers and
// go through uint_of.
std::optional<std::string> text_of(const nlohmann::json* obj, const char* key) {
  if (!obj || !obj->is_object()) return std::nullopt;
  const auto it = obj->find(key);
  if (it == obj->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Integers above the signed 64-bit range come out negative from the conversion, so the sign test
// drops them along with real negatives.
std::optional<std::uint64_t> uint_of(const nlohmann::json* obj, const char* key) {
  if (!obj || !obj->is_object()) return std::nullopt;
  const auto it = obj->find(key);
  if (it == obj->end() || !it->is_number_integer()) return std::nullopt;
  const auto v = it->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

// Divides a fraction such as "30000/1001", giving about 29.97. ffprobe's "0/0" for an unknown rate
// gives none, which lets the caller try another field.
std::optional<float> rate_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto slash = text->find('/');
  if (slash == std::string::npos) return std::nullopt;
  double num = 0;
  double den = 0;
  try {
    std::size_t used = 0;
    num = std::stod(text->substr(0, slash), &used);
    // stod stops at the first character it cannot use, so the count has to reach the slash:
    // "30x/1" is refused. An empty side makes stod throw and ends in the catch.
    if (used != slash) return std::nullopt;
    const std::string d = text->substr(slash + 1);
    den = std::stod(d, &used);
    if (used != d.size()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  // Written as negated comparisons so that a NaN, which compares false with everything, is refused
  // too.
  if (!(num > 0) || !(den > 0)) return std::nullopt;
  return static_cast<float>(num / den);
}

// The whole text has to be a number, so "N/A" gives none. Negative and infinite values do pass
// here; talk_seconds drops them with its range test.
std::optional<double> seconds_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  try {
    std::size_t used = 0;
    const double v = std::stod(*text, &used);
    if (used != text->size() || std::isnan(v)) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// "H:MM:SS.fraction", the form of the stream DURATION tag Matroska files carry.
std::optional<double> clock_seconds(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto first = text->find(':');
  // When there is no first colon the missing position is carried over, so the single test below
  // covers both colons.
  const auto second = first == std::string::npos ? first : text->find(':', first + 1);
  if (second == std::string::npos) return std::nullopt;
  const auto part = [&](std::size_t from, std::size_t to) -> std::optional<double> {
    const std::string piece = text->substr(from, to - from);
    // Only digits and dots go on to stod, which would otherwise accept signs, exponents and
    // leading spaces. A third colon is refused here as well, since it would fall inside the
    // seconds piece.
    if (piece.empty() || piece.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    return seconds_of(piece);
  };
  const auto h = part(0, first);
  const auto m = part(first + 1, second);
  const auto sec = part(second + 1, text->size());
  if (!h || !m || !sec || *m >= 60 || *sec >= 60) return std::nullopt;
  // "1:02:03.5" gives 3600 + 120 + 3.5 = 3723.5. Hours have no upper limit here; the caller's
  // range test sets one.
  return *h * 3600 + *m * 60 + *sec;
}

// The file's duration in seconds from ffprobe's report: the container's, unless it is absurd
// (not above zero, or beyond kMaxTalkSeconds) or goes far beyond every stream's (a crafted header
// or timestamp); then the longest plausible audio or video stream's (its own duration, else its
// DURATION tag). None when nothing is
// plausible.
std::optional<double> talk_seconds(const nlohmann::json& report, const nlohmann::json* format) {
  const auto plausible = [](std::optional<double> s) { return s && *s > 0 && *s <= kMaxTalkSeconds; };
  std::optional<double> longest_stream;
  if (const auto it = report.find("streams"); it != report.end() && it->is_array()) {
    for (const auto& st : *it) {
      const auto type = text_of(&st, "codec_type");
      // Subtitle and data streams do not count towards the length, nor does a stream without a
      // type.
      if (type != "audio" && type != "video") continue;
      auto s = seconds_of(text_of(&st, "duration"));
      // The tag is read only when the stream's own duration is missing or unreadable. A duration
      // that reads well but is out of range does not fall back to it.
      if (!s) {
        const auto tags = st.find("tags");
        if (tags != st.end()) s = clock_seconds(text_of(&*tags, "DURATION"));
      }
      if (plausible(s) && (!longest_stream || *s > *longest_stream)) longest_stream = s;
    }
  }
  const auto container = seconds_of(text_of(format, "duration"));
  // With a longest stream of 100 s the container may claim up to 151 s; a claim of 3600 s is
  // dropped and 100 s returned. When no stream has a plausible length, a plausible container is
  // taken as it is.
  if (plausible(container) && (!longest_stream || *container <= *longest_stream * 1.5 + 1.0)) return container;
  return longest_stream;
}

// Makes a new folder "base", else "base (2)", "base (3)", ...; an existing name takes the next
// counter, any other failure ends the search.
contracts::Result<fs::path> make_unique_dir(const fs::path& parent, const std::string& base) {
  for (std::uint32_t n = 1;; ++n) {
    const fs::path candidate = parent / (n == 1 ? base : base + " (" + std::to_string(n) + ")");
    // mkdir tests for the name and takes it in one step, so two imports running at once cannot end
    // up with the same folder.
    if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
    if (errno != EEXIST) return fail(AppError::from_errno(errno, candidate.string()));
  }
}

// Copies everything the descriptor reads, from its start, in blocks and flushes the copy; the
// number of bytes copied. The copy is made new, the user's alone (0600): an entry already at `to`
// is an error.
contracts::Result<std::int64_t> copy_and_flush(int from, const fs::path& to) {
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, core::proc::kOwnFileMode);
  if (out < 0) return fail(AppError::from_errno(errno, to.string()));
  // SourceFile serves here only as the owner of the output descriptor, closing it on every return
  // below.
  SourceFile closer{out};
  std::vector<char> buf(kCopyBlock);
  std::int64_t total = 0;
  for (;;) {
    // Reading at an explicit offset starts at byte 0 wherever the descriptor stands and does not
    // move it. The total grows only after a block is fully written, so a retry after EINTR reads
    // the same place again.
    const ssize_t got = ::pread(from, buf.data(), buf.size(), static_cast<off_t>(total));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::from_errno(errno, "el archivo a importar"));
    }
    if (got == 0) break;
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the rest of the block is offered again until
    // none is left.
    while (done < static_cast<std::size_t>(got)) {
      const ssize_t n = ::write(out, buf.data() + done, static_cast<std::size_t>(got) - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(AppError::from_errno(errno, to.string()));
      }
      done += static_cast<std::size_t>(n);
    }
    total += got;
  }
  (void)::fsync(out);
  return total;
}

}  // namespace

// A moved-from object holds -1, so the descriptor is closed once, by its last owner.
SourceFile::~SourceFile() {
  if (fd >= 0) ::close(fd);
}

contracts::Result<SourceFile> open_source(const fs::path& canonical) {
  // Non-blocking, so that a FIFO cannot hold the call; no link anywhere on the way (a checked
  // path has none, so one there now was put in after the check).
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  // The structure has to start zeroed: the kernel refuses a non-zero mode when no file is being
  // created.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, canonical.c_str(), &how, sizeof how));
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = ::open(canonical.c_str(), flags);  // kernels before 5.6
  if (fd < 0) {
    // Saved at once, because building the error values below may change errno.
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return fail(AppError::not_found("el archivo a importar"));
    if (err == ELOOP) {
      return fail(AppError::make(ErrorCode::PermissionDenied,
                                 "El archivo a importar ha cambiado por un enlace mientras se abría; no se ha importado.")
                      .with_recovery("Vuelve a elegir el archivo."));
    }
    return fail(AppError::from_errno(err, "el archivo a importar"));
  }
  // From here the object owns the descriptor, so the early returns below close it.
  SourceFile file{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(AppError::from_errno(errno, "el archivo a importar"));
  // A folder or a FIFO can be opened with these flags, so the type is tested on the descriptor
  // itself: what is tested is what will be read.
  if (!S_ISREG(st.st_mode)) return fail(AppError::not_found("el archivo a importar"));
  // O_NONBLOCK was needed only for the open. F_SETFL replaces the whole set of status flags, so
  // the current ones are read first and only that bit is cleared.
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    return fail(AppError::from_errno(errno, "el archivo a importar"));
  }
  return file;
}

// "self" means whichever process opens the path, so this form is for use inside this process;
// another process would look among its own descriptors.
fs::path SourceFile::own_path() const { return fs::path("/proc/self/fd") / std::to_string(fd); }

// The process id is written out because the descriptor is close-on-exec and a child does not
// inherit it. The child opens it through this process, which has to keep it open until the child
// has finished.
fs::path SourceFile::child_path() const {
  return fs::path("/proc") / std::to_string(::getpid()) / "fd" / std::to_string(fd);
}

contracts::Result<RecordingSession> import_talk(core::context::AppContext& ctx, const ImportTalkArgs& args) {
  auto checked = ctx.paths->ensure_allowed(args.path);
  if (!checked) return fail(std::move(checked.error()));
  // Opened once: the probe, the copy and the digest all read this one file, whatever happens to
  // its name meanwhile.
  auto source = open_source(*checked);
  if (!source) return fail(std::move(source.error()));
  std::error_code ec;

  auto report = probe(source->child_path());
  // However the probe fails, the caller gets the same kind of error, with the underlying detail
  // passed along when there is one.
  if (!report) return fail(media_io::not_media_error(report.error().detail.value_or("")));
  const nlohmann::json* format = nullptr;
  // Stays null when the report has no format object; the readers accept null and answer none. This
  // pointer and the stream pointers lead into the report, which has to outlive them.
  if (const auto f = report->find("format"); f != report->end() && f->is_object()) format = &*f;
  const auto format_name = text_of(format, "format_name");
  if (!media_io::is_media_container(format_name.value_or(""))) {
    return fail(media_io::not_media_error("formato no admitido: " + format_name.value_or("")));
  }
  const nlohmann::json* audio = stream(*report, "audio");
  if (!audio) {
    return fail(AppError::invalid("El archivo no tiene pista de audio: no hay charla que transcribir.")
                    .with_recovery("Elige una grabación con sonido."));
  }
  const nlohmann::json* video = stream(*report, "video");
  const auto seconds = talk_seconds(*report, format);
  // The 24-hour limit keeps the product at or below 8.64e13, well within 64 bits. An unknown
  // duration and one shorter than a nanosecond both become 0 and are refused below.
  const std::int64_t duration_ns = seconds ? static_cast<std::int64_t>(*seconds * 1e9) : 0;
  if (duration_ns <= 0) {
    return fail(AppError::invalid("No se ha podido determinar la duración del archivo.")
                    .with_detail("duración declarada: " + text_of(format, "duration").value_or("ninguna")));
  }

  // An id that was given has to resolve: a failed lookup ends the import and does not fall back to
  // the default project.
  auto project = args.project_id ? core::projects::get(*ctx.db, *args.project_id)
                                 : core::projects::ensure_default(*ctx.db, *ctx.paths);
  if (!project) return fail(std::move(project.error()));

  const std::string raw_name = checked->filename().string();
  // The label becomes a file name and also goes into the session's JSON, so a name that is not
  // valid UTF-8 is replaced as a whole, extension included.
  const std::string label = core::proc::utf8_valid(raw_name) ? core::paths::safe_file_name(raw_name) : "charla";
  std::string stem = fs::path(label).stem().string();
  if (stem.empty()) stem = label;
  std::string title(core::proc::trim_ws(args.title.value_or("")));
  if (title.empty()) title = stem;
  const std::string session_id = contracts::ids::new_id();
  const std::string tail = session_id.size() > 8 ? session_id.substr(session_id.size() - 8) : session_id;

  const fs::path originals = fs::path(project->root_dir) / "originales";
  fs::create_directories(originals, ec);
  if (ec) return fail(AppError::from_io(ec, ec.message()));
  auto folder = make_unique_dir(originals, "Charla " + core::paths::safe_file_name(title) + " [" + tail + "]");
  if (!folder) return fail(std::move(folder.error()));

  // From here on a failure removes the folder this call made.
  auto finish = [&]() -> contracts::Result<RecordingSession> {
    const fs::path media = *folder / "media";
    std::error_code mk;
    fs::create_directory(media, mk);
    if (mk) return fail(AppError::from_io(mk, mk.message()));
    const fs::path copy = media / label;
    auto copied = copy_and_flush(source->fd, copy);
    if (!copied) return fail(std::move(copied.error()));
    // The source is read a second time for its digest, so a file that was still being written
    // during the copy shows up as a mismatch, and the error is marked retryable.
    auto source_digest = core::proc::sha256_file(source->own_path());
    if (!source_digest) return fail(std::move(source_digest.error()));
    auto copy_digest = core::proc::sha256_file(copy);
    if (!copy_digest) return fail(std::move(copy_digest.error()));
    if (*source_digest != *copy_digest) {
      return fail(AppError::make(ErrorCode::Integrity, "La copia del archivo no coincide con el original y se ha descartado.")
                      .with_retryable(true));
    }

    Track track;
    track.id = contracts::ids::new_id();
    track.session_id = session_id;
    // Sound and picture share this one track: kind, codec, size and frame rate come from the video
    // stream when there is one, sample rate and channels from the audio stream.
    track.kind = video ? contracts::capture::TrackKind::Camera : contracts::capture::TrackKind::Microphone;
    track.backend = contracts::capture::CaptureBackend::Imported;
    track.device_id = "import";
    track.device_label = "Archivo importado: " + label;
    track.dir = "media";
    track.codec = text_of(video ? video : audio, "codec_name").value_or("desconocido");
    track.container = format_name.value_or("desconocido");
    if (video) {
      // Tested before narrowing, since a larger value would wrap to a wrong but believable width;
      // it is left unset instead.
      if (auto w = uint_of(video, "width"); w && *w <= std::numeric_limits<std::uint32_t>::max()) {
        track.width = static_cast<std::uint32_t>(*w);
      }
      if (auto h = uint_of(video, "height"); h && *h <= std::numeric_limits<std::uint32_t>::max()) {
        track.height = static_cast<std::uint32_t>(*h);
      }
      track.fps = rate_of(text_of(video, "avg_frame_rate"));
      if (!track.fps) track.fps = rate_of(text_of(video, "r_frame_rate"));
    }
    if (auto rate = text_of(audio, "sample_rate")) {
      std::uint32_t v = 0;
      const auto [end, err] = std::from_chars(rate->data(), rate->data() + rate->size(), v);
      // The whole text has to be a number that fits in 32 bits: "48000" is kept, "48000 Hz" leaves
      // the rate unset.
      if (err == std::errc() && end == rate->data() + rate->size()) track.sample_rate = v;
    }
    // Capped at 255, because 256 would wrap to 0 in eight bits.
    if (auto ch = uint_of(audio, "channels")) track.channels = static_cast<std::uint8_t>(std::min<std::uint64_t>(*ch, 255));
    track.offset_ns = 0;
    track.clock_source = "file";
    track.health = contracts::capture::TrackHealth::Stopped;
    Segment seg;
    seg.index = 0;
    seg.file = label;
    seg.start_ns = 0;
    seg.end_ns = duration_ns;
    seg.size_bytes = *copied;
    seg.sha256 = *copy_digest;
    track.segments.push_back(std::move(seg));

    RecordingSession session;
    session.schema_version = 1;
    session.id = session_id;
    session.project_id = project->id;
    session.title = title;
    session.state = contracts::capture::RecordingState::ReadyToEdit;
    session.root_dir = core::proc::utf8_lossy(folder->string());
    session.started_at = contracts::ids::now_ts();
    // Both times are the moment of import, so their difference is not the talk's length; that is
    // in duration_ns.
    session.ended_at = session.started_at;
    session.duration_ns = duration_ns;
    session.segment_ms = 0;
    session.tracks.push_back(std::move(track));
    session.recovered = false;
    session.app_version = "1.0.0";
    session.platform = "import";

    const std::string manifest = contracts::json::pretty_text(contracts::json::to_text(session));
    // The manifest is written before the store is touched, so a failed write leaves no stored
    // session pointing at a removed folder.
    if (auto st = core::proc::write_atomic(*folder / "session.json", manifest); !st) return fail(std::move(st.error()));
    if (auto st = ctx.store->put(session); !st) return fail(std::move(st.error()));
    return session;
  };
  auto done = finish();
  if (!done) {
    std::error_code ignored;
    // The folder was newly made by this call, so nothing older is deleted. An error during removal
    // is ignored so that the caller still gets the original one.
    fs::remove_all(*folder, ignored);
  }
  return done;
}

}  // namespace analysis::import
