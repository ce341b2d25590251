// The WAV reader over hand-made files: chunk walking, the layouts it accepts and mixes down, and
// every refusal with its text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/wav/wav.hpp"
#include "core/tests/temp_dir.hpp"

namespace wav_test {

namespace {

using analysis::wav::read_wav;
using analysis::wav::WavError;

// Builds a file byte by byte, with numbers in little-endian order as WAV needs. Each call returns
// the object so that calls can be chained. No size is worked out or checked, which lets the tests
// declare wrong ones.
struct Bytes {
  std::string b;
  Bytes& tag(const char* four) {
    // Takes exactly four bytes, so the text passed in must have at least that many.
    b.append(four, 4);
    return *this;
  }
  Bytes& u16(std::uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
    return *this;
  }
  Bytes& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  // The cast keeps the bit pattern: -32768 becomes 0x8000 and is written as 00 80.
  Bytes& i16(std::int16_t v) { return u16(static_cast<std::uint16_t>(v)); }
  Bytes& raw(const std::string& s) {
    b += s;
    return *this;
  }
  Bytes& f32(float f) {
    std::uint32_t u;
    // Copies the bits of the float without converting its value: 0.25 becomes 0x3E800000.
    std::memcpy(&u, &f, 4);
    return u32(u);
  }
};

// The RIFF size is left at 0 in these files, and the accepted ones still read, so the reader must
// not depend on it. The chain ends in a reference to a temporary, which is copied into the return
// value before the temporary goes away.
Bytes riff() { return Bytes{}.tag("RIFF").u32(0).tag("WAVE"); }
// Appends a 16-byte format chunk to `b` and returns the same object, so a data chunk can follow in
// the chain. Byte rate and block size are written as 0, so the frame size has to come from
// channels and bits: 2 channels of 16 bits make 4 bytes.
Bytes& fmt(Bytes& b, std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  return b.tag("fmt ").u32(16).u16(tag).u16(channels).u32(rate).u32(0).u16(0).u16(bits);
}
// Format chunk with the extensible tag, 0xFFFE, where the real format is in `sub`. `size` must be
// at least 16, or the unsigned subtraction for the filler would wrap.
Bytes& extensible(Bytes& b, std::uint16_t sub, std::uint16_t channels, std::uint16_t bits, std::uint32_t size = 40) {
  b.tag("fmt ").u32(size).u16(0xFFFE).u16(channels).u32(16000).u32(0).u16(0).u16(bits);
  // The 16 basic bytes plus 2 + 2 + 4 + 2 reach the end of the sub-format's first two bytes at 26.
  // The default of 40 then takes 14 zeros. A smaller chunk has no room for the sub-format and gets
  // filler alone.
  if (size >= 26) {
    b.u16(22).u16(bits).u32(0).u16(sub);  // cbSize, valid bits, channel mask, sub-format's first two bytes
    b.raw(std::string(size - 26, '\0'));
  } else {
    b.raw(std::string(size - 16, '\0'));
  }
  return b;
}

class WavReader : public ::testing::Test {
 protected:
  // Each call writes a new file, numbered by `n_`, so cases in one test do not overwrite each
  // other. Binary mode keeps the bytes as they are, and the stream closes before the path is
  // returned.
  std::filesystem::path write(const std::string& bytes) {
    auto p = dir_ / ("f" + std::to_string(n_++) + ".wav");
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  test_support::TempDir dir_{"wav-test"};
  int n_ = 0;
};

TEST_F(WavReader, MixesAndConvertsEveryAcceptedLayout) {
  struct Case {
    const char* name;
    Bytes file;
    std::vector<float> samples;
  };
  std::vector<Case> cases;
  {
    Bytes b = riff();
    // The first frame averages 16384 and -16384 to 0. The second has 32767 on both channels, so
    // its average is the same value over 32768.
    fmt(b, 1, 2, 16000, 16).tag("data").u32(8).i16(16384).i16(-16384).i16(32767).i16(32767);
    cases.push_back({"stereo s16 mixed down", b, {0.0f, 32767.0f / 32768.0f}});
  }
  {
    Bytes b = riff();
    // The length of 6 is needed because the text starts with a NUL. Low byte first, 00 00 80 is
    // -8388608, the lowest 24-bit value, and ff ff 7f is 8388607, the highest.
    fmt(b, 1, 1, 16000, 24).tag("data").u32(6).raw(std::string("\x00\x00\x80\xff\xff\x7f", 6));
    cases.push_back({"s24 sign-extended", b, {-1.0f, 8388607.0f / 8388608.0f}});
  }
  {
    Bytes b = riff();
    fmt(b, 1, 1, 16000, 32).tag("data").u32(4).u32(0x80000000u);
    cases.push_back({"s32", b, {-1.0f}});
  }
  {
    Bytes b = riff();
    // -2.0 is outside the usual range of -1 to 1 and must come back without clamping.
    extensible(b, 3, 1, 32).tag("data").u32(8).f32(0.25f).f32(-2.0f);
    cases.push_back({"extensible float kept as it is", b, {0.25f, -2.0f}});
  }
  {
    Bytes b = riff();
    // A chunk of odd size is followed by a pad byte that its size does not count. The reader has
    // to move on 6 bytes here, or it would look for the next tag one byte early.
    b.tag("LIST").u32(5).raw("abcde").raw(std::string(1, '\0'));
    fmt(b, 1, 1, 16000, 16).tag("data").u32(2).i16(-32768);
    cases.push_back({"odd LIST chunk and its pad byte skipped", b, {-1.0f}});
  }
  {
    Bytes b = riff();
    fmt(b, 1, 1, 16000, 16).tag("data").u32(0).i16(16384).i16(16384).i16(16384);
    cases.push_back({"data size 0 read to the end", b, {0.5f, 0.5f, 0.5f}});
  }
  {
    Bytes b = riff();
    fmt(b, 1, 1, 16000, 16).tag("data").u32(0xFFFFFFFFu).i16(16384);
    cases.push_back({"data size 0xFFFFFFFF read to the end", b, {0.5f}});
  }
  {
    Bytes b = riff();
    fmt(b, 1, 1, 16000, 16).tag("data").u32(100).i16(16384);
    cases.push_back({"data shorter than declared", b, {0.5f}});
  }
  {
    Bytes b = riff();
    // A frame is 4 bytes, so the 7 declared hold one frame and 3 bytes over.
    fmt(b, 1, 2, 16000, 16).tag("data").u32(7).i16(0).i16(0).raw("xyz");
    cases.push_back({"3-byte tail after the last frame ignored", b, {0.0f}});
  }
  {
    Bytes b = riff();
    // 8-bit samples are refused when there are any, as a row of the refusal test shows. With no
    // data the same format gives an empty result.
    fmt(b, 1, 1, 16000, 8).tag("data").u32(0);
    cases.push_back({"8-bit with empty data reads as empty", b, {}});
  }
  {
    Bytes b = riff();
    // The first chunk asks for 16-bit float at 8000 Hz. The expected rate of 16000 and the value
    // 0.5 both come from the second one.
    fmt(b, 3, 1, 8000, 16);
    fmt(b, 1, 1, 16000, 16).tag("data").u32(2).i16(16384);
    cases.push_back({"a later fmt replaces an earlier one", b, {0.5f}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = read_wav(write(c.file.b));
    ASSERT_TRUE(audio) << audio.error().text;
    EXPECT_EQ(audio->sample_rate, 16000u);
    // Compared exactly: the scales are powers of two, so the expected values have no rounding.
    EXPECT_EQ(audio->samples, c.samples);
  }
}

// The data are read and mixed down in blocks of about 1 MiB: frames that straddle a block's end,
// a declared size past the end of the file and a trailing partial frame all read as if whole.
TEST_F(WavReader, LongDataReadsTheSameAcrossBlocks) {
  // 4200006 bytes in all. 1 MiB is not a multiple of 6, so a block cut at that size would end
  // inside a frame.
  constexpr std::uint32_t kFrames = 700'001;  // 24-bit stereo, 6 bytes a frame: over four blocks
  auto s24 = [](std::int32_t v) {
    // Unsigned, so the shifts work on the plain bit pattern: -1 gives ff ff ff.
    const auto u = static_cast<std::uint32_t>(v);
    return std::string{static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                       static_cast<char>((u >> 16) & 0xFF)};
  };
  // Spreads values over the whole 24-bit range, different for each channel, so that a slip of a
  // few bytes would show. The product passes 32 bits for the last frames, but its wrap does not
  // change the result, as 16777216 divides 2^32.
  auto value = [](std::uint32_t f, int c) { return static_cast<std::int32_t>((f * 7919u + c * 104729u) % 16777216u) - 8388608; };
  std::string data;
  std::vector<float> expected;
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    data += s24(value(f, 0)) + s24(value(f, 1));
    const float a = static_cast<float>(value(f, 0)) * (1.0f / 8388608.0f);
    const float b = static_cast<float>(value(f, 1)) * (1.0f / 8388608.0f);
    // Each channel is a 24-bit integer over 2^23, and the sum of two still fits a float exactly.
    // The whole vector can therefore be compared for equality.
    expected.push_back((a + b) / 2.0f);
  }
  struct Case {
    const char* name;
    std::uint32_t declared;
    std::string tail;
  };
  // The last case adds 4 bytes to the data and to the declared size. They are less than a 6-byte
  // frame, so the sample count must not change.
  for (const Case& c : {Case{"exact size", static_cast<std::uint32_t>(data.size()), ""},
                        Case{"read to the end", 0u, ""}, Case{"declared past the end", 0x7FFFFFF0u, ""},
                        Case{"partial last frame", static_cast<std::uint32_t>(data.size() + 4), "abcd"}}) {
    SCOPED_TRACE(c.name);
    Bytes b = riff();
    fmt(b, 1, 2, 16000, 24).tag("data").u32(c.declared).raw(data).raw(c.tail);
    auto audio = read_wav(write(b.b));
    ASSERT_TRUE(audio) << audio.error().text;
    ASSERT_EQ(audio->samples.size(), expected.size());
    EXPECT_EQ(audio->samples, expected);
  }
}

// A header may claim any number of channels: the reader's buffer stays bounded by whole frames.
TEST_F(WavReader, ManyChannelsStayBounded) {
  Bytes b = riff();
  // 65535 is the most the 16-bit field can hold. At 4 bytes a channel a frame takes 262140 bytes,
  // and the two frames of zeros mix down to two samples.
  fmt(b, 1, 65535, 16000, 32).tag("data").u32(0).raw(std::string(65535 * 4 * 2, '\0'));
  auto audio = read_wav(write(b.b));
  ASSERT_TRUE(audio) << audio.error().text;
  EXPECT_EQ(audio->samples, (std::vector<float>{0.0f, 0.0f}));
}

TEST_F(WavReader, RefusesWithItsOwnTexts) {
  struct Case {
    const char* name;
    std::string bytes;
    WavError::Kind kind;
    std::string text;
  };
  std::vector<Case> cases;
  const auto unsupported = "formato WAV no admitido (solo PCM o float de 32 bits)";
  // The text is converted up to its first NUL, so the file holds 4 bytes, too few for the 12-byte
  // header.
  cases.push_back({"fewer than 12 bytes", "RIFF\0\0", WavError::Kind::Eof, "fin de archivo inesperado"});
  cases.push_back({"no signature", Bytes{}.tag("RIFX").u32(0).tag("WAVE").b, WavError::Kind::InvalidData,
                   "no es un archivo WAV"});
  cases.push_back({"ends after the header", riff().b, WavError::Kind::InvalidData, "WAV sin bloque de datos"});
  {
    Bytes b = riff();
    fmt(b, 1, 1, 16000, 16);
    cases.push_back({"ends right after fmt", b.b, WavError::Kind::InvalidData, "WAV sin bloque de datos"});
  }
  {
    Bytes b = riff();
    // The fields add up to 14 bytes, so the bits per sample, the last 2 of the basic 16, are
    // absent.
    b.tag("fmt ").u32(14).u16(1).u16(1).u32(16000).u32(0).u16(0);
    cases.push_back({"short fmt", b.b, WavError::Kind::InvalidData, "bloque fmt incompleto"});
  }
  // The format has to come before the data, since without it the bytes cannot be split into
  // samples.
  cases.push_back({"data before fmt", riff().tag("data").u32(2).i16(0).b, WavError::Kind::InvalidData,
                   "WAV sin bloque fmt"});
  {
    Bytes b = riff();
    fmt(b, 1, 0, 16000, 16).tag("data").u32(2).i16(0);
    cases.push_back({"no channels", b.b, WavError::Kind::InvalidData, "cabecera WAV no válida"});
  }
  {
    Bytes b = riff();
    fmt(b, 1, 1, 0, 16).tag("data").u32(2).i16(0);
    cases.push_back({"rate 0", b.b, WavError::Kind::InvalidData, "cabecera WAV no válida"});
  }
  {
    Bytes b = riff();
    // 4 bits has its own text, separate from the one for 8-bit PCM and 64-bit float, which are
    // whole bytes but not supported.
    fmt(b, 1, 1, 16000, 4).tag("data").u32(2).i16(0);
    cases.push_back({"4 bits", b.b, WavError::Kind::InvalidData, "profundidad de bits no válida"});
  }
  {
    Bytes b = riff();
    fmt(b, 1, 1, 16000, 8).tag("data").u32(2).i16(0);
    cases.push_back({"8-bit PCM", b.b, WavError::Kind::InvalidData, unsupported});
  }
  {
    Bytes b = riff();
    fmt(b, 3, 1, 16000, 64).tag("data").u32(8).u32(0).u32(0);
    cases.push_back({"64-bit float", b.b, WavError::Kind::InvalidData, unsupported});
  }
  {
    Bytes b = riff();
    // 24 bytes end before the sub-format, so the tag stays 0xFFFE and is refused. The same float
    // layout in a 40-byte chunk is accepted.
    extensible(b, 3, 1, 32, 24).tag("data").u32(4).f32(0.5f);
    cases.push_back({"24-byte extensible keeps its tag", b.b, WavError::Kind::InvalidData, unsupported});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = read_wav(write(c.bytes));
    ASSERT_FALSE(audio);
    EXPECT_EQ(audio.error().kind, c.kind);
    EXPECT_EQ(audio.error().text, c.text);
  }
}

TEST_F(WavReader, SystemErrorsComeAsTheyAre) {
  auto missing = read_wav(dir_ / "nope.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, WavError::Kind::Os);
  // The system's own message for a missing file, in English, unlike the reader's Spanish texts.
  EXPECT_EQ(missing.error().text, "No such file or directory");
  EXPECT_EQ(missing.error().to_app_error().code, contracts::ErrorCode::NotFound);

  // Linux lets a folder be opened for reading and fails at the read itself, so an error at that
  // later step has to be reported too.
  auto folder = read_wav(dir_.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, WavError::Kind::Os);
  EXPECT_EQ(folder.error().text, "Is a directory");
}

TEST(WavInvalid, KeepsItsOwnCopyAndConvertsAsAnIoError) {
  std::string text = "no es un archivo WAV";
  auto err = analysis::wav::invalid(text);
  // Emptying the source after the call shows that the error holds its own text and not a view of
  // the caller's string.
  text.clear();
  EXPECT_EQ(err.text, "no es un archivo WAV");
  EXPECT_EQ(err.kind, WavError::Kind::InvalidData);
  auto app = err.to_app_error();
  // Bad contents become an Io error with the text as detail, while a missing file becomes NotFound
  // in the test above.
  EXPECT_EQ(app.code, contracts::ErrorCode::Io);
  EXPECT_EQ(app.detail, "no es un archivo WAV");
}

}  // namespace

}  // namespace wav_test
