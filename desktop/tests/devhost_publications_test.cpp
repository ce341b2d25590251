// Publications on the running development host, as a new user on a fresh data directory: a post
// created and saved, checked, exported as a draft file into the project's documents, turned into
// a variant for patients, archived and deleted, with what each step leaves on disk and in the
// database.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/tests/devhost_fixture.hpp"

namespace devhost_publications_test {

namespace {

using devhost_test::DevHost;
using nlohmann::json;
namespace fs = std::filesystem;

// Two paragraphs of six and five words. The check further down expects their sum, 11, so a change
// to this text must change that number too.
constexpr const char* kBody = "Dormir siete horas mejora la atención.\n\nLa siesta corta también ayuda.";

// Adds two helpers to the shared host fixture: one sends a whole publication back with new text,
// the other counts rows in the host's database.
class DevHostPublications : public DevHost {
 protected:
  // Takes everything but the text from `pub`, so the call changes just the body. `pub` must be a
  // full publication with at least one unit: it is const, and nlohmann's `operator[]` on a const
  // value has undefined behaviour for a missing key or index. The reply is the saved publication,
  // which the test carries on with.
  json save(const json& pub, const std::string& text) {
    return data("editorial.publication_save",
                {{"piece_id", pub["piece"]["id"]},
                 {"title", pub["piece"]["title"]},
                 {"audience", pub["audience"]},
                 {"length_goal", pub["length_goal"]},
                 {"brief", pub["brief"]},
                 {"include_references", pub["include_references"]},
                 {"include_coi", pub["include_coi"]},
                 {"number_units", pub["number_units"]},
                 {"units", json::array({{{"id", pub["units"][0]["id"]},
                                         {"role", "BODY"},
                                         {"text", text},
                                         {"source_ids", json::array()}}})}});
  }
  // Counts the rows a query returns, so pass one that selects ids: a `SELECT COUNT(*)` yields a
  // single row and would give 1 whatever the total.
  std::size_t count(const std::string& sql) { return query_texts(sql).size(); }
};

TEST_F(DevHostPublications, CreateSaveCheckExportVariantArchiveDelete) {
  EXPECT_TRUE(data("editorial.publications").empty()) << "a new user has none";
  const json kinds = data("editorial.publication_kinds");
  ASSERT_FALSE(kinds.empty());

  json pub = data("editorial.publication_create", {{"kind", "POST_LINKEDIN"}, {"title", "Sueño y atención"}});
  const std::string id = pub["piece"]["id"];
  const std::string script_id = pub["script_id"];
  EXPECT_EQ(pub["piece"]["kind"], "POST_LINKEDIN");

  // `pub` now holds the reply of the save, which the read below must match in full, not just in
  // its text.
  pub = save(pub, kBody);
  EXPECT_EQ(pub["units"][0]["text"], kBody);
  EXPECT_EQ(pub["piece"]["status"], "SCRIPT");
  EXPECT_EQ(data("editorial.publication_get", {{"piece_id", id}}), pub) << "read back as saved";
  const json listed = data("editorial.publications");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["piece"]["id"], id);
  // In a listing row `units` is a number, while in the publication itself it is the array of
  // units.
  EXPECT_EQ(listed[0]["units"], 1u);

  const json check = data("editorial.publication_check", {{"piece_id", id}});
  // 6 words in the first paragraph plus 5 in the second; the blank line between them adds none.
  EXPECT_EQ(check["words"], 11u) << check.dump();
  EXPECT_EQ(check["over_limit"], false);
  EXPECT_EQ(check["unresolved_sources"], 0u);
  // Gathering the codes first lets a failure name the warnings that appeared, not just how many.
  std::vector<std::string> codes;
  for (const auto& w : check["warnings"]) codes.push_back(w["code"]);
  EXPECT_EQ(codes, std::vector<std::string>{}) << check.dump();

