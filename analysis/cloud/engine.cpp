/*
 * Runs one cloud transcription from session audio to timecoded transcript. transcribe clears the
 * relay host and settles the settings first, then fills a RunContext that the worker threads only
 * read. upload_all hands out the planned chunks, chunk_task splits those that time out, and
 * fetch_piece gets each answer from the cache or the relay. Pieces come back in completion order,
 * so they are sorted before words are composed, merged, shifted by the session offset and
 * resegmented. Workers must be joined before the work folder is removed and before the loaded
 * audio goes out of scope, since they use both.
 */
#include "analysis/cloud/engine.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "analysis/cloud/compose.hpp"
#include "analysis/cloud/mode.hpp"
#include "analysis/engine/words.hpp"
#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/egress/firewall.hpp"
#include "core/log/log.hpp"
#include "core/proc/files.hpp"
#include "core/settings/settings.hpp"

namespace analysis::cloud {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::media::TimecodedTranscript;
using contracts::media::Word;

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = core::log::get("analysis::cloud");
  return l;
}

std::string chunk_step(std::size_t done, std::size_t total) {
  return fmt::format("Transcribiendo en la nube ({} de {} tramos)", done, total);
}

// A range whose end precedes its start counts as 0 rather than lowering the total; overlapping
// ranges are counted twice.
std::int64_t sum_len(const std::vector<MsRange>& ranges) {
  std::int64_t s = 0;
  for (const auto& r : ranges) s += std::max<std::int64_t>(r.end - r.start, 0);
  return s;
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // Addition overflows only when both operands have the same sign, so the sign of b alone tells
  // which limit was crossed: max + 1 gives max, min + -1 gives min.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                     : std::numeric_limits<std::int64_t>::min();
  return r;
}

std::string ascii_trim_lower(std::string_view s) {
  // Only ASCII is trimmed and lowered, independent of the locale, so bytes of multibyte UTF-8
  // characters pass unchanged: " ES\n" becomes "es".
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An empty string is blank too, because all_of holds on an empty range.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// An integer setting read leniently: none when missing or not an integer; a read failure other
// than text that is not JSON is returned.
contracts::Result<std::optional<std::int64_t>> int_setting(core::context::AppContext& ctx, std::string_view key) {
  auto raw = core::settings::get_raw(*ctx.db, key);
  if (!raw) {
    if (raw.error().code == ErrorCode::InvalidInput) return std::optional<std::int64_t>();
    return contracts::fail(std::move(raw).error());
  }
  if (!raw->has_value()) return std::optional<std::int64_t>();
  const auto& v = **raw;
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and
  // reading one above the int64 maximum as signed would wrap to a negative number.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(static_cast<std::int64_t>(u));
  }
  if (v.is_number_integer()) return std::optional<std::int64_t>(v.get<std::int64_t>());
  // A fraction such as 1200.0, a string or a boolean ends here, and the caller keeps its default.
  return std::optional<std::int64_t>();
}

}  // namespace

contracts::Result<RelayEndpoint> base_and_host(core::context::AppContext& ctx) {
  auto base = relay_base(ctx);
  if (!base) return contracts::fail(std::move(base).error());
  auto parsed = parse_base(*base);
  if (!parsed) return contracts::fail(std::move(parsed).error());
  return RelayEndpoint{std::move(parsed->base), std::move(parsed->host)};
}

contracts::Result<RelayEndpoint> cloud_endpoint(core::context::AppContext& ctx) {
  auto endpoint = base_and_host(ctx);
  if (!endpoint) return endpoint;
  const std::string& host = endpoint->host;
  // The built-in base has to parse: its result is dereferenced without a check.
  const std::string builtin = parse_base(default_relay_base())->host;
  if (host == "[::1]" || host == "127.0.0.1" || host == "localhost" || host == builtin) return endpoint;
  if (!ctx.egress) return contracts::fail(AppError::internal("cortafuegos no disponible"));
  // The list is read before allow_audio_host is called; read afterwards, it could already contain
  // the host and the warning about a new one would be lost.
  const auto allowed = ctx.egress->allowed_hosts();
  const bool known = std::any_of(allowed.begin(), allowed.end(), [&](const auto& h) {
    return h.first == host && h.second == contracts::privacy::EgressCategory::AudioTranscription;
  });
  if (auto st = ctx.egress->allow_audio_host(host); !st) return contracts::fail(std::move(st).error());
  if (!known) logger()->warn("nuevo host admitido para enviar audio host={}", host);
  return endpoint;
}

