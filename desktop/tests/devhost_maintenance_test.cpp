// Backups and project maintenance over the development host's HTTP server: a full backup made by
// its job, listed and verified; a project moved to the trash and back; the library wiped by a
// purge; the backup restored with its media, after which every row and every file is as before.
#include <fstream>
#include <string>
#include <vector>

#include "desktop/tests/devhost_fixture.hpp"

namespace devhost_maintenance_test {

namespace {

using devhost_test::DevHost;
using nlohmann::json;
namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Maintenance : public DevHost {
 protected:
  // The rows that must come back, table by table, as one text each.
  std::vector<std::string> state() {
    std::vector<std::string> out;
    for (const char* q : {"SELECT coalesce(group_concat(id || name || root_dir || updated_at, '|'), '') FROM (SELECT * FROM projects "
                          "ORDER BY id)",
                          "SELECT coalesce(group_concat(id || title || updated_at, '|'), '') FROM (SELECT * FROM content_pieces "
                          "ORDER BY id)",
                          "SELECT coalesce(group_concat(id || data, '|'), '') FROM (SELECT * FROM scripts ORDER BY id)",
                          "SELECT coalesce(group_concat(entity_type || entity_id || title, '|'), '') FROM (SELECT * FROM "
                          "search_index ORDER BY rowid)",
                          "SELECT coalesce(group_concat(entity_id || entry, '|'), '') FROM (SELECT * FROM search_keys ORDER BY 1, 2)",
                          "SELECT count(*) FROM settings"}) {
      auto rows = query_texts(q);
      out.push_back(rows.empty() ? "" : rows.front());
    }
    return out;
  }
};

TEST_F(Maintenance, BackupTrashPurgeAndRestore) {
  json project = data("projects.create", {{"name", "Campaña"}});
  const std::string pid = project["id"];
  const fs::path root = project["root_dir"].get<std::string>();
  std::ofstream(root / "originales" / "toma.bin", std::ios::binary) << std::string(4096, 't');
  std::ofstream(root / "proxies" / "toma.mp4", std::ios::binary) << "proxy";
  data("library.piece_create", {{"project_id", pid}, {"kind", "POST_X"}, {"title", "Vacuna de la gripe"}});
  data("library.quick_script", {{"notes", "Notas de la campaña"}});

  // A full backup through its job, then listed and verified.
  json job = data("library.backup_create", {{"include_media", true}});
  EXPECT_EQ(job["title"], "Copia de seguridad completa");
  json done = finished_job(job["id"]);
  ASSERT_EQ(done["state"], "SUCCEEDED") << done.dump();
  const std::string dir = done["result"]["dir"];
  EXPECT_EQ(done["result"]["files"], 3);
  json list = data("library.backups");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["dir"], dir);
  json verified = data("library.backup_verify", {{"dir", dir}});
  EXPECT_EQ(verified["passed"], true);
  EXPECT_EQ(verified["schema_compatible"], true);
  EXPECT_EQ(verified["files_checked"], 3);
  const std::vector<std::string> before = state();

  // Trash and undelete of another project.
  json other = data("projects.create", {{"name", "Temporal"}});
  json deleted = data("library.project_delete", {{"id", other["id"]}, {"confirm_name", "Temporal "}});
  EXPECT_EQ(deleted["originals_bytes_kept"], 0);
  json trash = data("library.trash");
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(trash[0]["id"], other["id"]);
  EXPECT_EQ(trash[0]["root_present"], true);
  EXPECT_EQ(data("library.project_undelete", {{"id", other["id"]}})["id"], other["id"]);
  EXPECT_EQ(data("library.trash"), json::array());

  // The library wiped: the project purged with its folder.
  data("library.project_delete", {{"id", pid}, {"confirm_name", "Campaña"}});
  json refused = rpc("library.project_purge", {{"id", pid}, {"confirm_name", "Campaña"}, {"confirm_phrase", "borrar"}});
  EXPECT_EQ(refused["ok"], false);
  json purged = data("library.project_purge", {{"id", pid}, {"confirm_name", "Campaña"}, {"confirm_phrase", "BORRAR ORIGINALES"}});
  EXPECT_EQ(purged["files_removed"], 2);
  EXPECT_EQ(purged["bytes_freed"], 4101);
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(query_texts("SELECT count(*) FROM content_pieces"), (std::vector<std::string>{"0"}));

  // Restored with its media: the rows and the files are back.
  json report = data("library.backup_restore", {{"dir", dir}, {"restore_media", true}, {"confirm", "RESTAURAR"}});
  EXPECT_EQ(report["media_files_copied"], 2);
  EXPECT_EQ(report["media_conflicts"], json::array());
  EXPECT_EQ(report["broken"], json::array());
  EXPECT_GT(report["tables_restored"].get<int>(), 50);
  EXPECT_EQ(state(), before);
  EXPECT_EQ(read_all(root / "originales" / "toma.bin"), std::string(4096, 't'));
  EXPECT_EQ(read_all(root / "proxies" / "toma.mp4"), "proxy");
  json hits = data("search.query", {{"query", "gripe"}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(data("library.backups").size(), 2u) << "the safety backup is listed too";
  EXPECT_EQ(query_texts("SELECT count(*) FROM audit_events WHERE kind IN ('BACKUP_CREATED', 'BACKUP_RESTORED', "
                        "'PROJECT_DELETED', 'ORIGINAL_DELETED')"),
            (std::vector<std::string>{"6"}));
}

}  // namespace

}  // namespace devhost_maintenance_test