  // Without a signature the export is a draft, and the saved file says so in its name.
  const json text = data("editorial.publication_export", {{"piece_id", id}, {"format", "TEXT"}});
  EXPECT_EQ(text["draft"], true);
  EXPECT_EQ(text["file_name"], "Sueño y atención-BORRADOR.txt");
  EXPECT_NE(text["content"].get<std::string>().find("Dormir siete horas"), std::string::npos) << text.dump();
  // "hola" in Base64.
  const json saved = data("editorial.publication_export_save", {{"piece_id", id}, {"extension", "txt"}, {"content_b64", "aG9sYQ=="}});
  EXPECT_EQ(saved["draft"], true);
  const fs::path file = saved["path"].get<std::string>();
  EXPECT_EQ(file.filename(), "Sueño y atención-BORRADOR.txt");
  EXPECT_EQ(file.parent_path().filename(), "documentos");
  // Both paths are resolved before the prefix is compared, so a symbolic link on the way to the
  // data directory does not make them differ.
  EXPECT_TRUE(fs::weakly_canonical(file).string().starts_with(fs::weakly_canonical(dir_).string())) << file;
  // The file holds the decoded `content_b64` and not the exported body, so it is read in binary
  // and compared byte for byte.
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "hola");
  // Exactly one event: the save to disk records it, while the TEXT export before it, which only
  // returned the content, left none of this kind.
  EXPECT_EQ(query_texts("SELECT subject FROM audit_events WHERE kind = 'EXPORT_COMPLETED'"),
            std::vector<std::string>{"piece:" + id});
  EXPECT_EQ(data("editorial.publication_get", {{"piece_id", id}})["piece"]["status"], "SCRIPT")
      << "a draft export does not move the piece on";

  // A variant for patients: its own piece and script, in the original's family.
  const json variant = data("editorial.publication_variant_create", {{"piece_id", id}, {"audience", "PATIENTS"}});
  const std::string vid = variant["piece"]["id"];
  EXPECT_NE(vid, id);
  EXPECT_NE(variant["script_id"], script_id);
  EXPECT_EQ(variant["variant_axis"], "AUDIENCE");
  EXPECT_EQ(variant["piece"]["derived_from_piece_id"], id);
  // Asked through the variant's id, the family still lists the original first.
  const json family = data("editorial.publication_family", {{"piece_id", vid}});
  ASSERT_EQ(family.size(), 2u) << family.dump();
  EXPECT_EQ(family[0]["piece_id"], id);
  EXPECT_EQ(family[1]["piece_id"], vid);
  EXPECT_EQ(data("editorial.publications").size(), 2u);

  // The original goes only after its variant, and each only once archived.
  json refused = rpc("editorial.publication_delete", {{"piece_id", vid}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"]["message"], "Archiva la publicación antes de eliminarla.") << refused.dump();
  EXPECT_EQ(data("editorial.publication_set_status", {{"piece_id", vid}, {"status", "ARCHIVED"}})["piece"]["status"],
            "ARCHIVED");
  // With both pieces archived, the refusal that follows can only come from the variant that still
  // exists, not from the original's status.
  EXPECT_EQ(data("editorial.publication_set_status", {{"piece_id", id}, {"status", "ARCHIVED"}})["piece"]["status"],
            "ARCHIVED");
  refused = rpc("editorial.publication_delete", {{"piece_id", id}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"]["code"], "CONFLICT") << refused.dump();
  EXPECT_EQ(data("editorial.publication_delete", {{"piece_id", vid}}), true);
  EXPECT_EQ(data("editorial.publication_delete", {{"piece_id", id}}), true);

  EXPECT_TRUE(data("editorial.publications").empty());
  // Looks at the tables themselves, since an empty listing alone would not show that the rows are
  // gone.
  EXPECT_EQ(count("SELECT id FROM content_pieces"), 0u);
  EXPECT_EQ(count("SELECT id FROM scripts WHERE id IN ('" + script_id + "', '" + variant["script_id"].get<std::string>() +
                  "')"),
            0u);
  // `rpc` gives the whole reply with `ok` and `error`, which is needed where a failure is the
  // expected result.
  const json gone = rpc("editorial.publication_get", {{"piece_id", id}});
  EXPECT_EQ(gone["ok"], false);
  EXPECT_EQ(gone["error"]["code"], "NOT_FOUND") << gone.dump();
  EXPECT_TRUE(fs::exists(file)) << "an exported file stays where the user saved it";
}

}  // namespace

}  // namespace devhost_publications_test