CloudTranscriptionEngine::CloudTranscriptionEngine(std::weak_ptr<core::context::AppContext> ctx) : ctx_(std::move(ctx)) {}
CloudTranscriptionEngine::CloudTranscriptionEngine(core::context::AppContext& ctx) : held_(&ctx) {}

std::shared_ptr<core::context::AppContext> CloudTranscriptionEngine::lock() const {
  // The aliasing constructor with an empty owner gives a non-null pointer that owns nothing, so
  // both constructors can share one code path. It keeps nothing alive: the caller's context must
  // outlive every use. The weak_ptr path below does hold the context while the result exists.
  if (held_) return std::shared_ptr<core::context::AppContext>(std::shared_ptr<void>(), held_);
  return ctx_.lock();
}

// Once the context is gone there are no settings to consult, so a fixed Unsupported row is
// returned instead of an error.
contracts::capability::Capability CloudTranscriptionEngine::capability() {
  if (auto ctx = lock()) return cloud_capability(*ctx);
  contracts::capability::Capability row;
  row.id = "asr.cloud";
  row.label = "Transcripción en la nube";
  row.availability = contracts::capability::Availability::Unsupported;
  row.note = "Contexto cerrado.";
  return row;
}

std::optional<CloudRunSummary> CloudTranscriptionEngine::last_run() const {
  // The slot is held by shared_ptr, so copies of an engine share the same summary and mutex; the
  // value is copied out under the lock.
  std::lock_guard lock(last_run_->mu);
  return last_run_->value;
}

// Called from two workers at once, so it changes no engine member and keeps its results in locals.
// A failure at any step before the answer arrives is returned for chunk_task to judge.
contracts::Result<Fetched> CloudTranscriptionEngine::fetch_piece(const RunContext& run, const Chunk& chunk) const {
  auto& ctx = *run.ctx;
  Fetched out;
  out.sent = SentAudio::plan(chunk, run.speech, run.skip_ms);
  const auto samples = run.pcm->collect(out.sent.pieces);
  // The key is computed from the samples actually selected for sending, after silence skipping,
  // together with the request's scope, so the lookup can happen before any encoding.
  const std::string key = cache::key(run.scope, run.pcm->rate, samples);
  if (use_cache) {
    if (auto hit = cache::lookup(ctx, key)) {
      out.uploaded.transcription = std::move(*hit);
      out.cached = true;
      return out;
    }
  }
  // A fresh id per file keeps the two workers from writing to the same name in the shared folder.
  // The file is left there; transcribe removes the whole folder.
  const auto ogg = run.work_dir / ("tramo-" + contracts::ids::new_id() + ".ogg");
  auto bytes = encode_pcm(samples, run.pcm->rate, ogg, run.stop);
  if (!bytes) return contracts::fail(std::move(bytes).error());
  const std::uint64_t seconds = relay::audio_seconds(out.sent);
  auto payload = core::egress::AudioPayload::create(std::move(*bytes));
  if (!payload) return contracts::fail(std::move(payload).error());
  auto up = relay::upload_chunk(*ctx.egress, run.endpoint.base + std::string(relay::kPath), run.fields, *payload,
                                seconds, retry, run.stop, sleep);
  if (!up) return contracts::fail(std::move(up).error());
  if (use_cache) {
    // The answer is already in hand, so a cache that cannot be written costs only a warning and
    // not the piece.
    if (auto st = cache::store(ctx, key, up->transcription, static_cast<std::int64_t>(seconds)); !st) {
      logger()->warn("no se pudo guardar un tramo en la caché de transcripción code={}",
                     contracts::error_code_text(st.error().code));
    }
  }
  out.uploaded = std::move(*up);
  return out;
}

