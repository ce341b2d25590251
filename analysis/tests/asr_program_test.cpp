// lumivale-asr run as a child process: every fatal text with both streams and the exit status, the
// one-shot, serve and vad modes compared message by message, audio written by FFmpeg, malformed
// model files refused before the library reads them, a library fault on a well-formed one,
// progress on long audio, and a reader that goes away. The models are generated
// here (see model_generator.hpp); recognition accuracy is never judged, only the protocol.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "analysis/asr_protocol/asr_protocol.hpp"
#include "analysis/tests/asr_child.hpp"
#include "analysis/tests/model_generator.hpp"
#include "core/tests/temp_dir.hpp"
#include "contracts/testing/dirs.hpp"

namespace asr_program_test {

namespace {

namespace fs = std::filesystem;
using namespace analysis::asr_protocol;
using asr_test::ChildOptions;
using asr_test::ChildResult;
using asr_test::run_child;
using asr_test::run_tool;

const std::string kProgram = test_paths::program("lumivale-asr").c_str();

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a child can open it. An existing file is truncated, so a name can be reused.
void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A mono 16-bit WAV of the given samples, 44-byte header.
std::string pcm16_wav(std::uint32_t rate, const std::vector<std::int16_t>& samples) {
  std::string b;
  // Both writers emit the low byte first, as WAV requires, whatever the byte order of the host.
  auto u16 = [&](std::uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  // Two bytes per sample: eight samples give 16 data bytes, a RIFF size of 52 and a file of 60
  // bytes. The 36 is the header's 44 bytes less the 8 taken by the RIFF tag and the size field
  // itself.
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  b += "RIFF";
  u32(data + 36);
  b += "WAVEfmt ";
  // The format chunk holds 16 bytes: format 1 (PCM), one channel, the sample rate, the bytes per
  // second, the bytes per frame and the bits per sample. At 16000 Hz the bytes per second are
  // 32000.
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  b += "data";
  u32(data);
  // The cast keeps the two's complement bits, so -100 becomes 0xFF9C and is stored as 9C FF.
  for (auto s : samples) u16(static_cast<std::uint16_t>(s));
  return b;
}

// Shares one temporary directory of models and audio among all its tests, because making them runs
// FFmpeg many times. The tests run the program with run_child and hand the outcome to the expect_
// helpers, which read standard output back through messages(). Tests may add files of their own
// but must leave the shared ones unchanged, as later tests use them.
class AsrProgram : public ::testing::Test {
 protected:
  // The directory has to exist before the first call to path(), which goes through dir_.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test_support::TempDir>("asr-program");
    asr_test::write_speech_model(path("hola.bin"), asr_test::SpeechModel::HolaMundo);
    asr_test::write_speech_model(path("silent.bin"), asr_test::SpeechModel::Silent);
    asr_test::write_vad_model(path("vad-speech.bin"), 10.0f);
    asr_test::write_vad_model(path("vad-quiet.bin"), -10.0f);
    asr_test::write_speech_model_f32(path("f32.bin"), asr_test::SpeechModel::Silent);
    write_bytes(path("text.bin"), "esto no es un modelo\n");
    write_bytes(path("prompt.txt"), "Vocabulario: ibuprofeno.");
    // The byte F3 is "ó" in Latin-1; followed by a plain "n" it is not valid UTF-8, which is what
    // the vocabulary check must notice.
    write_bytes(path("prompt-latin1.txt"), "canci\xF3n");
    write_bytes(path("header-only.wav"), pcm16_wav(16000, {}));
    // Eight samples at 16 kHz last half a millisecond, so this file is not empty and yet its
    // duration comes out as 0 ms.
    write_bytes(path("eight.wav"), pcm16_wav(16000, {100, -100, 200, -200, 300, -300, 400, -400}));
    write_bytes(path("not-wav.wav"), "hola");
    // Ends in "sample_rate=" so that each fixture only appends its rate and duration, for example
    // "44100:duration=1".
    const std::string sine = "sine=frequency=440:sample_rate=";
    struct Fixture {
      const char* name;
      std::string source;
      std::vector<std::string> codec;
    };
    // The 44.1 and 48 kHz files exist to be refused. The others are 16 kHz and vary in length,
    // channel count and sample format.
    const std::vector<Fixture> fixtures = {
        {"sine3.wav", sine + "16000:duration=3", {"-ac", "1", "-c:a", "pcm_s16le"}},
        {"sine1.wav", sine + "16000:duration=1", {"-ac", "1", "-c:a", "pcm_s16le"}},
        {"sine2.wav", sine + "16000:duration=2", {"-ac", "1", "-c:a", "pcm_s16le"}},
        {"sine65.wav", sine + "16000:duration=65", {"-ac", "1", "-c:a", "pcm_s16le"}},
        {"f32.wav", sine + "16000:duration=3", {"-ac", "1", "-c:a", "pcm_f32le"}},
        {"s24.wav", sine + "16000:duration=3", {"-ac", "1", "-c:a", "pcm_s24le"}},
        {"stereo.wav", sine + "16000:duration=3", {"-ac", "2", "-c:a", "pcm_s16le"}},
        {"quad.wav", sine + "16000:duration=3", {"-ac", "4", "-c:a", "pcm_s16le"}},
        {"44k.wav", sine + "44100:duration=1", {"-ac", "1", "-c:a", "pcm_s16le"}},
        {"48k.wav", sine + "48000:duration=1", {"-ac", "1", "-c:a", "pcm_s16le"}},
    };
    for (const auto& f : fixtures) {
      // "-nostdin" and "-y" keep FFmpeg from asking questions; its streams go to /dev/null, so
      // nobody could answer them.
      std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", f.source};
      argv.insert(argv.end(), f.codec.begin(), f.codec.end());
      argv.push_back(path(f.name));
      // run_tool discards FFmpeg's own message, so the fixture's name is the only clue to what
      // failed. The assertion also leaves the set-up, and the remaining fixtures are not made.
      ASSERT_TRUE(run_tool(argv)) << f.name;
    }
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // Usable only between the suite's set-up and tear-down; outside them dir_ is null.
  static std::string path(const std::string& name) { return (dir_->path() / name).string(); }

  // Every line of standard output read back as a message; the output must end with a line feed.
  static std::vector<AsrMessage> messages(const std::string& out) {
    std::vector<AsrMessage> list;
    EXPECT_TRUE(out.empty() || out.back() == '\n') << out;
    std::size_t start = 0;
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      // A last line without a line feed has already failed the check above, but it is still parsed
      // so that the failure output says more.
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(start, end - start);
      auto m = read_message(line);
      EXPECT_TRUE(m) << line << ": " << (m ? "" : m.error());
      // Unreadable lines are reported and left out, so the list can be shorter than the output;
      // callers check its size before indexing.
      if (m) list.push_back(*m);
      start = end + 1;
    }
    return list;
  }

  // A fatal run: one error line with empty id, the same text on standard error, status 1.
  static void expect_fatal(const ChildResult& r, const std::string& text) {
    // The whole output is compared, so a stray progress or "ready" line ahead of the error fails
    // too. Tests that allow such lines use expect_fatal_prefix.
    EXPECT_EQ(r.out, message_text(AsrError{"", text}) + "\n");
    EXPECT_EQ(r.err, "lumivale-asr: " + text + "\n");
    EXPECT_EQ(r.status, 1);
  }

  // A fatal run whose text begins with `prefix` (the library's own text follows); progress lines
  // may come first when the fault shows only during the recognition.
  static void expect_fatal_prefix(const ChildResult& r, const std::string& prefix) {
    auto list = messages(r.out);
    // An assertion here leaves only this helper; the calling test goes on with its next checks.
    ASSERT_FALSE(list.empty()) << r.out;
    // Written as i + 1 < size so that the last message, the error itself, is left out without
    // subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < list.size(); ++i) EXPECT_TRUE(std::holds_alternative<AsrProgress>(list[i])) << r.out;
    const auto* e = std::get_if<AsrError>(&list.back());
    ASSERT_TRUE(e) << r.out;
    EXPECT_EQ(e->id.text, "");
    // rfind with position 0 can match only at the very start, which makes it a "begins with" test.
    EXPECT_EQ(e->message.rfind(prefix, 0), 0u) << e->message;
    EXPECT_EQ(r.err, "lumivale-asr: " + e->message + "\n");
    EXPECT_EQ(r.status, 1);
  }

  // A successful one-shot run: progress lines with the id, then one result; nothing on stderr.
  static AsrResult expect_result(const ChildResult& r, const std::string& id) {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    auto list = messages(r.out);
    if (list.empty() || !std::holds_alternative<AsrResult>(list.back())) {
      // Fatal assertions need a function returning void, so the failure is recorded by hand and an
      // empty result is returned for the caller's checks to run on.
      ADD_FAILURE() << "no result: " << r.out;
      return {};
    }
    // Starting at -1 lets a first percentage of 0 pass. Repeats are allowed, steps back are not:
    // 0, 50, 50, 100 passes, while 50 followed by 40 fails.
    int last = -1;
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
      const auto* p = std::get_if<AsrProgress>(&list[i]);
      if (!p) {
        ADD_FAILURE() << "not a progress line: " << message_text(list[i]);
        continue;
      }
      EXPECT_EQ(p->id, id);
      EXPECT_GE(p->percent, 0);
      EXPECT_LE(p->percent, 100);
      EXPECT_GE(p->percent, last);
      last = p->percent;
    }
    // The reference points into the local list; the return by value copies the result out before
    // the list is destroyed.
    const auto& result = std::get<AsrResult>(list.back());
    EXPECT_EQ(result.id, id);
    EXPECT_GE(result.elapsed_ms, 0);
    return result;
  }

