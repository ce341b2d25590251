/*
 * Builds tiny ggml model files from constants: a speech model in the whisper layout and a
 * voice-activity model. Writer appends raw values and never seeks, so the order of the calls is
 * the layout of the file. The speech functions hand a Writer to write_speech_file, while
 * write_vad_model makes its own calls. A Writer closes its file when its function returns, which
 * write_speech_model counts on when it measures the first file and then writes a longer one.
 */
#include "analysis/tests/model_generator.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace asr_test {
namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;
constexpr int S = 8;  // width of every layer
constexpr int kVocab = 51865;
constexpr int kAudioCtx = 1500;
constexpr int kTextCtx = 448;
constexpr int kMels = 80;

// A normal (or zero) float as IEEE half precision; the generator only uses small whole values.
std::uint16_t to_half(float v) {
  if (v == 0.0f) return 0;
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const int exp = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
  // Drops the low 13 mantissa bits without rounding, which is exact for the values used here. For
  // 10.0 the exponent is 130 - 127 + 15 = 18 and the mantissa 0x100, giving 0x4900.
  const std::uint32_t mant = (bits >> 13) & 0x3FFu;
  if (exp <= 0 || exp >= 31) throw std::logic_error("value outside the half range of the generator");
  return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(exp) << 10) | mant);
}