// Works depth first through a stack of pieces, each with the number of splits behind it. One piece
// that finally fails fails the whole chunk, and its finished pieces are dropped.
contracts::Result<CloudTranscriptionEngine::Pieces> CloudTranscriptionEngine::chunk_task(const RunContext& run,
                                                                                        const Chunk& chunk) const {
  std::vector<std::pair<Chunk, int>> stack{{chunk, 0}};
  Pieces done;
  while (!stack.empty()) {
    const auto [piece, depth] = stack.back();
    stack.pop_back();
    auto fetched = fetch_piece(run, piece);
    if (fetched) {
      done.emplace_back(piece, std::move(*fetched));
      continue;
    }
    // Only timeouts are split, and only at depth 0 or 1, so a chunk ends as at most four pieces; a
    // timeout at depth 2 is returned. Other errors would not be helped by shorter audio.
    if (fetched.error().code != ErrorCode::Timeout || depth > 1) return contracts::fail(std::move(fetched).error());
    auto halves = chunk::split_chunk(piece, run.speech);
    // When the piece cannot be split, the timeout itself is reported.
    if (!halves) return contracts::fail(std::move(fetched).error());
    logger()->info("tramo partido en dos tras agotar el tiempo del servicio ms={}",
                   std::max<std::int64_t>(0, piece.send_end_ms - piece.send_start_ms));
    // The second half is pushed first so that the first is popped next: if A|B splits and then A
    // splits into A1|A2, the pieces finish as A1, A2, B.
    stack.emplace_back(halves->second, depth + 1);
    stack.emplace_back(halves->first, depth + 1);
  }
  return done;
}

// The calling thread alone talks to the progress sink while up to two workers fetch. run.stop must
// be a token of signal, otherwise stopping here would not reach the work inside fetch_piece.
contracts::Result<CloudTranscriptionEngine::Pieces> CloudTranscriptionEngine::upload_all(
    const std::vector<Chunk>& plan, const RunContext& run, std::stop_source& signal,
    contracts::traits::ProgressSink& progress) const {
  const std::size_t n = plan.size();
  if (!progress.report(0.04f, chunk_step(0, n))) return contracts::fail(AppError::cancelled());
  Pieces results;
  if (n == 0) return results;

  // Declared before the threads that refer to it, so it outlives them; mu guards both next and
  // finished.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t next = 0;
    std::deque<contracts::Result<Pieces>> finished;
  } shared;

  auto worker = [&] {
    for (;;) {
      std::size_t i = 0;
      {
        std::lock_guard lock(shared.mu);
        // Checking for a stop and claiming an index under one lock gives each chunk to exactly one
        // worker and starts none after a stop is seen.
        if (signal.stop_requested() || shared.next >= n) return;
        i = shared.next++;
      }
      // The slow work runs without the lock, so the other worker can claim and deliver meanwhile.
      auto r = chunk_task(run, plan[i]);
      std::lock_guard lock(shared.mu);
      shared.finished.push_back(std::move(r));
      shared.cv.notify_all();
    }
  };

  std::optional<AppError> failure;
  {
    // Leaving this scope joins the threads. A jthread's own stop request would not end them, as
    // the worker watches signal instead.
    std::vector<std::jthread> workers;
    for (std::size_t w = 0; w < std::min<std::size_t>(2, n); ++w) workers.emplace_back(worker);
    std::size_t done = 0;
    // Starting the tick at the current time makes the first pass check for cancellation at once;
    // later checks follow about every 200 ms, even while results keep arriving.
    auto next_tick = std::chrono::steady_clock::now();
    while (done < n && !failure) {
      std::unique_lock lock(shared.mu);
      shared.cv.wait_until(lock, next_tick, [&] { return !shared.finished.empty(); });
      if (std::chrono::steady_clock::now() >= next_tick) {
        next_tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        // The sink is called unlocked so that a slow one cannot hold up the workers.
        lock.unlock();
        if (progress.is_cancelled()) {
          failure = AppError::cancelled();
          break;
        }
        lock.lock();
      }
      // The wait may have ended on the tick alone, with nothing to take.
      if (shared.finished.empty()) continue;
      auto r = std::move(shared.finished.front());
      shared.finished.pop_front();
      lock.unlock();
      if (!r) {
        failure = std::move(r).error();
        break;
      }
      for (auto& p : *r) results.push_back(std::move(p));
      ++done;
      // Uploads fill the range from 0.04 to 0.95: with n = 4, two finished chunks give 0.455 +
      // 0.04 = 0.495. The end stays below the 0.96 reported when composing starts.
      const float fraction = static_cast<float>(done) * 0.91f / static_cast<float>(std::max<std::size_t>(n, 1)) + 0.04f;
      // A refusal here cancels the run even when it comes with the last chunk.
      if (!progress.report(fraction, chunk_step(done, n))) failure = AppError::cancelled();
    }
    // Whatever ended the loop, nothing of this run goes on: waits, uploads and encoders stop, and
    // the workers are joined before the caller removes the work folder.
    signal.request_stop();
  }
  if (failure) return contracts::fail(std::move(*failure));
  return results;
}

