/*
 * Walks a ggml model file from front to back and refuses it, with a Spanish message, at the first
 * figure that does not fit. Both checks take the size from fstat through cursor_of and then move
 * one Cursor forward under that bound, testing each count before it sizes a skip or reaches a ggml
 * table. The speech check works out from the header how many tensors and bytes the library will
 * want and compares totals. The voice-activity check instead ticks tensors off a constant list by
 * name. Weight data is skipped, not examined.
 */
#include "analysis/bin/model_file.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <ggml.h>

namespace lumivale_asr {
namespace {

// As Cursor::u32 assembles it, this is the byte sequence 6c 6d 67 67 at the start of the file.
constexpr std::uint32_t kMagic = 0x67676d6c;
// The figures the whole Whisper family shares: 30-s windows of 1500 encoder positions, 448 text
// positions, a 400-point FFT whose 201 bins the mel filters weigh, 80 or 128 mel bands.
constexpr std::int32_t kAudioCtx = 1500;
constexpr std::int32_t kTextCtx = 448;
// 400 / 2 + 1 = 201.
constexpr std::int32_t kFftBins = 201;
// 51864 (English only) to 51866 (large-v3). Below, the fixed special tokens and the 1500
// timestamp tokens lie past the end of the token table; above, the library names language tokens
// for languages it does not have.
constexpr std::int32_t kMinVocab = 51864;
constexpr std::int32_t kMaxVocab = 51866;
// Well above the largest model (1280 wide, 20 heads, 32 layers).
constexpr std::int32_t kMaxState = 4096;
constexpr std::int32_t kMaxHeads = 64;
constexpr std::int32_t kMaxLayers = 64;
constexpr std::int32_t kMaxDims = 4;  // the loader keeps the extents in an array of four
// Caps the string that Cursor::text allocates for a name in the voice-activity check.
constexpr std::int32_t kMaxNameBytes = 256;
// The header packs a quantization version and a file type into one number: 2007 % 1000 leaves type
// 7.
constexpr std::int32_t kQuantVersionFactor = 1000;  // GGML_QNT_VERSION_FACTOR

// Signed like the words in the file, so a figure above 2^31 - 1 turns up negative and falls to the
// lower bounds in check_hyper_parameters.
struct HyperParameters {
  std::int32_t n_vocab = 0;
  std::int32_t n_audio_ctx = 0;
  std::int32_t n_audio_state = 0;
  std::int32_t n_audio_head = 0;
  std::int32_t n_audio_layer = 0;
  std::int32_t n_text_ctx = 0;
  std::int32_t n_text_state = 0;
  std::int32_t n_text_head = 0;
  std::int32_t n_text_layer = 0;
  std::int32_t n_mels = 0;
  std::int32_t ftype = 0;
};

// Returns the bare unexpected value, so the same call serves functions whose success types differ.
tl::unexpected<std::string> damaged(std::string_view detail) {
  return tl::unexpected(fmt::format("archivo dañado: {}", detail));
}

// Reads little-endian words from the file and skips ranges, never past the size it was given.
class Cursor {
 public:
  // The stream must stand at byte 0: pos_ starts at zero and is never asked of the stream, so any
  // other start would make left() promise too much.
  Cursor(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}

  // Cannot wrap below zero, because pos_ advances only by amounts already tested against left().
  std::uint64_t left() const { return size_ - pos_; }
  // The system's reason when a read failed although the size promised the bytes.
  const std::optional<std::string>& read_error() const { return read_error_; }

