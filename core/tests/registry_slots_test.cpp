/*
 * Checks how a service registry fills, replaces and shares its slots, and how it merges the rows
 * of its capability sources. Each test builds a registry of its own, so no state passes from one
 * to the next. Readers carry a tag that comes back as the text they read, which tells which one a
 * slot holds, and rows carry a note that tells which source made them. The later tests call the
 * registry from inside a source and from several threads at once.
 */
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/registry/registry.hpp"

namespace registry_slots_test {

using contracts::capability::Availability;
using contracts::capability::Capability;
using core::registry::ServiceRegistry;

namespace {

// Ignores the path and answers a single line whose text is the tag, so no image has to exist on
// disk.
class FakeReader final : public contracts::traits::ScreenTextReader {
 public:
  explicit FakeReader(std::string tag) : tag(std::move(tag)) {}
  contracts::Result<std::vector<contracts::traits::ScreenTextLine>> read_image(const std::filesystem::path&) override {
    return std::vector<contracts::traits::ScreenTextLine>{{tag, 0, 0, 1, 1, 0.5f, false}};
  }
  std::string tag;
};

struct Named {
  std::string n;
  std::string name() const { return n; }
};

// Only the id and the note vary: the id decides the order, and the note tells apart rows whose ids
// are equal.
Capability row(std::string id, std::string note) {
  return Capability{std::move(id), "etiqueta", Availability::Available, std::move(note), std::nullopt};
}

}  // namespace

TEST(ServiceRegistry, EmptySlotThenStoredThenReplacedAndReleased) {
  ServiceRegistry reg;
  EXPECT_EQ(reg.screen_text(), nullptr);
  EXPECT_EQ(reg.privacy(), nullptr);
  EXPECT_EQ(reg.ai(), nullptr);
  EXPECT_EQ(reg.transcription(), nullptr);
  EXPECT_EQ(reg.video(), nullptr);
  EXPECT_EQ(reg.renderer(), nullptr);
  EXPECT_EQ(reg.review_gate(), nullptr);
  EXPECT_EQ(reg.deck_links(), nullptr);

  auto first = std::make_shared<FakeReader>("uno");
  // Watches the first reader without owning it, so expired() turns true just when the last shared
  // owner lets go.
  std::weak_ptr<FakeReader> first_alive = first;
  // Moved in so that the test keeps no owner of its own; a copy left in `first` would keep the
  // reader alive and the last check would fail.
  reg.set_screen_text(std::move(first));
  auto held = reg.screen_text();  // a caller still holding the first service
  ASSERT_NE(held, nullptr);
  EXPECT_EQ((*held->read_image("/x"))[0].text, "uno");

  reg.set_screen_text(std::make_shared<FakeReader>("dos"));
  EXPECT_EQ((*reg.screen_text()->read_image("/x"))[0].text, "dos");
  EXPECT_FALSE(first_alive.expired());  // kept by the caller's copy
  held.reset();
  EXPECT_TRUE(first_alive.expired());
}

TEST(ServiceRegistry, ProviderLookupIsExactAndFirstWins) {
  // "pubmed" is there twice as two objects. The checks compare pointers, not names, so answering
  // the third element instead of the first would fail.
  std::vector<std::shared_ptr<Named>> list{std::make_shared<Named>(Named{"pubmed"}),
                                          std::make_shared<Named>(Named{"crossref"}),
                                          std::make_shared<Named>(Named{"pubmed"})};
  EXPECT_EQ(core::registry::first_named(list, "pubmed"), list[0]);
  EXPECT_EQ(core::registry::first_named(list, "crossref"), list[1]);
  EXPECT_EQ(core::registry::first_named(list, "PubMed"), nullptr);
  EXPECT_EQ(core::registry::first_named(list, ""), nullptr);
  EXPECT_EQ(core::registry::first_named(list, "pubmed "), nullptr);
  ServiceRegistry reg;
  EXPECT_TRUE(reg.evidence_providers().empty());
  EXPECT_EQ(reg.evidence_provider("pubmed"), nullptr);
}

TEST(ServiceRegistry, CapabilitiesAreSortedStablyByIdInByteOrder) {
  ServiceRegistry reg;
  EXPECT_TRUE(reg.capabilities().empty());
  reg.add_capability_source([] { return std::vector<Capability>{}; });
  EXPECT_TRUE(reg.capabilities().empty());
  reg.add_capability_source([] { return std::vector<Capability>{row("B", "primera"), row("A", "primera")}; });
  reg.add_capability_source([] { return std::vector<Capability>{row("A", "segunda"), row("AB", "segunda"),
                                                                 row("a", "segunda"), row("\xc3\xa9", "segunda")}; });
  auto rows = reg.capabilities();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : rows) got.emplace_back(r.id, r.note);
  // The first source gives B before A, so sorting is needed; of the two "A" rows, the one from the
  // source added first stays ahead. "AB" follows its prefix "A", and "a" (0x61) follows "B"
  // (0x42). The last id starts with byte 0xC3, which comes last only if bytes are compared as
  // unsigned.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"A", "primera"}, {"A", "segunda"}, {"AB", "segunda"}, {"B", "primera"}, {"a", "segunda"}, {"\xc3\xa9", "segunda"}};
  EXPECT_EQ(got, expected);
}

// The source calls back into the registry that is running it, so holding a non-recursive lock
// across the sources would hang here.
TEST(ServiceRegistry, SourcesMayUseTheRegistryWhileCapabilitiesRuns) {
  ServiceRegistry reg;
  reg.set_screen_text(std::make_shared<FakeReader>("x"));
  reg.add_capability_source([&reg] {
    std::vector<Capability> out;
    if (reg.screen_text() != nullptr) out.push_back(row("ocr", "lector presente"));
    (void)reg.evidence_providers();
    // Adding a source from inside a source does not wait for the running call.
    reg.add_capability_source([] { return std::vector<Capability>{row("tarde", "")}; });
    return out;
  });
  auto first = reg.capabilities();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].id, "ocr");
  // The second call runs two sources, "ocr" and one "tarde". It also adds another "tarde", which
  // again has to wait for the next call.
  EXPECT_EQ(reg.capabilities().size(), 2u);  // the one added during the first call counts from now on
}

// Threads 0 and 2 write while 1 and 3 read. Which tag ends up in the slot depends on timing, so
// the end only checks that it is filled.
TEST(ServiceRegistry, ConcurrentReadersAndWriters) {
  ServiceRegistry reg;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&reg, i] {
      for (int j = 0; j < 200; ++j) {
        if (i % 2 == 0) {
          reg.set_screen_text(std::make_shared<FakeReader>(std::to_string(j)));
          reg.add_capability_source([] { return std::vector<Capability>{}; });
        } else {
          // The local copy keeps the reader alive through read_image even if a writer replaces it
          // meanwhile; it is null until a writer has stored the first one.
          auto s = reg.screen_text();
          if (s) (void)s->read_image("/x");
          (void)reg.capabilities();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_NE(reg.screen_text(), nullptr);
}

}  // namespace registry_slots_test
