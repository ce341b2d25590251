// Exporting on the running development host into a folder the user keeps other files in: the
// user's notes and photo of the same name stay as they were, and an export killed with the host
// leaves nothing behind once the host starts again.
#include <signal.h>

#include <fstream>
#include <iterator>

#include "desktop/tests/devhost_fixture.hpp"

namespace devhost_export_test {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::int64_t kS = 1'000'000'000;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class DevHostExport : public devhost_test::DevHost {
 protected:
  // A synthetic session of `seconds` and its edit titled `title`; the edit's id.
  std::string edit(std::uint32_t seconds, const std::string& title) {
    json session = data("media.dev_fixture_session", {{"seconds", seconds}});
    json created = data("media.edl_create", {{"session_id", session["id"]},
                                             {"range", {{"start_ns", 0}, {"end_ns", seconds * kS}}},
                                             {"aspect", "HORIZONTAL16X9"},
                                             {"title", title}});
    return created["edl"]["id"];
  }
  // The user's own folder, authorised for exports.
  fs::path user_folder() {
    const fs::path folder = dir_ / "Escritorio";
    fs::create_directories(folder);
    data("paths.authorize_dir", {{"dir", folder.string()}});
    return folder;
  }
  static json request(const std::string& edl_id, const fs::path& folder, std::uint32_t width, std::uint32_t height,
                      bool companions) {
    return {{"edl_id", edl_id},
            {"final_export", false},
            {"output_dir", folder.string()},
            {"settings",
             {{"aspect", "HORIZONTAL16X9"}, {"width", width}, {"height", height}, {"fps", 30}, {"crf", 23},
              {"audio_kbps", 128}, {"audio_sample_rate", 48000}, {"burn_subtitles", true}, {"write_srt", companions},
              {"write_vtt", companions}, {"write_cover", companions}, {"write_companion_text", companions}}}};
  }
};

TEST_F(DevHostExport, TheUsersFilesOfTheSameNameStayAsTheyWere) {
  const std::string edl_id = edit(2, "Consulta");
  const fs::path folder = user_folder();
  const std::string stem = "Consulta [16x9]-BORRADOR";
  std::ofstream(folder / (stem + ".txt"), std::ios::binary) << "Mis notas de la consulta";
  std::ofstream(folder / (stem + ".jpg"), std::ios::binary) << std::string("\xFF\xD8\xFF foto", 8);

  json job = data("media.export", request(edl_id, folder, 320, 180, true));
  json done = finished_job(job["id"]);
  ASSERT_EQ(done["state"], "SUCCEEDED") << done.dump();
  EXPECT_EQ(slurp(folder / (stem + ".txt")), "Mis notas de la consulta");
  EXPECT_EQ(slurp(folder / (stem + ".jpg")), std::string("\xFF\xD8\xFF foto", 8));
  const std::string second = stem + " (2)";
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{second + ".jpg", second + ".manifiesto.json", second + ".mp4",
                                                        second + ".srt", second + ".txt", second + ".vtt",
                                                        stem + ".jpg", stem + ".txt"}));
  EXPECT_EQ(done["result"]["file"], (folder / (second + ".mp4")).string());

  // Settings outside their ranges never reach the render.
  json wrong = request(edl_id, folder, 320, 180, false);
  wrong["settings"]["fps"] = 1000;
  EXPECT_EQ(rpc("media.export", wrong)["error"]["message"], "La cadencia de fotogramas debe estar entre 1 y 120 fps.");
}

TEST_F(DevHostExport, AnExportKilledWithTheHostIsClearedAtTheNextStart) {
  const std::string edl_id = edit(20, "Larga");
  const fs::path folder = user_folder();
  std::ofstream(folder / "notas.txt", std::ios::binary) << "Mis notas";
  data("media.export", request(edl_id, folder, 1280, 720, false));
  // The render is under way once its private work folder holds the burned texts.
  fs::path work;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (work.empty() && std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), e; !ec && it != e; it.increment(ec))
      if (it->path().filename().string().rfind(".trabajo-render-", 0) == 0 && fs::exists(it->path() / "grafo.txt"))
        work = it->path();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(work.empty()) << "the render never started";
  EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all);
  stop_host(SIGKILL);
  // What the killed export left: its hidden partial file and its work folder.
  const auto left = names_in(folder);
  EXPECT_GE(left.size(), 3u);
  launch();
  data("app.bootstrap");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"notas.txt"}));
  EXPECT_EQ(slurp(folder / "notas.txt"), "Mis notas");
}

}  // namespace

}  // namespace devhost_export_test