  // False has two meanings: the file is too short, with read_error_ still empty, or the read
  // itself failed, with read_error_ set. cut_in relies on that difference to choose its message.
  // On false, v is untouched.
  bool u32(std::uint32_t& v) {
    unsigned char b[4];
    if (left() < sizeof b) return false;
    if (std::fread(b, 1, sizeof b, file_) != sizeof b) return failed();
    pos_ += sizeof b;
    // Shifting byte by byte gives the same value on hosts of either byte order: 01 02 00 00 reads
    // as 513. The casts come before the shifts because b[3] << 24 in a signed int could overflow.
    v = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
        (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
  }
  bool i32(std::int32_t& v) {
    std::uint32_t u = 0;
    if (!u32(u)) return false;
    // 0xffffffff arrives as -1, which the callers' range tests then refuse.
    v = static_cast<std::int32_t>(u);
    return true;
  }
  // The bound is tested before the resize, so a length larger than the rest of the file never
  // causes an allocation.
  bool text(std::uint64_t n, std::string& out) {
    if (n > left()) return false;
    out.resize(static_cast<std::size_t>(n));
    if (n > 0 && std::fread(out.data(), 1, out.size(), file_) != out.size()) return failed();
    pos_ += n;
    return true;
  }
  // The bound test is essential here: seeking past the end of a file succeeds, so a truncated file
  // would otherwise look complete. It also keeps n within off_t, since the size came from one.
  bool skip(std::uint64_t n) {
    if (n > left()) return false;
    if (n > 0 && ::fseeko(file_, static_cast<off_t>(n), SEEK_CUR) != 0) return failed();
    pos_ += n;
    return true;
  }

 private:
  // After a short fread, ferror separates an I/O error, whose errno text is kept, from an early
  // end of file, which means the file shrank after its size was taken. Returning false lets
  // callers write "return failed()".
  bool failed() {
    read_error_ = std::ferror(file_) ? std::strerror(errno) : "el archivo ha cambiado mientras se leía";
    return false;
  }

  // Borrowed: the cursor never closes it.
  std::FILE* file_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
  // Stays empty when the file is merely too short for what its figures announce.
  std::optional<std::string> read_error_;
};

// The tensors the library creates from the hyper-parameters, before it reads any: how many, and
// the bytes it allocates for them.
struct Weights {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

// Needs figures that check_hyper_parameters has accepted: the width must be a multiple of the
// block size, and the bounds keep these products far below 64 bits. One width serves both halves,
// as the check demands. Four encoder and four decoder layers give 7 + 60 + 4 + 96 = 167 tensors.
Weights expected_weights(const HyperParameters& hp, ggml_type wtype) {
  const std::uint64_t s = static_cast<std::uint64_t>(hp.n_audio_state);
  const std::uint64_t block = static_cast<std::uint64_t>(ggml_blck_size(wtype));
  const std::uint64_t block_bytes = ggml_type_size(wtype);
  auto f32 = [](std::uint64_t n) { return n * 4; };
  // Quantized rows are stored in whole blocks, so ne0 is the row length and the division must be
  // exact. For 384 × 384 in Q8_0 (32 values in 34 bytes): 384 / 32 × 34 × 384 = 156672 bytes.
  auto w = [&](std::uint64_t ne0, std::uint64_t ne1) { return ne0 / block * block_bytes * ne1; };
  // The convolutions stay in half precision unless the whole model is in 32-bit floats.
  auto conv = [&](std::uint64_t n) { return n * (wtype == GGML_TYPE_F32 ? 4 : 2); };
  // Layer norm, then query, key, value and output projections: 9 tensors.
  const std::uint64_t attention = 2 * f32(s) + w(s, s) + f32(s) + w(s, s) + w(s, s) + f32(s) + w(s, s) + f32(s);
  // Layer norm and the two MLP layers: 6 tensors.
  const std::uint64_t mlp = 2 * f32(s) + w(s, 4 * s) + f32(4 * s) + w(4 * s, s) + f32(s);

  Weights out;
  // Encoder: positions, two convolutions with their biases, final norm.
  out.count += 7;
  // Both convolution kernels are 3 wide, the first taking n_mels channels and the second s. With
  // 80 bands, a width of 384 and half precision, the first weighs 3 × 80 × 384 × 2 = 184320 bytes.
  out.bytes += f32(s * static_cast<std::uint64_t>(hp.n_audio_ctx)) +
               conv(3 * static_cast<std::uint64_t>(hp.n_mels) * s) + f32(s) + conv(3 * s * s) + f32(s) + 2 * f32(s);
  // One MLP and one attention block: 6 + 9.
  out.count += 15 * static_cast<std::uint64_t>(hp.n_audio_layer);
  out.bytes += (mlp + attention) * static_cast<std::uint64_t>(hp.n_audio_layer);
  // Decoder: positions, token embedding, final norm; each layer adds the cross attention.
  out.count += 4;
  out.bytes += f32(s * static_cast<std::uint64_t>(hp.n_text_ctx)) + w(s, static_cast<std::uint64_t>(hp.n_vocab)) +
               2 * f32(s);
  // One MLP, self attention and cross attention: 6 + 2 × 9.
  out.count += 24 * static_cast<std::uint64_t>(hp.n_text_layer);
  out.bytes += (mlp + 2 * attention) * static_cast<std::uint64_t>(hp.n_text_layer);
  return out;
}

// The file types ggml can map to a tensor type; any other value stops the library on an assertion.
bool known_ftype(std::int32_t ftype) {
  if (ftype < GGML_FTYPE_ALL_F32 || ftype > GGML_FTYPE_MOSTLY_Q1_0) return false;
  // These values lie inside the range but have no tensor type, so the range test alone would let
  // them through.
  return ftype != GGML_FTYPE_MOSTLY_Q4_1_SOME_F16 && ftype != 5 && ftype != 6;
}

// A tensor type the library can size: in its table and not one of the removed ones (whose
// block and byte sizes are zero).
bool known_type(std::int32_t type) {
  // Must come first: the two ggml calls below use the type as an index into a table.
  if (type < 0 || type >= GGML_TYPE_COUNT) return false;
  const auto t = static_cast<ggml_type>(type);
  return ggml_blck_size(t) > 0 && ggml_type_size(t) > 0;
}

// The order matters, since later tests build on earlier ones: the head counts are known to be
// positive before they divide, and the file type is known before ggml is asked to map it.
tl::expected<void, std::string> check_hyper_parameters(const HyperParameters& hp) {
  if (hp.n_vocab < kMinVocab || hp.n_vocab > kMaxVocab)
    return damaged(fmt::format("declara un vocabulario de {} entradas (Whisper usa de {} a {})", hp.n_vocab, kMinVocab,
                               kMaxVocab));
  if (hp.n_audio_ctx != kAudioCtx)
    return damaged(fmt::format("declara un contexto de audio de {} (Whisper usa {})", hp.n_audio_ctx, kAudioCtx));
  if (hp.n_text_ctx != kTextCtx)
    return damaged(fmt::format("declara un contexto de texto de {} (Whisper usa {})", hp.n_text_ctx, kTextCtx));
  if (hp.n_audio_state < 1 || hp.n_audio_state > kMaxState)
    return damaged(fmt::format("declara capas de anchura {} (se admite de 1 a {})", hp.n_audio_state, kMaxState));
  // expected_weights computes the decoder from the encoder's width, so its totals hold only when
  // the two agree.
  if (hp.n_text_state != hp.n_audio_state)
    return damaged(fmt::format("el codificador y el decodificador declaran anchuras distintas ({} y {})",
                               hp.n_audio_state, hp.n_text_state));
  for (const std::int32_t heads : {hp.n_audio_head, hp.n_text_head}) {
    if (heads < 1 || heads > kMaxHeads)
      return damaged(fmt::format("declara {} cabezas de atención (se admite de 1 a {})", heads, kMaxHeads));
    // Each head takes an equal slice of the width: 384 splits among 6 heads, while 7 would leave a
    // remainder of 6.
    if (hp.n_audio_state % heads != 0)
      return damaged(fmt::format("{} cabezas de atención no reparten una anchura de {}", heads, hp.n_audio_state));
  }
  for (const std::int32_t layers : {hp.n_audio_layer, hp.n_text_layer}) {
    if (layers < 1 || layers > kMaxLayers)
      return damaged(fmt::format("declara {} capas (se admite de 1 a {})", layers, kMaxLayers));
  }
  if (hp.n_mels != 80 && hp.n_mels != 128)
    return damaged(fmt::format("declara {} bandas mel (Whisper usa 80 o 128)", hp.n_mels));
  // The sign is tested before the remainder is used: -2000 % 1000 is 0, which would pass for plain
  // 32-bit floats.
  if (hp.ftype < 0 || !known_ftype(hp.ftype % kQuantVersionFactor))
    return damaged(fmt::format("declara un tipo de pesos desconocido ({})", hp.ftype));
  const ggml_type wtype = ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(hp.ftype % kQuantVersionFactor));
  // Makes the divisions in expected_weights exact. With blocks of 32, a width of 384 gives 12
  // blocks, while 400 would leave 16 values over.
  if (hp.n_audio_state % ggml_blck_size(wtype) != 0)
    return damaged(fmt::format("la anchura {} no cabe en bloques de {} pesos de su tipo", hp.n_audio_state,
                               ggml_blck_size(wtype)));
  return {};
}

}  // namespace

namespace {

// A cursor over the whole of a regular file.
tl::expected<Cursor, std::string> cursor_of(std::FILE* file) {
  struct stat st {};
  // Asks the open descriptor, not a path, so the size belongs to the very file being read.
  if (::fstat(::fileno(file), &st) != 0) return tl::unexpected(std::string(std::strerror(errno)));
  // For a pipe or a device st_size does not tell how many bytes will come, and every later bound
  // rests on it.
  if (!S_ISREG(st.st_mode)) return tl::unexpected(std::string("no es un archivo normal"));
  return Cursor(file, static_cast<std::uint64_t>(st.st_size));
}

// A file that ends, or cannot be read, inside `where`.
tl::unexpected<std::string> cut_in(const Cursor& in, std::string_view where) {
  // The read error goes first: a failing disk must not be reported as a damaged file.
  if (in.read_error()) return tl::unexpected(fmt::format("no se puede leer el archivo: {}", *in.read_error()));
  return damaged(fmt::format("termina dentro {}", where));
}

// The three fields that open the header of tensor `count`: its dimensions, the length of its name
// and its type, each checked before anything is read by them.
struct TensorHead {
  std::int32_t dims = 0;
  std::int32_t name_bytes = 0;
  std::int32_t type = 0;
};
// Reads the three words that both kinds of model share and leaves the cursor at the extents, which
// the caller reads before the name. A returned head has 1 to 4 dimensions, a name of 1 to 256
// bytes and a type with a nonzero block size, so callers may divide by that size. The count starts
// at 1 and serves only the messages.
tl::expected<TensorHead, std::string> tensor_head(Cursor& in, std::uint64_t count, const std::string& header) {
  TensorHead h;
  if (!in.i32(h.dims) || !in.i32(h.name_bytes) || !in.i32(h.type)) return cut_in(in, header);
  if (h.dims < 1 || h.dims > kMaxDims)
    return damaged(fmt::format("el tensor {} declara {} dimensiones (se admite de 1 a {})", count, h.dims, kMaxDims));
  if (h.name_bytes < 1 || h.name_bytes > kMaxNameBytes)
    return damaged(fmt::format("el nombre del tensor {} mide {} bytes (se admite de 1 a {})", count, h.name_bytes,
                               kMaxNameBytes));
  if (!known_type(h.type)) return damaged(fmt::format("el tensor {} es de un tipo desconocido ({})", count, h.type));
  return h;
}

}  // namespace

// Each stage supplies the bounds of the next: the hyper-parameters fix the size of the mel bank,
// cap the vocabulary and determine the tensor totals.
tl::expected<void, std::string> check_speech_model(std::FILE* file) {
  auto opened = cursor_of(file);
  if (!opened) return tl::unexpected(opened.error());
  // A reference, because a copy would move the same stream while keeping its own pos_ and
  // read_error_.
  Cursor& in = *opened;
  const auto cut = [&](std::string_view where) { return cut_in(in, where); };

  std::uint32_t magic = 0;
  // A file shorter than four bytes and one with another magic get the same answer; only a failed
  // read is told apart.
  if (!in.u32(magic) || magic != kMagic) {
    if (in.read_error()) return cut("de la firma");
    return tl::unexpected(std::string("el archivo no es un modelo de Whisper en formato ggml"));
  }

  HyperParameters hp;
  // This list sets the order in which the words are taken from the file, so it must follow the
  // layout.
  for (std::int32_t* field : {&hp.n_vocab, &hp.n_audio_ctx, &hp.n_audio_state, &hp.n_audio_head, &hp.n_audio_layer,
                              &hp.n_text_ctx, &hp.n_text_state, &hp.n_text_head, &hp.n_text_layer, &hp.n_mels,
                              &hp.ftype}) {
    if (!in.i32(*field)) return cut("de la cabecera");
  }
  if (auto ok = check_hyper_parameters(hp); !ok) return ok;
  const ggml_type wtype = ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(hp.ftype % kQuantVersionFactor));