  // The "hola" model gives the same one-second segment whatever the audio says, so text and times
  // can be compared exactly. Only a result with a single segment fits; the long-audio test checks
  // its three segments itself.
  static void expect_hola_mundo(const AsrResult& r, std::int64_t t0_ms = 0) {
    ASSERT_EQ(r.segments.size(), 1u) << message_text(r);
    const auto& s = r.segments[0];
    EXPECT_EQ(s.t0_ms, t0_ms);
    EXPECT_EQ(s.t1_ms, t0_ms + 1000);
    EXPECT_EQ(s.text, "hola, mundo");
    ASSERT_EQ(s.words.size(), 2u);
    EXPECT_EQ(s.words[0].text, "hola,");
    EXPECT_EQ(s.words[1].text, "mundo");
    EXPECT_EQ(s.words[0].t0_ms, t0_ms);
    EXPECT_EQ(s.words[1].t1_ms, t0_ms + 1000);
    // The first word must start and the second must end with the segment. Between them a gap is
    // allowed but no overlap, so the inner times are not pinned.
    EXPECT_LE(s.words[0].t1_ms, s.words[1].t0_ms);
    for (const auto& w : s.words) {
      EXPECT_LE(w.t0_ms, w.t1_ms);
      // The probability is a computed float, so anything from 0.89 to 0.93 is accepted.
      EXPECT_NEAR(w.p, 0.91, 0.02);
    }
  }