class Writer {
 public:
  explicit Writer(const std::filesystem::path& p, bool all_f32 = false)
      : out_(p, std::ios::binary | std::ios::trunc), all_f32_(all_f32) {
    if (!out_) throw std::runtime_error("cannot write " + p.string());
  }
  void u32(std::uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void i32(std::int32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void f32(float v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void bytes(const std::string& s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }
  void zeros(std::size_t n) {
    static const std::vector<char> block(1 << 16, 0);
    while (n > 0) {
      const std::size_t k = std::min(n, block.size());
      out_.write(block.data(), static_cast<std::streamsize>(k));
      n -= k;
    }
  }

  // One tensor: header, name, then the values (zero except `set`, by flat index).
  void tensor(const std::string& name, const std::vector<int>& ne, bool f16, const std::map<std::size_t, float>& set = {}) {
    std::size_t n = 1;
    for (int d : ne) n *= static_cast<std::size_t>(d);
    i32(static_cast<std::int32_t>(ne.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(f16 ? 1 : 0);
    for (int d : ne) i32(d);
    bytes(name);
    const std::size_t width = f16 ? 2 : 4;
    std::size_t at = 0;
    // The map yields its indexes in ascending order, as a forward-only stream needs: each step
    // fills the gap since the last value. With half-precision values at 0 and 9 the gap is 8 x 2 =
    // 16 zero bytes. Every index must be below n, or the unsigned difference after the loop wraps.
    for (const auto& [index, value] : set) {
      zeros((index - at) * width);
      if (f16) {
        const std::uint16_t h = to_half(value);
        out_.write(reinterpret_cast<const char*>(&h), 2);
      } else {
        f32(value);
      }
      at = index + 1;
    }
    zeros((n - at) * width);
  }

  // Matrices and kernels (".weight" of two or more dimensions) are half precision, as the
  // converter writes them; biases, norms and positional embeddings are 32-bit floats.
  void weight(const std::string& name, const std::vector<int>& ne, const std::map<std::size_t, float>& set = {}) {
    // The convolution biases and positional embeddings have two dimensions too, but their names do
    // not end in .weight, so they stay 32-bit.
    tensor(name, ne, !all_f32_ && ne.size() >= 2 && name.ends_with(".weight"), set);
  }
  bool all_f32() const { return all_f32_; }

 private:
  std::ofstream out_;
  bool all_f32_;
};

std::map<std::size_t, float> all(int n, float v) {
  std::map<std::size_t, float> m;
  for (int i = 0; i < n; ++i) m[static_cast<std::size_t>(i)] = v;
  return m;
}

void attention(Writer& w, const std::string& p, const std::string& kind) {
  w.weight(p + kind + "_ln.weight", {S});
  w.weight(p + kind + "_ln.bias", {S});
  w.weight(p + kind + ".query.weight", {S, S});
  w.weight(p + kind + ".query.bias", {S});
  w.weight(p + kind + ".key.weight", {S, S});
  w.weight(p + kind + ".value.weight", {S, S});
  w.weight(p + kind + ".value.bias", {S});
  w.weight(p + kind + ".out.weight", {S, S});
  w.weight(p + kind + ".out.bias", {S});
}

void write_speech_file(Writer& w, SpeechModel kind, const std::string& token0) {
  const bool hola = kind == SpeechModel::HolaMundo;
  w.u32(kMagic);
  // The 4 is the number of encoder layers and must match the loop over encoder.blocks below; the 1
  // before kMels is the single decoder block. The last value is the file type, which has to agree
  // with the widths that weight() picks.
  for (int v : {kVocab, kAudioCtx, S, 1, 4, kTextCtx, S, 1, 1, kMels, w.all_f32() ? 0 : 1}) w.i32(v);
  w.i32(kMels);
  w.i32(201);
  w.zeros(static_cast<std::size_t>(kMels) * 201 * 4);
  // The vocabulary must hold the single space: blank suppression looks it up.
  const std::vector<std::string> vocab = {token0, " hola", " mundo", ",", " "};
  // A token's id is its position: " hola" is 1, " mundo" 2 and "," 3. The chain below uses these
  // ids, so the list cannot be reordered alone.
  w.i32(static_cast<std::int32_t>(vocab.size()));
  for (const auto& t : vocab) {
    w.u32(static_cast<std::uint32_t>(t.size()));
    w.bytes(t);
  }

  w.weight("encoder.positional_embedding", {S, kAudioCtx});
  w.weight("encoder.conv1.weight", {3, kMels, S});
  w.weight("encoder.conv1.bias", {1, S});
  w.weight("encoder.conv2.weight", {3, S, S});
  w.weight("encoder.conv2.bias", {1, S});
  w.weight("encoder.ln_post.weight", {S});
  w.weight("encoder.ln_post.bias", {S});
  auto mlp = [&](const std::string& p, const std::map<std::size_t, float>& ln, const std::map<std::size_t, float>& w0,
                 const std::map<std::size_t, float>& w2, const std::map<std::size_t, float>& b2) {
    w.weight(p + "mlp_ln.weight", {S}, ln);
    w.weight(p + "mlp_ln.bias", {S});
    w.weight(p + "mlp.0.weight", {S, 4 * S}, w0);
    w.weight(p + "mlp.0.bias", {4 * S});
    w.weight(p + "mlp.2.weight", {4 * S, S}, w2);
    w.weight(p + "mlp.2.bias", {S}, b2);
  };
  for (int i = 0; i < 4; ++i) {
    const std::string p = "encoder.blocks." + std::to_string(i) + ".";
    mlp(p, {}, {}, {}, {});
    attention(w, p, "attn");
  }

  w.weight("decoder.positional_embedding", {S, kTextCtx});
  // Token embedding (tied to the output): a chain of tokens, each step's MLP output pointing at
  // the next one: transcribe -> <|0.00|> -> " hola" -> "," -> " mundo" -> <|1.00|> -> end.
  std::map<std::size_t, float> embedding;
  std::map<std::size_t, float> ln_bias;
  std::map<std::size_t, float> mlp_ln;
  std::map<std::size_t, float> w0;
  std::map<std::size_t, float> w2;
  std::map<std::size_t, float> b2;
  std::map<std::size_t, float> ln;
  if (hola) {
    const int chain[] = {50359, 50364, 1, 3, 2, 50414, 50257};
    // Values are stored token by token, S for each, so column k of token t sits at t * S + k. "
    // hola" is token 1 with k = 2 and gets index 10.
    for (int k = 0; k < 7; ++k) embedding[static_cast<std::size_t>(chain[k]) * S + k] = 1.0f;
    embedding[50262u * S + 7] = 1.0f;  // "es", favoured by the bias below in language detection
    mlp_ln = all(S, 1.0f);
    ln = all(S, 1.0f);
    // mlp.0 copies column i to hidden unit i, and mlp.2 sends that unit to column i + 1, the next
    // token of the chain. For " hola" (i = 2) these are w0[18] and w2[98], leading to column 3,
    // the comma. Column 6, the end token, has no successor.
    for (int i = 0; i <= 5; ++i) {
      w0[static_cast<std::size_t>(i) * S + i] = 1.0f;
      w2[static_cast<std::size_t>(i + 1) * 4 * S + i] = 10.0f;
    }
    // For a token whose embedding row is all zero, only this bias is left of the MLP output, so
    // "es" wins; within the chain the factor 10 outweighs 0.5.
    b2[7] = 0.5f;
  } else {
    embedding[50257u * S + 0] = 20.0f;  // end of text, always
    // With the weight of decoder.ln left at zero, the final state is this bias whatever the input,
    // so the end token scores 20 and the others 0.
    ln_bias[0] = 1.0f;
  }
  w.weight("decoder.token_embedding.weight", {S, kVocab}, embedding);
  w.weight("decoder.ln.weight", {S}, ln);
  w.weight("decoder.ln.bias", {S}, ln_bias);
  const std::string p = "decoder.blocks.0.";
  mlp(p, mlp_ln, w0, w2, b2);
  attention(w, p, "attn");
  attention(w, p, "cross_attn");
}

}  // namespace

void write_speech_model(const std::filesystem::path& path, SpeechModel kind, std::uint64_t total_size) {
  write_speech_model_with(path, kind, "!");
  if (total_size == 0) return;
  const auto size = std::filesystem::file_size(path);
  // Padding can only add bytes, so a target at or below the natural size keeps the first file. The
  // length prefix stays 4 bytes wide, so a file 500 bytes short gets a token of 501 characters.
  if (total_size <= size) return;
  // Token 0 is never decoded: lengthening it is the one change of layout that loads the same.
  write_speech_model_with(path, kind, "!" + std::string(static_cast<std::size_t>(total_size - size), '!'));
}

void write_speech_model_with(const std::filesystem::path& path, SpeechModel kind, const std::string& token0) {
  Writer w(path);
  write_speech_file(w, kind, token0);
}

void write_speech_model_f32(const std::filesystem::path& path, SpeechModel kind) {
  Writer w(path, true);
  write_speech_file(w, kind, "!");
}

void write_vad_model(const std::filesystem::path& path, float final_bias) {
  Writer w(path);
  w.u32(kMagic);
  w.i32(2);
  w.bytes("si");
  for (int v : {5, 1, 2}) w.i32(v);  // version
  w.i32(512);                        // window
  w.i32(64);                         // context
  w.i32(4);                          // encoder layers
  // Each row is input channels, output channels and kernel width. The tensors below put the kernel
  // first, so layer 0 has a weight of {3, 129, 128} and 128 biases.
  const int layers[4][3] = {{129, 128, 3}, {128, 64, 3}, {64, 64, 3}, {64, 128, 3}};
  for (const auto& l : layers)
    for (int v : l) w.i32(v);
  for (int v : {128, 128, 128, 1}) w.i32(v);
  for (int i = 0; i < 4; ++i) {
    const std::string p = "_model.encoder." + std::to_string(i) + ".reparam_conv.";
    w.tensor(p + "weight", {layers[i][2], layers[i][0], layers[i][1]}, true);
    w.tensor(p + "bias", {layers[i][1]}, false);
  }
  w.tensor("_model.decoder.rnn.weight_ih", {128, 512}, false);
  w.tensor("_model.decoder.rnn.weight_hh", {128, 512}, false);
  w.tensor("_model.decoder.rnn.bias_ih", {512}, false);
  w.tensor("_model.decoder.rnn.bias_hh", {512}, false);
  w.tensor("_model.decoder.decoder.2.weight", {128, 1}, true);
  // With every weight zero, the output depends on this value alone.
  w.tensor("_model.decoder.decoder.2.bias", {1}, false, {{0, final_bias}});
  w.tensor("_model.stft.forward_basis_buffer", {256, 1, 258}, true);
}

}  // namespace asr_test