  std::int32_t n_mel = 0;
  std::int32_t n_fft = 0;
  if (!in.i32(n_mel) || !in.i32(n_fft)) return cut("del banco de filtros mel");
  if (n_mel != hp.n_mels || n_fft != kFftBins)
    return damaged(fmt::format("el banco de filtros mel mide {} × {} (se esperaba {} × {})", n_mel, n_fft, hp.n_mels,
                               kFftBins));
  // Both factors were pinned just above, so the product stays small: 80 × 201 × 4 = 64320 bytes.
  if (!in.skip(static_cast<std::uint64_t>(n_mel) * static_cast<std::uint64_t>(n_fft) * 4))
    return cut("del banco de filtros mel");

  std::int32_t tokens = 0;
  if (!in.i32(tokens)) return cut("del vocabulario");
  // Fewer entries than n_vocab are accepted, even none.
  if (tokens < 0 || tokens > hp.n_vocab)
    return damaged(fmt::format("el vocabulario anuncia {} entradas (como mucho {})", tokens, hp.n_vocab));
  for (std::int32_t i = 0; i < tokens; ++i) {
    std::uint32_t length = 0;
    if (!in.u32(length)) return cut("del vocabulario");
    // The length may be any 32-bit value, zero included; what remains of the file is its only
    // limit.
    if (!in.skip(length)) {
      if (in.read_error()) return cut("del vocabulario");
      return damaged(fmt::format("la entrada {} del vocabulario ({} bytes) pasa del final del archivo", i, length));
    }
  }