  static std::unique_ptr<test_support::TempDir> dir_;
};

std::unique_ptr<test_support::TempDir> AsrProgram::dir_;

// Besides the texts, the cases pin the order of the checks: parsing faults come before a missing
// --model, and a missing --model before an unknown mode. That is why "x" alone reports the model
// and "x --model m" the mode.
TEST_F(AsrProgram, FatalErrorsWriteOneErrorLineAndOneStandardErrorLine) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  // Several cases carry two faults at once, and the expected text shows which is met first. With a
  // nonexistent model and a 48 kHz file, vad complains about the audio. The argument with byte FF
  // comes back with U+FFFD (EF BF BD) in its place, since the protocol line must be valid UTF-8.
  const std::vector<Case> cases = {
      {{}, "falta el modo (transcribe | serve | vad | --version)"},
      {{"--version", "--foo"}, "argumento desconocido: --foo"},
      {{"x"}, "falta --model"},
      {{"x", "--wav", "a.wav"}, "falta --model"},
      {{"x", "--model", "m"}, "modo desconocido: x"},
      {{"transcribe", "--threads", "2x"}, "invalid digit found in string"},
      {{"transcribe", "--threads", ""}, "cannot parse integer from empty string"},
      {{"transcribe", "--model", "m", "--wav"}, "falta el valor de --wav"},
      {{"transcribe", "--model", "m"}, "falta --wav"},
      {{"vad", "--model", "m"}, "falta --wav"},
      {{"transcribe", "--wav", "\xFF.wav"}, "argumento no válido: \xEF\xBF\xBD.wav"},
      // The prompt file is read before the model is touched, the audio before the VAD model.
      {{"transcribe", "--model", path("nonexistent.bin"), "--wav", path("sine3.wav"), "--prompt-file",
        path("missing.txt")},
       "no se puede leer el vocabulario: No such file or directory"},
      {{"transcribe", "--model", path("nonexistent.bin"), "--wav", path("sine3.wav"), "--prompt-file",
        path("prompt-latin1.txt")},
       "no se puede leer el vocabulario: el archivo no está en UTF-8"},
      {{"vad", "--model", path("nonexistent.bin"), "--wav", path("48k.wav")},
       "el audio debe estar a 16 kHz (está a 48000 Hz)"},
      {{"transcribe", "--model", path("text.bin"), "--wav", path("sine3.wav")},
       "no se puede cargar el modelo: el archivo no es un modelo de Whisper en formato ggml"},
      {{"transcribe", "--model", path("nonexistent.bin"), "--wav", path("sine3.wav")},
       "no se puede cargar el modelo: Failed to create a new whisper context."},
      {{"serve", "--model", path("text.bin")}, "no se puede cargar el modelo: el archivo no es un modelo de Whisper en formato ggml"},
      {{"vad", "--model", path("text.bin"), "--wav", path("sine1.wav")},
       "no se puede cargar el modelo de VAD: Whisper returned a null pointer."},
      {{"vad", "--model", path("hola.bin"), "--wav", path("sine1.wav")},
       "no se puede cargar el modelo de VAD: Whisper returned a null pointer."},
      {{"transcribe", "--model", path("hola.bin"), "--wav", path("44k.wav")},
       "el audio debe estar a 16 kHz (está a 44100 Hz)"},
      {{"transcribe", "--model", path("hola.bin"), "--wav", path("header-only.wav")},
       "fallo de inferencia: Input sample buffer was empty."},
      {{"transcribe", "--model", path("hola.bin"), "--wav", path("missing.wav")},
       "no se puede leer el audio: No such file or directory"},
      {{"transcribe", "--model", path("hola.bin"), "--wav", path("not-wav.wav")},
       "no se puede leer el audio: fin de archivo inesperado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // No input is given, so the child's standard input is closed at once and even the serve case
    // cannot wait for a request.
    expect_fatal(run_child(kProgram, c.args), c.text);
  }
}

// Each file differs from the working "hola" model in one figure or one cut, each a fault the
// library would act on: overrun the heap, grow without bound, read past the end, divide by zero,
// stop on an assertion or run on weights it never read.
TEST_F(AsrProgram, MalformedModelsAreRefusedBeforeTheLibraryReadsThem) {
  // The working model is read back as bytes and every malformed file is derived from it, so a
  // refusal can only come from the change made.
  std::string hola;
  {
    std::ifstream in(path("hola.bin"), std::ios::binary);
    hola.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Copies four bytes out because the offsets need not be aligned for an int32. The caller must
  // keep at + 4 within the file.
  auto i32_at = [&](std::size_t at) {
    std::int32_t v = 0;
    std::memcpy(&v, hola.data() + at, 4);
    return v;
  };
  // The layout: magic, 11 figures (n_vocab, n_audio_ctx, n_audio_state, n_audio_head,
  // n_audio_layer, n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype), the mel
  // filters' two sizes and 80 × 201 floats, the vocabulary, then the tensors.
  auto figure = [](int i) { return static_cast<std::size_t>(4 + 4 * i); };
  // Four bytes of magic and 11 figures of four bytes: 4 + 44 = 48.
  const std::size_t mel_sizes = 48;
  // The two filter sizes take 8 bytes and the filters 80 × 201 × 4 = 64320, so the vocabulary
  // count lies at 64376.
  const std::size_t vocabulary = mel_sizes + 8 + 80 * 201 * 4;
  std::size_t tensors = vocabulary + 4;
  // Each entry is a four-byte length followed by that many bytes. Stepping over all of them, from
  // just after the count, leaves the offset at the first tensor's header.
  for (std::int32_t i = 0; i < i32_at(vocabulary); ++i) tensors += 4 + static_cast<std::size_t>(i32_at(tensors));
  // Overwrites four-byte figures in a copy and leaves the good model as it is. Values are passed
  // as 64 bits and reduced modulo 2^32, so both -1 (stored as FFFFFFFF) and 0xFFFFFFF0 can be
  // written. Offsets must lie inside the file.
  auto with = [&](std::initializer_list<std::pair<std::size_t, std::int64_t>> changes) {
    std::string bytes = hola;
    for (const auto& [at, value] : changes) {
      const auto v = static_cast<std::uint32_t>(value);
      std::memcpy(bytes.data() + at, &v, 4);
    }
    return bytes;
  };
  auto cut = [&](std::size_t size) { return hola.substr(0, size); };
  // Only the second filter size changes, from 201 to 4000; the first stays at 80.
  std::string wide_filters = with({{mel_sizes + 4, 4000}});
  wide_filters.resize(2'000'000, '\0');  // the size of the file first found to overrun the heap

  struct Case {
    const char* name;
    std::string bytes;
    std::string text;  // after "no se puede cargar el modelo: "
  };
  const std::string bad = "archivo dañado: ";
  // The offsets decide which check must answer. Inside the first tensor's header, tensors + 0 is
  // the number of dimensions, + 4 the name length, + 8 the type and + 12 the first extent. A
  // length of 0xFFFFFFF0 must be read as 4294967280 and not as -16, or it would slip under the
  // end-of-file check. Three heads are refused because 8 is not divisible by 3. Cutting 10 bytes
  // leaves 22 of the last tensor's 32.
  const std::vector<Case> cases = {
      {"empty file", "", "el archivo no es un modelo de Whisper en formato ggml"},
      {"bad magic", with({{0, 0x67676d6d}}), "el archivo no es un modelo de Whisper en formato ggml"},
      {"cut inside the header", cut(20), bad + "termina dentro de la cabecera"},
      {"language tokens beyond the library's table", with({{figure(0), 51867}}),
       bad + "declara un vocabulario de 51867 entradas (Whisper usa de 51864 a 51866)"},
      {"audio context of another size", with({{figure(1), 3000}}),
       bad + "declara un contexto de audio de 3000 (Whisper usa 1500)"},
      {"no attention heads", with({{figure(7), 0}}), bad + "declara 0 cabezas de atención (se admite de 1 a 64)"},
      {"heads that do not divide the width", with({{figure(3), 3}}),
       bad + "3 cabezas de atención no reparten una anchura de 8"},
      {"encoder and decoder of different widths", with({{figure(6), 16}}),
       bad + "el codificador y el decodificador declaran anchuras distintas (8 y 16)"},
      {"layers by the hundred thousand", with({{figure(4), 100000}}),
       bad + "declara 100000 capas (se admite de 1 a 64)"},
      {"unknown weight type", with({{figure(10), 5}}), bad + "declara un tipo de pesos desconocido (5)"},
      {"mel filters 4000 wide", wide_filters, bad + "el banco de filtros mel mide 80 × 4000 (se esperaba 80 × 201)"},
      {"mel filters of other bands", with({{mel_sizes, 128}}),
       bad + "el banco de filtros mel mide 128 × 201 (se esperaba 80 × 201)"},
      {"cut inside the mel filters", cut(mel_sizes + 1000), bad + "termina dentro del banco de filtros mel"},
      {"cut right after the mel filters", cut(vocabulary), bad + "termina dentro del vocabulario"},
      {"vocabulary count 2^31-1", with({{vocabulary, 2147483647}}),
       bad + "el vocabulario anuncia 2147483647 entradas (como mucho 51865)"},
      {"negative vocabulary count", with({{vocabulary, -1}}),
       bad + "el vocabulario anuncia -1 entradas (como mucho 51865)"},
      {"vocabulary entry past the end", with({{vocabulary + 4, 0xFFFFFFF0}}),
       bad + "la entrada 0 del vocabulario (4294967280 bytes) pasa del final del archivo"},
      {"no tensors at all", cut(tensors),
       bad + "faltan pesos: la cabecera anuncia 906864 bytes de tensores y el archivo trae 0"},
      {"cut inside a tensor header", cut(tensors + 6), bad + "termina dentro de la cabecera del tensor 1"},
      {"five dimensions", with({{tensors, 5}}), bad + "el tensor 1 declara 5 dimensiones (se admite de 1 a 4)"},
      {"negative name length", with({{tensors + 4, -1}}),
       bad + "el nombre del tensor 1 mide -1 bytes (se admite de 1 a 256)"},
      {"a removed tensor type", with({{tensors + 8, 4}}), bad + "el tensor 1 es de un tipo desconocido (4)"},
      {"element count past 32 bits", with({{tensors + 12, 1 << 30}}), bad + "el tensor 1 tiene demasiados elementos"},
      {"last tensor cut short", cut(hola.size() - 10),
       bad + "los datos del tensor 95 (32 bytes) pasan del final del archivo"},
      {"bytes after the last tensor", hola + std::string(20, '\0'),
       bad + "trae más tensores de los 95 que tiene el modelo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(path("malformed.bin"), c.bytes);
    // The exact comparison includes status 1, so a child that crashes on the file fails the test:
    // death by a segmentation fault would show as 139.
    expect_fatal(run_child(kProgram, {"transcribe", "--model", path("malformed.bin"), "--wav", path("sine1.wav")}),
                 "no se puede cargar el modelo: " + c.text);
  }
  // Serve mode loads through the same check; a folder is no model file.
  write_bytes(path("malformed.bin"), with({{vocabulary, 2147483647}}));
  // The third argument is a ChildOptions whose input is one blank line. The load fails before any
  // request is served, so no "ready" line may appear.
  expect_fatal(run_child(kProgram, {"serve", "--model", path("malformed.bin")}, {"\n"}),
               "no se puede cargar el modelo: " + bad + "el vocabulario anuncia 2147483647 entradas (como mucho 51865)");
  // A directory can be opened for reading on Linux, so it needs a refusal of its own.
  expect_fatal(run_child(kProgram, {"transcribe", "--model", dir_->path().string(), "--wav", path("sine1.wav")}),
               "no se puede cargar el modelo: no es un archivo normal");
}

// The voice-activity model gets the same whole-file check as the speech model: each file differs
// from the working one in one figure or one cut, each something the library would act on (size
// its buffers from, write past an array of four with, index its type tables with, or run on
// weights it never read).
TEST_F(AsrProgram, MalformedVadModelsAreRefusedBeforeTheLibraryReadsThem) {
  // As with the speech model, every case starts from the bytes of a file that works in the
  // VoiceActivity test.
  std::string good;
  {
    std::ifstream in(path("vad-speech.bin"), std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  // magic, type length 2, "si", version ×3, window (22), context (26), layers (30), 4 × 3 layer
  // figures (34), LSTM input (82) and hidden (86) sizes, final convolution in and out; the first
  // tensor's header at 98: dimensions, name length (102), type (106), extents (110), name (122).
  auto with = [&](std::initializer_list<std::pair<std::size_t, std::int64_t>> changes) {
    // Works on a copy, and stores the low 32 bits of each value, so -1 becomes FFFFFFFF. The
    // header figures are not aligned here: the window is at 22, after a two-letter type name.
    std::string bytes = good;
    for (const auto& [at, value] : changes) {
      const auto v = static_cast<std::uint32_t>(value);
      std::memcpy(bytes.data() + at, &v, 4);
    }
    return bytes;
  };
  auto cut = [&](std::size_t size) { return good.substr(0, size); };
  // Offset 122 is the first letter of the first tensor's name: the header at 98 has three
  // four-byte figures and then three four-byte extents, 98 + 12 + 12. Everything else stays valid,
  // so only the name can cause the refusal.
  std::string foreign_name = good;
  foreign_name[122] = 'X';
  // Files that cannot be recognised as this kind of model keep the library's own text. The
  // detailed texts with the prefix below are for files that start correctly and go wrong later.
  const std::string none = "Whisper returned a null pointer.";
  const std::string bad = "archivo dañado: ";
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;  // after "no se puede cargar el modelo de VAD: "
  };
  // Each case changes one thing, so the expected text tells which check has to catch it. Writing 1
  // << 20 at offset 34 turns the first layer's 129 into 1048576. Type 0 at 106 is a known type but
  // not the one this tensor needs, whereas 99 is unknown altogether, hence two different texts. A
  // cut at 98 ends exactly where the first tensor would begin, so the header is complete and 0 of
  // 15 tensors are counted.
  const std::vector<Case> cases = {
      {"empty file", "", none},
      {"bad magic", with({{0, 0x67676d6d}}), none},
      {"negative type length", with({{4, -1}}), none},
      {"cut inside the header", cut(50), bad + "termina dentro de la cabecera"},
      {"a window of a gigasample", with({{22, 1 << 30}}),
       bad + "declara ventanas de 1073741824 muestras con 64 de contexto (Silero v5 usa 512 y 64)"},
      {"layers by the hundred thousand", with({{30, 100000}}), bad + "declara 100000 capas de convolución (Silero v5 tiene 4)"},
      {"a layer a million channels wide", with({{34, 1 << 20}}),
       bad + "la capa 0 declara 1048576 × 128 × 3 (Silero v5: 129 × 128 × 3)"},
      {"a recurrent layer of 4096", with({{86, 4096}}),
       bad + "declara una capa recurrente de 128 y 4096 y una salida de 128 a 1 (Silero v5: 128, 128, 128 y 1)"},
      {"no tensors at all", cut(98), bad + "faltan tensores: el modelo tiene 15 y el archivo trae 0"},
      {"five dimensions", with({{98, 5}}), bad + "el tensor 1 declara 5 dimensiones (se admite de 1 a 4)"},
      {"negative name length", with({{102, -1}}), bad + "el nombre del tensor 1 mide -1 bytes (se admite de 1 a 256)"},
      {"an unknown tensor type", with({{106, 99}}), bad + "el tensor 1 es de un tipo desconocido (99)"},
      {"another type of the same kind", with({{106, 0}}),
       bad + "el tensor 1 no tiene la forma ni el tipo que espera el modelo"},
      {"another shape", with({{110, 4}}), bad + "el tensor 1 no tiene la forma ni el tipo que espera el modelo"},
      {"a tensor of another model", foreign_name, bad + "el tensor 1 no es de este modelo"},
      {"last tensor cut short", cut(good.size() - 10),
       bad + "los datos del tensor 15 (132096 bytes) pasan del final del archivo"},
      {"bytes after the last tensor", good + std::string(20, '\0'),
       bad + "trae más datos tras los 15 tensores del modelo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One file name serves all cases; each round replaces the contents before the child starts.
    write_bytes(path("malformed-vad.bin"), c.bytes);
    expect_fatal(run_child(kProgram, {"vad", "--model", path("malformed-vad.bin"), "--wav", path("sine1.wav")}),
                 "no se puede cargar el modelo de VAD: " + c.text);
  }
  // A folder gets the same text as in the speech modes, behind the prefix of the voice-activity
  // model.
  expect_fatal(run_child(kProgram, {"vad", "--model", dir_->path().string(), "--wav", path("sine1.wav")}),
               "no se puede cargar el modelo de VAD: no es un archivo normal");
}

TEST_F(AsrProgram, ALibraryFaultOnAWellFormedModelEndsInOneErrorLine) {
  // 32-bit convolution weights pass every check of the file and stop the encoder on an assertion,
  // met by several of the library's threads at once: still one error line.
  for (const std::vector<std::string> args :
       {std::vector<std::string>{"transcribe", "--model", path("f32.bin"), "--wav", path("sine1.wav"), "--threads", "4"},
        std::vector<std::string>{"serve", "--model", path("f32.bin"), "--threads", "4"}}) {
    SCOPED_TRACE(args[0]);
    // Only serve reads requests. For the one-shot run the input stays empty and the audio is named
    // by --wav.
    const std::string input =
        args[0] == "serve" ? request_text({"a", path("sine1.wav"), "es", "", false}) + "\n" : std::string();
    auto r = run_child(kProgram, args, {input});
    if (args[0] == "serve") {
      // The load succeeds: "ready" first, then the fatal fault during the request.
      ASSERT_EQ(r.out.rfind(message_text(AsrReady{1, "tiny", true}) + "\n", 0), 0u) << r.out;
      // Removes the "ready" line just checked, because expect_fatal_prefix accepts nothing but
      // progress lines before the error.
      r.out.erase(0, r.out.find('\n') + 1);
    }
    // The library names its source file with the build folder and the check in English: the
    // line says neither.
    const std::string text = "fallo interno de la biblioteca de voz: una comprobación interna no se ha cumplido";
    // This ties standard error to the message but accepts any ending after the prefix. The exact
    // comparison that follows closes that gap: nothing, such as a path, may come after the text.
    expect_fatal_prefix(r, text);
    EXPECT_EQ(r.err, "lumivale-asr: " + text + "\n");
  }
}

// The line is compared whole, so a change of program version, protocol number or library version
// has to be made here as well.
TEST_F(AsrProgram, VersionLine) {
  auto r = run_child(kProgram, {"--version"});
  EXPECT_EQ(r.out, "lumivale-asr 1.0.0 (protocolo 1, whisper.cpp 1.9.1)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(AsrProgram, OneShotTranscription) {
  const std::string model = path("hola.bin");
  const std::string wav = path("sine3.wav");
  struct Case {
    std::vector<std::string> extra;
    std::string language;
  };
  // All variants must give the same answer. "auto" and an empty language both end up reported as
  // "es". Thread counts of 0 and below are raised to 1 rather than refused, and with "-3" followed
  // by "+2" the later value wins.
  const std::vector<Case> cases = {
      {{"--threads", "1"}, "es"},
      {{"--threads", "1", "--language", "auto"}, "es"},
      {{"--threads", "1", "--language", ""}, "es"},
      {{"--threads", "1", "--language", "es", "--prompt-file", path("prompt.txt")}, "es"},
      {{"--threads", "0"}, "es"},
      {{"--threads", "-3", "--threads", "+2"}, "es"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.extra));
    std::vector<std::string> args = {"transcribe", "--model", model, "--wav", wav};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = run_child(kProgram, args);
    auto result = expect_result(r, "one-shot");
    EXPECT_EQ(result.language, c.language);
    // The 3 s file holds 48000 samples at 16 kHz, hence 3000 ms.
    EXPECT_EQ(result.duration_ms, 3000);
    expect_hola_mundo(result);
    auto list = messages(r.out);
    // At least the 0 and 100 percent lines and the result. The check must stop the test here,
    // because the lines below index from both ends of the list.
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(std::get<AsrProgress>(list.front()).percent, 0);
    EXPECT_EQ(std::get<AsrProgress>(list[list.size() - 2]).percent, 100);
  }
}

TEST_F(AsrProgram, AudioFromFfmpegInEveryLayout) {
  struct Case {
    const char* wav;
    std::int64_t duration_ms;
    bool speech;  // long enough for the model's segment
  };
  // The "hola" model gives its segment regardless of the sound, so these cases judge the WAV
  // reader: each layout must yield the same duration and reach the model. The eight-sample file
  // must succeed with an empty list of segments, unlike the header-only file, which is a fatal
  // error.
  const std::vector<Case> cases = {
      {"sine3.wav", 3000, true},  // FFmpeg's header carries a LIST chunk
      {"f32.wav", 3000, true},    // extensible float
      {"s24.wav", 3000, true},    // extensible 24-bit
      {"stereo.wav", 3000, true},
      {"quad.wav", 3000, true},
      {"eight.wav", 0, false},  // 8 samples: no segment, no library fault
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wav);
    auto result = expect_result(
        run_child(kProgram, {"transcribe", "--model", path("hola.bin"), "--wav", path(c.wav), "--language", "es",
                             "--threads", "1"}),
        "one-shot");
    EXPECT_EQ(result.duration_ms, c.duration_ms);
    EXPECT_EQ(result.language, "es");
    if (c.speech) {
      expect_hola_mundo(result);
    } else {
      EXPECT_TRUE(result.segments.empty()) << message_text(result);
    }
  }
}

TEST_F(AsrProgram, ProgressArrivesBeforeTheResultOnLongAudio) {
  auto r = run_child(kProgram, {"transcribe", "--model", path("hola.bin"), "--wav", path("sine65.wav"), "--threads", "2"});
  auto result = expect_result(r, "one-shot");
  EXPECT_EQ(result.duration_ms, 65000);
  // The audio is worked through in windows of 30 s, so 65 s need three, starting at 0, 30000 and
  // 60000 ms. The last one covers only 5 s and still gives its segment.
  ASSERT_EQ(result.segments.size(), 3u) << message_text(result);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(result.segments[i].t0_ms, static_cast<std::int64_t>(i) * 30000);
    EXPECT_EQ(result.segments[i].text, "hola, mundo");
  }
  auto list = messages(r.out);
  // The list includes the result, so four messages mean at least three progress lines.
  EXPECT_GE(list.size(), 4u);  // several windows, each announced before the result
}

TEST_F(AsrProgram, SilentModelKeepsPercentWithinBoundsAndGivesNoSegments) {
  auto r = run_child(kProgram, {"transcribe", "--model", path("silent.bin"), "--wav", path("sine2.wav"), "--threads", "1"});
  auto result = expect_result(r, "one-shot");  // checks every percent within 0..100
  EXPECT_EQ(result.duration_ms, 2000);
  EXPECT_TRUE(result.segments.empty());
  // Looks at the raw text, since the parsed result alone would not show whether an empty list is
  // written out or left away.
  EXPECT_NE(r.out.find(R"("segments":[])"), std::string::npos);
}

TEST_F(AsrProgram, ServeAnswersRequestsInOrderAndSurvivesBadLines) {
  // A plain request. Together with the lines added below it shows that a bad line costs one error
  // answer and the loop goes on to the next.
  const std::string a = request_text({"a", path("sine3.wav"), "es", "", false});
  const std::string b = request_text({"b", path("sine3.wav"), "auto", "  ", true});
  // The empty line and the line of spaces with a carriage return get no answer. The other eight
  // lines get one each: a, the garbage, b, the duplicate field, the missing field, the null, g and
  // h.
  const std::string input = a + "\n\n   \r\ngarbage\r\n" + b + "\n" +
                            R"({"id":"c","id":"d","wav":"w","language":"es"})" "\n" +
                            R"({"id":"e","language":"es"})" "\n" +
                            R"({"id":"f","wav":"w","language":"es","short_window":null})" "\n" +
                            request_text({"g", path("44k.wav"), "es", "", false}) + "\n" +
                            R"({"id":"h","wav":")" + path("sine3.wav") + R"(","language":"es","extra":1})" "\n";
  auto r = run_child(kProgram, {"serve", "--model", path("hola.bin"), "--threads", "1"}, {input});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  auto list = messages(r.out);
  ASSERT_FALSE(list.empty());
  // "ready" comes first and once; the loop below starts at index 1 to skip it.
  EXPECT_EQ(list[0], AsrMessage(AsrReady{1, "tiny", true}));

  // Collapse the progress lines: the remaining answers, in order.
  std::vector<AsrMessage> answers;
  // Gathers the id of each progress line in order of arrival, for example "aabbh", so that the
  // order can be checked at the end.
  std::string progress_of;
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (const auto* p = std::get_if<AsrProgress>(&list[i])) {
      progress_of += p->id;
      continue;
    }
    answers.push_back(list[i]);
  }
  // Must hold before the fixed indexes below are used. A message of another kind at one of them
  // makes std::get throw, which also fails the test.
  ASSERT_EQ(answers.size(), 8u) << r.out;
  auto result_a = std::get<AsrResult>(answers[0]);
  EXPECT_EQ(result_a.id, "a");
  expect_hola_mundo(result_a);
  auto error = std::get<AsrError>(answers[1]);
  EXPECT_EQ(error.id.text, "");
  // The request could not be read, so there is no id to give back and it stays empty.
  EXPECT_EQ(error.message, "petición no válida: expected value at line 1 column 1");
  auto result_b = std::get<AsrResult>(answers[2]);
  EXPECT_EQ(result_b.id, "b");
  EXPECT_EQ(result_b.language, "es");  // detected
  expect_hola_mundo(result_b);
  // The column points at the end of the second "id" key: the brace is column 1, the first pair and
  // its comma end at 10, and the repeated key fills 11 to 14.
  EXPECT_EQ(message_text(answers[3]),
            message_text(AsrError{"", "petición no válida: duplicate field `id` at line 1 column 14"}));
  // A missing field is noticed only when the object closes, and the brace is the 26th character of
  // the line.
  EXPECT_EQ(message_text(answers[4]),
            message_text(AsrError{"", "petición no válida: missing field `wav` at line 1 column 26"}));
  const auto& null_window = std::get<AsrError>(answers[5]);
  EXPECT_EQ(null_window.id.text, "");
  // Only the beginning is compared, so the position after it is left open.
  EXPECT_EQ(null_window.message.rfind("petición no válida: invalid type: null, expected a boolean", 0), 0u)
      << null_window.message;
  // This request is well formed and fails on its audio, so the error carries its id, and unlike in
  // one-shot mode the program goes on.
  EXPECT_EQ(message_text(answers[6]), message_text(AsrError{"g", "el audio debe estar a 16 kHz (está a 44100 Hz)"}));
  // An unknown field such as "extra" is ignored and does not spoil the request.
  EXPECT_EQ(std::get<AsrResult>(answers[7]).id, "h");
  // Progress lines belong to the request being served, never interleaved.
  EXPECT_EQ(progress_of.find_first_not_of('a'), progress_of.find('b'));
  EXPECT_EQ(progress_of.back(), 'h');
}

TEST_F(AsrProgram, ServeEndsAtEndOfInput) {
  struct Case {
    const char* name;
    std::string input;
  };
  // With an empty input run_child closes the pipe at once, which is a normal end. The byte FF
  // cannot occur in UTF-8; after it the well-formed request must remain unanswered, so only the
  // "ready" line is expected.
  const std::vector<Case> cases = {
      {"no input at all", ""},
      {"a line that is not UTF-8 ends the loop", "\xFF\n" + request_text({"a", path("sine3.wav"), "es", "", false}) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_child(kProgram, {"serve", "--model", path("hola.bin")}, {c.input});
    EXPECT_EQ(r.out, message_text(AsrReady{1, "tiny", true}) + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(AsrProgram, AClosedStandardOutputIsIgnored) {
  const std::string input = request_text({"a", path("sine3.wav"), "es", "", false}) + "\n";
  // The second field closes the read end of the child's standard output, so its writes there fail.
  // If the program let SIGPIPE act, it would die with status 141 (128 + 13).
  ChildOptions options{input, true};
  auto serve = run_child(kProgram, {"serve", "--model", path("hola.bin"), "--threads", "1"}, options);
  EXPECT_EQ(serve.err, "");
  EXPECT_EQ(serve.status, 0);
  // The same options are reused, so a request is offered here too, though the mode takes its audio
  // from --wav. With the output closed only standard error and the status can be checked.
  auto one_shot = run_child(kProgram, {"transcribe", "--model", path("hola.bin"), "--wav", path("sine3.wav"), "--threads", "1"}, options);
  EXPECT_EQ(one_shot.err, "");
  EXPECT_EQ(one_shot.status, 0);
}

TEST_F(AsrProgram, VoiceActivity) {
  struct Case {
    const char* model;
    const char* wav;
    std::string line;
  };
  // The first region ends at 1020 ms although the audio lasts 1000, so the end of a region must
  // not be assumed to lie within the duration. A file without samples is a valid case here and
  // gives no regions, whereas transcription refuses it.
  const std::vector<Case> cases = {
      {"vad-speech.bin", "sine1.wav", R"({"type":"vad","id":"vad","duration_ms":1000,"regions":[{"t0_ms":0,"t1_ms":1020}]})"},
      {"vad-quiet.bin", "sine1.wav", R"({"type":"vad","id":"vad","duration_ms":1000,"regions":[]})"},
      {"vad-speech.bin", "header-only.wav", R"({"type":"vad","id":"vad","duration_ms":0,"regions":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto r = run_child(kProgram, {"vad", "--model", path(c.model), "--wav", path(c.wav), "--threads", "9"});
    // The raw line is compared, so the order of the fields and the absence of spaces are pinned as
    // well.
    EXPECT_EQ(r.out, c.line + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(AsrProgram, SpanishSpeechFromEspeak) {
  const std::string raw = path("voz.wav");
  const std::string wav = path("voz16.wav");
  // The synthesiser's file is only an intermediate step. It goes through FFmpeg to become mono at
  // 16 kHz, because the program refuses other rates. Both tools must be installed or the test
  // fails here.
  ASSERT_TRUE(run_tool({"espeak-ng", "-v", "es", "-w", raw, "Hola, esta es una prueba de grabación."}));
  ASSERT_TRUE(run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", raw, "-ac", "1", "-ar", "16000", "-c:a",
                        "pcm_s16le", wav}));
  auto result = expect_result(run_child(kProgram, {"transcribe", "--model", path("hola.bin"), "--wav", wav, "--threads", "1"}), "one-shot");
  // The exact length depends on the synthesiser, so only a lower bound is checked; it shows that
  // real speech got through both conversions.
  EXPECT_GT(result.duration_ms, 1000);
  EXPECT_EQ(result.language, "es");
}

}  // namespace

}  // namespace asr_program_test