contracts::Result<TimecodedTranscript> CloudTranscriptionEngine::transcribe(
    std::string_view session_id, const std::filesystem::path& audio, std::int64_t offset_ns,
    const contracts::traits::TranscriptionOptions& options, contracts::traits::ProgressSink& progress) {
  auto ctx = lock();
  if (!ctx) return contracts::fail(AppError::internal("contexto cerrado").with_retryable(false));

  auto endpoint = cloud_endpoint(*ctx);
  if (!endpoint) return contracts::fail(std::move(endpoint).error());

  auto word_timestamps = core::settings::get_or<bool>(*ctx->db, kWordTimestampsSetting, false);
  if (!word_timestamps) return contracts::fail(std::move(word_timestamps).error());

  (void)progress.report(0.02f, kPrepareChunksStep);

  // The load runs on its own thread with its own copy of the path; get() below still waits for it
  // and rethrows whatever it threw, which becomes an internal error.
  auto loaded = std::async(std::launch::async, [path = audio] { return load_session_audio(path); });
  contracts::Result<LoadedAudio> session = contracts::fail(AppError::internal("carga del audio no terminada"));
  try {
    session = loaded.get();
  } catch (const std::exception& e) {
    return contracts::fail(AppError::internal(e.what()));
  }
  if (!session) return contracts::fail(std::move(session).error());

  std::vector<MsRange> planned = session->speech;
  std::uint32_t takes = 0;
  if (good_take_marks) {
    const auto kept = chunk::good_takes(session->speech, *good_take_marks);
    // When no take is kept, planned stays the full speech and takes stays 0, so the run covers
    // everything rather than nothing.
    if (!kept.empty()) {
      takes = static_cast<std::uint32_t>(kept.size());
      planned = chunk::speech_within(session->speech, kept);
    }
  }

  std::int64_t skip = 1200;
  if (skip_silence_ms) {
    skip = *skip_silence_ms;
  } else {
    auto v = int_setting(*ctx, kSkipSilenceSetting);
    if (!v) return contracts::fail(std::move(v).error());
    // Zero or less becomes 0, and other values are held to 600 to 30000 ms: 300 becomes 600. The
    // skip_silence_ms member is used as given, without these limits.
    if (*v) skip = **v <= 0 ? 0 : std::clamp<std::int64_t>(**v, 600, 30'000);
  }
  std::int64_t max_chunk = 60'000;
  if (max_chunk_ms) {
    max_chunk = *max_chunk_ms;
  } else {
    auto v = int_setting(*ctx, kMaxChunkSetting);
    if (!v) return contracts::fail(std::move(v).error());
    // The setting is in seconds and is clamped before multiplying, so a huge value cannot
    // overflow: 5 gives 10000 ms and 120 gives 90000 ms.
    if (*v) max_chunk = std::clamp<std::int64_t>(**v, 10, 90) * 1000;
  }

  const auto plan = chunk::plan_chunks(session->duration_ms, planned, max_chunk);

  std::optional<std::string> requested;
  // Blank or "auto" leaves requested empty, which lets the language the relay reports be used
  // later.
  if (const std::string l = ascii_trim_lower(options.language); !l.empty() && l != "auto") requested = l;
  const std::string prompt = relay::vocabulary_prompt(options.vocabulary);

  RunContext run;
  run.ctx = ctx;
  run.endpoint = std::move(*endpoint);
  // Points into session, a local that lives until transcribe returns, after the workers have been
  // joined.
  run.pcm = &session->pcm;
  run.speech = planned;
  run.skip_ms = skip;
  run.fields = relay::form_fields(requested, prompt, *word_timestamps);
  // Built from the same language, prompt and timestamp choice as the form fields, so a cached
  // answer belongs to an equivalent request.
  run.scope = cache::CacheScope{std::string(relay::kModel), requested.value_or(""), prompt, *word_timestamps};

  if (use_cache) {
    if (auto st = cache::prune(*ctx); !st) {
      logger()->warn("no se pudo depurar la caché de transcripción code={}", contracts::error_code_text(st.error().code));
    }
  }

  // The folder is unique to this run, so removing it whole cannot touch the files of another run.
  run.work_dir = ctx->paths->cache_dir / "analysis" / ("cloud-" + contracts::ids::new_id());
  if (auto made = core::proc::create_own_folders(run.work_dir); !made) return contracts::fail(std::move(made).error());

  std::stop_source signal;
  run.stop = signal.get_token();
  auto pieces = upload_all(plan, run, signal, progress);
  // Needed for the early returns of upload_all, which leave signal untouched; a repeated request
  // has no effect.
  signal.request_stop();
  {
    // Cleanup comes before the result is checked, so failed and cancelled runs are cleaned up too.
    // The error_code overload keeps a failed removal from throwing.
    std::error_code ec;
    std::filesystem::remove_all(run.work_dir, ec);
  }
  if (!pieces) return contracts::fail(std::move(pieces).error());

  // Composition needs time order: the language choice takes the first piece that names one, and
  // the merge works across neighbouring seams.
  std::stable_sort(pieces->begin(), pieces->end(),
                   [](const auto& a, const auto& b) { return a.first.cut_start_ms < b.first.cut_start_ms; });

  CloudRunSummary summary;
  summary.total_ms = session->duration_ms;
  summary.speech_ms = sum_len(session->speech);
  summary.chunks = static_cast<std::uint32_t>(plan.size());
  // Pieces are counted here, not planned chunks: one chunk split once and then uploaded gives
  // chunks = 1 and requests = 2. The attempt that timed out is not counted.
  for (const auto& [piece, fetched] : *pieces) {
    summary.planned_ms += std::max<std::int64_t>(0, piece.send_end_ms - piece.send_start_ms);
    summary.sent_ms += fetched.sent.length_ms();
    const auto secs = static_cast<std::int64_t>(relay::audio_seconds(fetched.sent));
    if (fetched.cached) {
      ++summary.cache_hits;
      summary.cached_seconds += secs;
    } else {
      ++summary.requests;
      summary.uploaded_seconds += secs;
    }
  }
  summary.good_takes = takes;
  summary.good_takes_only = takes > 0;
  // Speech left out by the take selection; 0 when the whole speech was planned.
  summary.skipped_takes_ms = summary.speech_ms - sum_len(planned);
  logger()->info("transcripción en la nube: audio enviado sent_s={} planned_s={} requests={} cache_hits={}",
                 summary.sent_ms / 1000, summary.planned_ms / 1000, summary.requests, summary.cache_hits);
  (void)core::settings::set(*ctx->db, kLastRunSetting, summary);
  {
    std::lock_guard lock(last_run_->mu);
    last_run_->value = summary;
  }

  (void)progress.report(0.96f, kComposeStep);

  bool estimated = false;
  std::optional<std::string> detected;
  std::vector<std::pair<Chunk, std::vector<Word>>> composed;
  for (const auto& [piece, fetched] : *pieces) {
    auto words = compose::words_for_sent(fetched.uploaded.transcription, piece, fetched.sent, planned);
    // One estimated piece is enough to mark the whole transcript's model as estimated.
    estimated = estimated || words.estimated;
    const auto& lang = fetched.uploaded.transcription.language;
    if (!detected && lang && !blank(*lang)) detected = *lang;
    composed.emplace_back(piece, std::move(words.words));
  }
  auto words = compose::merge_chunks(composed, 1000);
  engine::apply_replacements(words, options.replacements);
  // The offset is added only after merging, because chunk bounds and relay times are relative to
  // the session audio. Saturation keeps an extreme offset from wrapping.
  for (auto& w : words) {
    w.start_ns = sat_add(w.start_ns, offset_ns);
    w.end_ns = sat_add(w.end_ns, offset_ns);
  }

  TimecodedTranscript t;
  t.schema_version = 1;
  t.id = contracts::ids::new_id();
  t.session_id = std::string(session_id);
  // The requested language wins over the detected one; with neither, the caller's original text is
  // kept, so "auto" can appear here.
  t.language = requested ? *requested : detected ? *detected : options.language;
  t.engine = std::string(kCloudEngineName);
  t.model = estimated ? std::string(kEstimatedModel) : std::string(relay::kModel);
  t.segments = engine::resegment(std::move(words));
  t.created_at = contracts::ids::now_ts();
  t.updated_at = t.created_at;
  return t;
}

}  // namespace analysis::cloud