  const Weights expected = expected_weights(hp, wtype);
  std::uint64_t count = 0;
  // Cannot overflow, since it sums only data that was found within the file. A total above the
  // expected one is accepted, a smaller one is not.
  std::uint64_t carried = 0;
  // The file states no tensor count: the list ends when the last data ends exactly at the end of
  // the file. Stray bytes after it are taken for another tensor header and refused as such.
  while (in.left() > 0) {
    ++count;
    if (count > expected.count)
      return damaged(fmt::format("trae más tensores de los {} que tiene el modelo", expected.count));
    const std::string header = fmt::format("de la cabecera del tensor {}", count);
    const auto head = tensor_head(in, count, header);
    if (!head) return tl::unexpected(head.error());
    const std::int32_t dims = head->dims, name_bytes = head->name_bytes, type = head->type;
    std::uint64_t elements = 1;
    for (std::int32_t d = 0; d < dims; ++d) {
      std::int32_t extent = 0;
      if (!in.i32(extent)) return cut(header);
      if (extent < 1) return damaged(fmt::format("el tensor {} tiene una dimensión de {}", count, extent));
      // Tested after every factor, so the running product never exceeds 2^31 - 1 before the next
      // multiplication and cannot wrap 64 bits. Extents 65536 × 65536 are refused at the second.
      elements *= static_cast<std::uint64_t>(extent);
      // The loader counts the elements in a signed 32-bit number.
      if (elements > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return damaged(fmt::format("el tensor {} tiene demasiados elementos", count));
    }
    if (!in.skip(static_cast<std::uint64_t>(name_bytes))) return cut(header);
    const auto t = static_cast<ggml_type>(type);
    const auto block = static_cast<std::uint64_t>(ggml_blck_size(t));
    // Without this the division below would drop the rest and the next header would be sought too
    // early: 80 values in blocks of 32 leave 16.
    if (elements % block != 0)
      return damaged(fmt::format("el tensor {} no cabe en bloques de {} valores de su tipo", count, block));
    // For 384 × 384 in Q8_0: 147456 / 32 × 34 = 156672 bytes, the same figure expected_weights
    // reaches by rows.
    const std::uint64_t bytes = elements / block * ggml_type_size(t);
    if (!in.skip(bytes)) {
      if (in.read_error()) return cut(fmt::format("de los datos del tensor {}", count));
      return damaged(fmt::format("los datos del tensor {} ({} bytes) pasan del final del archivo", count, bytes));
    }
    carried += bytes;
  }
  // The library allocates every weight before it reads the first: they must all be in the file.
  if (carried < expected.bytes)
    return damaged(fmt::format("faltan pesos: la cabecera anuncia {} bytes de tensores y el archivo trae {}",
                               expected.bytes, carried));
  return {};
}

namespace {

// Silero v5: 512-sample windows at 16 kHz with 64 samples of context, four convolutions, one
// LSTM of 128, one output.
constexpr std::int32_t kVadWindow = 512;
constexpr std::int32_t kVadContext = 64;
// Each row is input channels, output channels and kernel width. A row's output is the next row's
// input, and the last output, 128, feeds the LSTM.
constexpr std::int32_t kVadLayers[4][3] = {{129, 128, 3}, {128, 64, 3}, {64, 64, 3}, {64, 128, 3}};
constexpr std::int32_t kVadLstm = 128;
constexpr std::int32_t kVadFinalIn = 128;
constexpr std::int32_t kVadFinalOut = 1;

struct VadTensor {
  std::string name;
  std::array<std::int32_t, 4> extents;  // unused dimensions are 1
  ggml_type type;
  bool seen = false;
};

// Four layers with a weight and a bias each, plus seven more, make fifteen. The list is built anew
// for each check, so every "seen" mark starts out false.
std::vector<VadTensor> vad_tensors() {
  std::vector<VadTensor> out;
  for (int i = 0; i < 4; ++i) {
    const std::string p = "_model.encoder." + std::to_string(i) + ".reparam_conv.";
    const auto& l = kVadLayers[i];
    // The extents run kernel, input, output, unlike the table's order: layer 0 becomes 3 × 129 ×
    // 128.
    out.push_back({p + "weight", {l[2], l[0], l[1], 1}, GGML_TYPE_F16});
    out.push_back({p + "bias", {l[1], 1, 1, 1}, GGML_TYPE_F32});
  }
  // An LSTM computes four gate vectors at once, stored together: 4 × 128 = 512.
  const std::int32_t gates = 4 * kVadLstm;
  out.push_back({"_model.decoder.rnn.weight_ih", {kVadLstm, gates, 1, 1}, GGML_TYPE_F32});
  out.push_back({"_model.decoder.rnn.weight_hh", {kVadLstm, gates, 1, 1}, GGML_TYPE_F32});
  out.push_back({"_model.decoder.rnn.bias_ih", {gates, 1, 1, 1}, GGML_TYPE_F32});
  out.push_back({"_model.decoder.rnn.bias_hh", {gates, 1, 1, 1}, GGML_TYPE_F32});
  out.push_back({"_model.decoder.decoder.2.weight", {kVadFinalIn, 1, 1, 1}, GGML_TYPE_F16});
  out.push_back({"_model.decoder.decoder.2.bias", {kVadFinalOut, 1, 1, 1}, GGML_TYPE_F32});
  // 258 is twice the 129 inputs of the first convolution, and 129 = 256 / 2 + 1.
  out.push_back({"_model.stft.forward_basis_buffer", {256, 1, 258, 1}, GGML_TYPE_F16});
  return out;
}

}  // namespace

// Figures are compared for equality, not with ranges, and the tensors may come in any order
// because they are looked up by name.
tl::expected<void, std::string> check_vad_model(std::FILE* file, std::string_view not_a_model) {
  auto opened = cursor_of(file);
  if (!opened) return tl::unexpected(opened.error());
  Cursor& in = *opened;
  const auto cut = [&](std::string_view where) { return cut_in(in, where); };

  std::uint32_t magic = 0;
  std::int32_t type_len = 0;
  // The length is read only once the magic has matched. Any failure here, a file that is too short
  // included, yields the caller's text, except a read error.
  if (!in.u32(magic) || magic != kMagic || !in.i32(type_len) || type_len < 1 || type_len > 64) {
    if (in.read_error()) return cut("de la firma");
    return tl::unexpected(std::string(not_a_model));
  }
  if (!in.skip(static_cast<std::uint64_t>(type_len))) return cut("de la cabecera");
  // The version is read to move past it and is not compared.
  std::int32_t version[3] = {0, 0, 0};
  std::int32_t window = 0;
  std::int32_t context = 0;
  std::int32_t layers = 0;
  for (std::int32_t* field : {&version[0], &version[1], &version[2], &window, &context, &layers}) {
    if (!in.i32(*field)) return cut("de la cabecera");
  }
  if (window != kVadWindow || context != kVadContext)
    return damaged(fmt::format("declara ventanas de {} muestras con {} de contexto (Silero v5 usa {} y {})", window,
                               context, kVadWindow, kVadContext));
  if (layers != 4) return damaged(fmt::format("declara {} capas de convolución (Silero v5 tiene 4)", layers));
  for (int i = 0; i < 4; ++i) {
    std::int32_t figures[3] = {0, 0, 0};
    for (std::int32_t& f : figures) {
      if (!in.i32(f)) return cut("de la cabecera");
    }
    const auto& want = kVadLayers[i];
    if (figures[0] != want[0] || figures[1] != want[1] || figures[2] != want[2])
      return damaged(fmt::format("la capa {} declara {} × {} × {} (Silero v5: {} × {} × {})", i, figures[0], figures[1],
                                 figures[2], want[0], want[1], want[2]));
  }
  std::int32_t lstm_in = 0, lstm_hidden = 0, final_in = 0, final_out = 0;
  for (std::int32_t* field : {&lstm_in, &lstm_hidden, &final_in, &final_out}) {
    if (!in.i32(*field)) return cut("de la cabecera");
  }
  if (lstm_in != kVadLstm || lstm_hidden != kVadLstm || final_in != kVadFinalIn || final_out != kVadFinalOut)
    return damaged(fmt::format("declara una capa recurrente de {} y {} y una salida de {} a {} (Silero v5: {}, {}, {} "
                               "y {})",
                               lstm_in, lstm_hidden, final_in, final_out, kVadLstm, kVadLstm, kVadFinalIn,
                               kVadFinalOut));

  std::vector<VadTensor> tensors = vad_tensors();
  // Counts the entries marked "seen". As a repeated name is refused, reaching the list's size
  // means that every tensor is present.
  std::size_t found = 0;
  std::uint64_t count = 0;
  while (in.left() > 0) {
    ++count;
    // Once all are found, even one further byte is refused.
    if (found == tensors.size())
      return damaged(fmt::format("trae más datos tras los {} tensores del modelo", tensors.size()));
    const std::string header = fmt::format("de la cabecera del tensor {}", count);
    const auto head = tensor_head(in, count, header);
    if (!head) return tl::unexpected(head.error());
    const std::int32_t dims = head->dims, name_bytes = head->name_bytes, type = head->type;
    // Starting from ones lets a header omit trailing dimensions: a bias given as 128 and one given
    // as 128 × 1 both match the list.
    std::array<std::int32_t, 4> extents = {1, 1, 1, 1};
    for (std::int32_t d = 0; d < dims; ++d) {
      // No range test is needed: zero, negative or huge extents fail the comparison with the
      // listed shape before they are multiplied.
      if (!in.i32(extents[static_cast<std::size_t>(d)])) return cut(header);
    }
    std::string name;
    // The name follows the extents in the file, so the shape can be judged only after this read.
    if (!in.text(static_cast<std::uint64_t>(name_bytes), name)) return cut(header);
    auto it = std::find_if(tensors.begin(), tensors.end(), [&](const VadTensor& t) { return t.name == name; });
    if (it == tensors.end()) return damaged(fmt::format("el tensor {} no es de este modelo", count));
    if (it->seen) return damaged(fmt::format("el tensor {} repite uno anterior", count));
    if (extents != it->extents || static_cast<ggml_type>(type) != it->type)
      return damaged(fmt::format("el tensor {} no tiene la forma ni el tipo que espera el modelo", count));
    it->seen = true;
    ++found;
    // The extents now equal listed ones, so the product is small. Layer 0's weight holds 3 × 129 ×
    // 128 = 49536 values, 99072 bytes in half precision.
    std::uint64_t elements = 1;
    for (const std::int32_t e : extents) elements *= static_cast<std::uint64_t>(e);
    const auto t = static_cast<ggml_type>(type);
    // The listed types are F16 and F32, whose blocks hold one value, so the division loses
    // nothing.
    const std::uint64_t bytes = elements / static_cast<std::uint64_t>(ggml_blck_size(t)) * ggml_type_size(t);
    if (!in.skip(bytes)) {
      if (in.read_error()) return cut(fmt::format("de los datos del tensor {}", count));
      return damaged(fmt::format("los datos del tensor {} ({} bytes) pasan del final del archivo", count, bytes));
    }
  }
  // The library runs on whatever it did not read; every weight must be in the file.
  if (found < tensors.size())
    return damaged(fmt::format("faltan tensores: el modelo tiene {} y el archivo trae {}", tensors.size(), found));
  return {};
}

}  // namespace lumivale_asr
