/*
 * Feeds hand-made JSON and packet lines to the parsers of ffprobe output, then runs the two calls
 * that start ffprobe on a real clip. In the JSON tests a fragment is wrapped by streams(), parsed
 * and turned into a MediaInfo, whose fields stay zero or false where the input gives nothing
 * usable. The packet-line test does the same for the text a duration is measured from. The last
 * test makes its clip with FFmpeg and also compares the arguments that reached ffprobe, so it
 * needs a working ffmpeg command.
 */
#include <clocale>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "media/session/probe.hpp"
#include "media/tests/media_fixture.hpp"

namespace probe_test {

using namespace media_test;
using media::session::media_info_from_probe;
using media::session::MediaInfo;

// The argument is a raw JSON array pasted in unescaped; text that does not parse throws here,
// before the code under test runs.
nlohmann::json streams(const char* json_streams) {
  return nlohmann::json::parse(std::string(R"({"format":{},"streams":)") + json_streams + "}");
}

TEST(MediaInfoFromProbe, FrameRates) {
  struct Case {
    const char* avg;
    const char* r;
    float fps;
  };
  // The average is taken when it is a positive rate, otherwise r is: "25/0" gives 30 and "abc/2"
  // gives 24. A rate without a slash is a whole number, an unreadable denominator is ignored
  // ("60/x" is 60), and the fallback is not checked for its sign, as -3 shows.
  const Case cases[] = {{"30000/1001", "0/0", 30000.0f / 1001.0f}, {"25", "0/0", 25}, {"25/0", "30/1", 30},
                        {"0/0", "30/1", 30},  {"0/0", "0/0", 0},   {"abc/2", "24/1", 24},
                        {"0/1", "60/x", 60},  {"-5/1", "-3/1", -3}};
  for (const auto& c : cases) {
    const auto doc = streams((std::string(R"([{"codec_type":"video","avg_frame_rate":")") + c.avg +
                              R"(","r_frame_rate":")" + c.r + R"("}])").c_str());
    EXPECT_FLOAT_EQ(media_info_from_probe(doc).fps, c.fps) << c.avg << " " << c.r;
  }
  // With r_frame_rate missing altogether, a usable average is enough.
  EXPECT_FLOAT_EQ(media_info_from_probe(streams(R"([{"codec_type":"video","avg_frame_rate":"30000/1001"}])")).fps, 29.97003f);
}

TEST(MediaInfoFromProbe, StreamChoice) {
  // The first video that is no attached picture wins, so h264 beats the earlier png; the first
  // audio wins, so aac beats opus.
  auto cover_then_video = media_info_from_probe(streams(
      R"([{"codec_type":"video","disposition":{"attached_pic":1},"width":300,"height":300,"codec_name":"png"},
          {"codec_type":"video","disposition":{"attached_pic":0},"width":1920,"height":1080,"codec_name":"h264","pix_fmt":"yuv420p"},
          {"codec_type":"audio","codec_name":"aac","sample_rate":"48000","channels":2},
          {"codec_type":"audio","codec_name":"opus","sample_rate":"16000","channels":1}])"));
  EXPECT_TRUE(cover_then_video.has_video);
  EXPECT_EQ(cover_then_video.video_codec, "h264");
  EXPECT_EQ(cover_then_video.pix_fmt, "yuv420p");
  EXPECT_EQ(cover_then_video.width, 1920u);
  EXPECT_EQ(cover_then_video.height, 1080u);
  EXPECT_EQ(cover_then_video.audio_codec, "aac");
  EXPECT_EQ(cover_then_video.sample_rate, 48000u);
  EXPECT_EQ(cover_then_video.channels, 2u);

  auto cover_only = media_info_from_probe(streams(
      R"([{"codec_type":"video","disposition":{"attached_pic":1},"width":300,"height":300},{"codec_type":"audio"}])"));
  // A cover alone must leave the video fields untouched, size included, while an audio stream
  // without details still counts as audio.
  EXPECT_FALSE(cover_only.has_video);
  EXPECT_EQ(cover_only.width, 0u);
  EXPECT_TRUE(cover_only.has_audio);

  // A float 1.0 is no cover mark; a width given as text reads 0.
  auto float_mark = media_info_from_probe(streams(
      R"([{"codec_type":"video","disposition":{"attached_pic":1.0},"width":"1920","height":-2},{"codec_type":"subtitle"},{"codec_name":"x"},{"codec_type":"data"}])"));
  EXPECT_TRUE(float_mark.has_video);
  EXPECT_EQ(float_mark.width, 0u);
  EXPECT_EQ(float_mark.height, 0u);
  EXPECT_FALSE(float_mark.has_audio);

  // Wrong shapes at the root or under "streams" give an empty result instead of an exception.
  for (const char* doc : {R"({"format":{}})", R"({"streams":{}})", R"({"streams":"x"})", "[]", "null"}) {
    const auto info = media_info_from_probe(nlohmann::json::parse(doc));
    EXPECT_FALSE(info.has_video || info.has_audio) << doc;
    EXPECT_EQ(info.fps, 0.0f);
  }
}

