/*
 * Tests two decisions about a session folder on disk: whether it holds recorded media, and whether
 * it may be deleted. Each test lays out a session in a temporary folder, adds or spoils track
 * folders and files, then checks the answer of find_media or what remove_empty_session_dir left
 * behind. Both lean towards caution: a folder that cannot be listed gives Unknown instead of
 * Absent, and it also stops the removal. The literal names camara, microfono and clics must match
 * the folders of the tracks that the fixture makes.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/actor/cleanup.hpp"
#include "capture/recovery/recovery.hpp"
#include "capture_fixture.hpp"

namespace capture_test::media_test {
namespace {

using capture::recovery::find_media;
using capture::recovery::MediaPresence;

// The files of a row are added on top of track folders that exist in every row, so an empty list
// means empty folders, not missing ones.
struct MediaCase {
  const char* name;
  // Files (relative to the session folder) with their sizes; a size below 0 makes a folder.
  std::vector<std::pair<std::string, int>> files;
  MediaPresence expected;
};

TEST(HasMedia, WhatCountsAsRecordedMedia) {
  const std::vector<MediaCase> cases = {
      {"empty track folders", {}, MediaPresence::Absent},
      {"segment lists only", {{"camara/lista_r01.csv", 40}, {"microfono/lista_r01.csv", 40}}, MediaPresence::Absent},
      {"empty segment", {{"camara/r01_000000.mkv", 0}}, MediaPresence::Absent},
      {"media outside track folders", {{"otra/r01_000000.mkv", 10}, {"sync.json", 10}}, MediaPresence::Absent},
      {"sub-folder inside a track folder", {{"camara/sub", -1}}, MediaPresence::Absent},
      {"non-empty segment", {{"camara/r01_000000.mkv", 10}}, MediaPresence::Present},
      {"audio in the second track", {{"microfono/r01_000003.mka", 10}}, MediaPresence::Present},
      {"any other non-empty file", {{"microfono/x.bin", 1}}, MediaPresence::Present},
  };
  for (const auto& c : cases) {
    // A new temporary folder per row keeps a file of one row from counting in the next.
    test_support::TempDir tmp("lumivale-capture-media");
    const fs::path& dir = tmp.path();
    auto s = make_session(dir, RecordingState::Recording);
    // Without these folders every row would answer Unknown or Present, as a missing track folder
    // is not the same as an empty one.
    for (const auto& t : s.tracks) fs::create_directories(dir / t.dir);
    for (const auto& [path, size] : c.files) {
      if (size < 0) {
        fs::create_directories(dir / path);
      } else {
        // Size 0 gives an empty file, which must not count, while the single byte of x.bin already
        // does. Nothing here creates "otra", so write_file has to make missing parent folders.
        write_file(dir / path, std::string(static_cast<std::size_t>(size), 'x'));
      }
    }
    EXPECT_EQ(find_media(s, dir), c.expected) << c.name;
    EXPECT_EQ(capture::recovery::has_media(s, dir), c.expected == MediaPresence::Present) << c.name;
  }
}

TEST(HasMedia, ClickLogCountsAndLinksAreNotFollowed) {
  test_support::TempDir tmp("lumivale-capture-clics");
  const fs::path& dir = tmp.path();
  auto s = make_session(dir, RecordingState::Recording);
  // Added before the loop below, so that the folder of the clicks track is created with the
  // others.
  s.tracks.push_back(make_track(s.id, TrackKind::Clicks));
  for (const auto& t : s.tracks) fs::create_directories(dir / t.dir);
  write_file(dir / "fuera.mkv", std::string(100, 'x'));
  // The target holds 100 bytes, so following the link would give Present. The target itself lies
  // outside the track folders and does not count either.
  fs::create_symlink(dir / "fuera.mkv", dir / "camara" / "r01_000000.mkv");
  EXPECT_EQ(find_media(s, dir), MediaPresence::Absent);
  write_file(dir / "clics" / "clics.jsonl", "{}\n");
  EXPECT_EQ(find_media(s, dir), MediaPresence::Present);
}

TEST(HasMedia, WhatCannotBeReadIsUnknown) {
  test_support::TempDir tmp("lumivale-capture-unknown");
  const fs::path& dir = tmp.path();
  auto s = make_session(dir / "sesion", RecordingState::Recording);
  EXPECT_EQ(find_media(s, dir / "sesion"), MediaPresence::Unknown) << "missing session folder";

  for (const auto& t : s.tracks) fs::create_directories(dir / "sesion" / t.dir);
  // fs::remove deletes a folder only when it is empty, which holds here because no file has been
  // written yet.
  fs::remove(dir / "sesion" / "microfono");
  EXPECT_EQ(find_media(s, dir / "sesion"), MediaPresence::Unknown) << "missing track folder";
  fs::create_directories(dir / "sesion" / "microfono");

  // A track "folder" that is a file cannot be listed, whoever runs the test.
  fs::remove(dir / "sesion" / "microfono");
  write_file(dir / "sesion" / "microfono", "x");
  EXPECT_EQ(find_media(s, dir / "sesion"), MediaPresence::Unknown) << "track folder is a file";
  fs::remove(dir / "sesion" / "microfono");
  fs::create_directories(dir / "sesion" / "microfono");

  // The first two leave the session folder, "/tmp" replaces it when the paths are joined, and "."
  // and "" name the session folder itself. The camera folder is empty and readable, so Unknown can
  // only come from the changed track.
  for (const char* bad : {"..", "../otra", "/tmp", ".", ""}) {
    auto odd = s;
    odd.tracks[1].dir = bad;
    EXPECT_EQ(find_media(odd, dir / "sesion"), MediaPresence::Unknown) << bad;
  }
  // Media seen elsewhere settles it even when another folder is unreadable.
  auto odd = s;
  odd.tracks[1].dir = "..";
  // The segment is added through the unchanged s and lands in the camera folder, which both s and
  // odd can read.
  add_segment(s, dir / "sesion");
  EXPECT_EQ(find_media(odd, dir / "sesion"), MediaPresence::Present);
  // Taken away again, since a segment left here could settle the next check as Present.
  fs::remove(dir / "sesion" / "camara" / "r01_000000.mkv");

  // A user such as root is not held back by permission bits, so this part runs only where they
  // take effect.
  if (permissions_apply()) {
    fs::permissions(dir / "sesion" / "camara", fs::perms::none);
    EXPECT_EQ(find_media(s, dir / "sesion"), MediaPresence::Unknown) << "unreadable track folder";
    EXPECT_FALSE(capture::recovery::has_media(s, dir / "sesion"));
    fs::permissions(dir / "sesion" / "camara", fs::perms::owner_all);
  }
}

// The removal is stricter than find_media: a webm in a folder of no track keeps the session
// folder, although find_media ignores media outside the track folders.
TEST(RemoveEmptySessionDir, KeepsAnythingThatMayHoldMedia) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // relative paths of small files
    bool removed;
  };
  const std::vector<Case> cases = {
      {"only bookkeeping", {"journal.jsonl", "sync.json", "captura.pid", ".tmp/progreso_r01.txt"}, true},
      {"video segment", {"camara/r01_000000.mkv"}, false},
      {"audio segment", {"microfono/r01_000000.mka"}, false},
      {"click log", {"clics/clics.jsonl"}, false},
      {"webm in another folder", {"otra/x.webm"}, false},
      {"segment list only", {"camara/lista_r01.csv"}, true},
  };
  for (const auto& c : cases) {
    test_support::TempDir tmp("lumivale-capture-remove");
    const fs::path& dir = tmp.path();
    auto s = make_session(dir / "sesion", RecordingState::Preflight);
    // This also writes session.json, whose id must match the one passed below; without it nothing
    // would be removed and the rows expecting removal would fail.
    lay_out(s, dir / "sesion");
    fs::create_directories(dir / "sesion" / ".tmp");
    for (const auto& f : c.files) write_file(dir / "sesion" / f, "x");
    capture::actor::remove_empty_session_dir(dir / "sesion", s.id);
    EXPECT_EQ(!fs::exists(dir / "sesion"), c.removed) << c.name;
  }
}

// Each step spoils one condition for the removal. The last call has them all met and does remove
// the folder, which shows that the earlier refusals came from the spoiled condition.
TEST(RemoveEmptySessionDir, RemovesOnlyTheFolderOfThatSession) {
  test_support::TempDir tmp("lumivale-capture-guard");
  const fs::path& dir = tmp.path();
  // Nothing there: nothing happens.
  capture::actor::remove_empty_session_dir(dir / "no-existe", "x");

  auto s = make_session(dir / "sesion", RecordingState::Preflight);
  lay_out(s, dir / "sesion");
  capture::actor::remove_empty_session_dir(dir / "sesion", "otra-sesion");
  EXPECT_TRUE(fs::exists(dir / "sesion")) << "manifest of another session";

  fs::remove(dir / "sesion" / "session.json");
  capture::actor::remove_empty_session_dir(dir / "sesion", s.id);
  EXPECT_TRUE(fs::exists(dir / "sesion")) << "no manifest";

  // Puts session.json back, so that the next refusal can only be due to the link.
  lay_out(s, dir / "sesion");
  fs::create_directory_symlink(dir / "sesion", dir / "enlace");
  capture::actor::remove_empty_session_dir(dir / "enlace", s.id);
  EXPECT_TRUE(fs::exists(dir / "sesion" / "session.json")) << "link to a session folder";

  if (permissions_apply()) {
    fs::permissions(dir / "sesion" / "camara", fs::perms::none);
    capture::actor::remove_empty_session_dir(dir / "sesion", s.id);
    EXPECT_TRUE(fs::exists(dir / "sesion")) << "unreadable sub-folder";
    // Access is given back because the final call has to read this folder before it can remove the
    // session.
    fs::permissions(dir / "sesion" / "camara", fs::perms::owner_all);
  }

  capture::actor::remove_empty_session_dir(dir / "sesion", s.id);
  EXPECT_FALSE(fs::exists(dir / "sesion"));
}

}  // namespace
}  // namespace capture_test::media_test