TEST(MediaInfoFromProbe, SampleRates) {
  // The values are JSON fragments, so the inner quotes matter: the text "48000" is read, the bare
  // number 48000 gives 0. One leading plus sign is accepted, and 4294967295, the largest 32-bit
  // value, is the upper limit.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {R"("48000")", 48000}, {R"("+48000")", 48000}, {R"("-48000")", 0}, {R"("48k")", 0},
      {R"("")", 0},          {R"("+")", 0},          {"48000", 0},       {R"("4294967295")", 4294967295u},
      {R"("4294967296")", 0}};
  for (const auto& [value, want] : cases) {
    const auto doc = streams((std::string(R"([{"codec_type":"audio","sample_rate":)") + value + "}]").c_str());
    EXPECT_EQ(media_info_from_probe(doc).sample_rate, want) << value;
  }
}

TEST(PacketLines, Durations) {
  using media::session::duration_from_packet_lines;
  // The result is the latest packet end minus the earliest start. An N/A duration counts as 0, so
  // the third packet ends where it starts, at 0.066667, just past the second one's 0.066666.
  EXPECT_DOUBLE_EQ(*duration_from_packet_lines("0.000000,0.033333\n0.033333,0.033333\n0.066667,N/A\n"), 0.066667);
  // Measured from the first packet, not from zero: 5.5 - 5.0.
  EXPECT_DOUBLE_EQ(*duration_from_packet_lines("5.0,0.5"), 0.5);
  EXPECT_DOUBLE_EQ(*duration_from_packet_lines("-0.023220,0.023220,\n\n0.000000,0.023220,\r\n"), 0.04644);
  // A line without a timestamp is skipped even if it has a duration; with no line left there is no
  // value.
  EXPECT_FALSE(duration_from_packet_lines("N/A,N/A\nN/A,0.1\n"));
  EXPECT_FALSE(duration_from_packet_lines(""));
  // Doubles of this size are about 2.4e-7 apart, so the difference needs a tolerance.
  EXPECT_NEAR(*duration_from_packet_lines("1700000022.012000,0.020000\n1700000022.032000,0.020000\n"), 0.04, 1e-6);
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because the next setlocale call may overwrite the text behind the pointer.
  const std::string saved = old ? old : "C";
  // Spanish writes a decimal comma, which would end a locale-aware number at the point. Where the
  // locale is not installed the check is skipped.
  if (std::setlocale(LC_ALL, "es_ES.UTF-8")) {
    EXPECT_DOUBLE_EQ(*duration_from_packet_lines("1700000022.012000,0.5\n"), 0.5);
    std::setlocale(LC_ALL, saved.c_str());
  }
}

TEST(Probe, RealFiles) {
  FakeTools::get();
  test_support::TempDir dir{"media-probe"};
  const fs::path av = dir.path() / "av.mkv";
  // One second of 64 x 36 video at 30 fps with a 48 kHz tone; the checks below repeat these
  // numbers.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i color=c=red:s=64x36:r=30:d=1 -f lavfi -i "
                         "sine=f=440:sample_rate=48000:d=1 -c:v libx264 -c:a pcm_s16le '" + av.string() + "'").c_str()), 0);
  ToolLog log;
  auto info = media::session::probe(av);
  ASSERT_TRUE(info) << info.error().log_text();
  EXPECT_TRUE(info->has_video && info->has_audio);
  EXPECT_EQ(info->width, 64u);
  EXPECT_EQ(info->height, 36u);
  EXPECT_FLOAT_EQ(info->fps, 30);
  EXPECT_EQ(info->sample_rate, 48000u);
  auto d = media::session::content_duration_s(av);
  ASSERT_TRUE(d) << d.error().log_text();
  // The tolerance is wider than one frame of 1/30 s.
  EXPECT_NEAR(*d, 1.0, 0.05);
  const auto calls = log.calls_of("ffprobe");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-v", "error", "-print_format", "json", "-show_format",
                                                     "-show_streams", av.string()}));
  // These options print one "pts,duration" line per packet, the form duration_from_packet_lines
  // reads; stream 0 alone is measured.
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-v", "error", "-protocol_whitelist", "file,pipe",
                                                     "-select_streams", "0", "-show_entries",
                                                     "packet=pts_time,duration_time", "-of", "csv=p=0", av.string()}));
  write_file(dir.path() / "junk.mkv", "not media at all");
  auto bad = media::session::probe(dir.path() / "junk.mkv");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "ffprobe ha terminado con error.");
}

}  // namespace probe_test
