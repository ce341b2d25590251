// Writers of one piece row meet on the piece's one lock: catalogue edits racing each other, a
// deletion, or a publication command keep every write.
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <thread>

#include "core/store/piece_lock.hpp"
#include "editorial/commands/commands.hpp"
#include "library/tests/library_fixture.hpp"

namespace library_test {
namespace concurrency_test {

// Adds a way to see how many callers are on a piece's lock, so a test can arrange a real meeting
// of threads instead of sleeping and hoping for one.
class Concurrency : public LibraryTest {
 protected:
  // Waits (up to 10 s) until `n` callers hold or wait for the piece's lock.
  bool waiting(const std::string& id, std::size_t n) {
    // A steady clock keeps the deadline right if the system time is changed during the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The count includes the holder, so one holder and one blocked thread make 2. The match is
    // exact: a count that passes n and stays above it ends in the timeout.
    while (core::store::piece_locks().users(id) != n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }
};

// Two edits of different fields must both survive. If one update wrote back a whole row read
// before the other's write, the title would return to "viejo" or the status would lose EDITING.
TEST_F(Concurrency, TitleThenStatusKeepsBoth) {
  const Project p = project("P");
  // The barrier only brings the threads close together; it does not fix which goes first.
  // Repeating with a fresh piece each round gives different orders a chance to occur.
  for (int round = 0; round < 25; ++round) {
    const ContentPiece c = piece(p.id, "viejo");
    std::barrier start(2);
    // Each result is written by one thread and read only after both joins, so neither needs a
    // lock.
    contracts::Result<json> a, b;
    std::thread ta([&] {
      start.arrive_and_wait();
      a = call("library.piece_update", {{"id", c.id}, {"patch", {{"title", "nuevo"}}}});
    });
    std::thread tb([&] {
      start.arrive_and_wait();
      b = call("library.piece_update", {{"id", c.id}, {"patch", {{"status", "EDITING"}}}});
    });
    ta.join();
    tb.join();
    ASSERT_TRUE(a && b);
    const ContentPiece now = stored_piece(c.id);
    ASSERT_EQ(now.title, "nuevo") << "round " << round;
    ASSERT_EQ(now.status, WorkflowStatus::Editing) << "round " << round;
  }
}

// Whichever thread wins, the piece must end up deleted. An update that saved a row it had read
// before the deletion would bring the piece back.
TEST_F(Concurrency, UpdateRacingDeleteLeavesNoRow) {
  const Project p = project("P");
  for (int round = 0; round < 25; ++round) {
    const ContentPiece c = piece(p.id, "t");
    std::barrier start(2);
    contracts::Result<json> up, del;
    std::thread tu([&] {
      start.arrive_and_wait();
      up = call("library.piece_update", {{"id", c.id}, {"patch", {{"title", "otro"}}}});
    });
    std::thread td([&] {
      start.arrive_and_wait();
      del = call("library.piece_delete", {{"id", c.id}});
    });
    tu.join();
    td.join();
    ASSERT_TRUE(del) << del.error().display();
    EXPECT_EQ(*del, true);
    // Both orders are legal: the update finishes first and succeeds, or it comes second and finds
    // no piece. No other error is accepted.
    if (!up) {
      EXPECT_EQ(up.error().message, "No se ha encontrado: pieza");
    }
    ASSERT_EQ(count("content_pieces WHERE id = '" + c.id + "'"), 0) << "round " << round;
  }
}

TEST_F(Concurrency, CatalogueEditAndPublicationStatusShareTheLock) {
  // The publication commands used below are not called in the other tests here; they have to be on
  // this router before the first call.
  editorial::commands::register_all(*ctx_, router_);
  auto pub = ok("editorial.publication_create", {{"kind", "POST_LINKEDIN"}, {"title", "Estado"}});
  const std::string id = pub["piece"]["id"];
  ok("editorial.publication_save",
     {{"piece_id", id},
      {"title", pub["piece"]["title"]},
      {"audience", pub["audience"]},
      {"length_goal", pub["length_goal"]},
      {"brief", pub["brief"]},
      {"include_references", pub["include_references"]},
      {"include_coi", pub["include_coi"]},
      {"number_units", pub["number_units"]},
      {"units", json::array({{{"id", "u1"}, {"role", "BODY"}, {"text", "Un texto."}, {"source_ids", json::array()}}})}});

  // Both writers are sent while the piece is busy, so they meet on its lock.
  std::optional<core::store::PieceLock> busy(core::store::piece_lock(id));
  contracts::Result<json> edit, status;
  std::thread te([&] { edit = call("library.piece_update", {{"id", id}, {"patch", {{"title", "Título nuevo"}}}}); });
  // Two users are this test, which holds the lock, and the edit thread, which waits. The second
  // thread starts only after that, so the next wait can expect exactly one more.
  ASSERT_TRUE(waiting(id, 2));
  std::thread ts([&] { status = call("editorial.publication_set_status", {{"piece_id", id}, {"status", "REVIEW"}}); });
  // Kept in a variable and checked after the joins, so that a publication command that never
  // reaches the lock still lets the test free the lock and collect its threads.
  const bool both = waiting(id, 3);
  // The lock has to go before the joins: both threads are blocked on it, and joining first would
  // wait for ever.
  busy.reset();
  te.join();
  ts.join();
  EXPECT_TRUE(both) << "the publication command waits on the same lock";
  ASSERT_TRUE(edit) << edit.error().display();
  ASSERT_TRUE(status) << status.error().display();
  const ContentPiece now = stored_piece(id);
  EXPECT_EQ(now.title, "Título nuevo");
  EXPECT_EQ(now.status, WorkflowStatus::Review);
  // With all three users gone the count returns to zero, which shows that no guard was left
  // behind.
  EXPECT_EQ(core::store::piece_locks().users(id), 0u);
}

// Nested locking must pass on the owning thread, or a command that reaches a write-back would
// block on itself, while a second thread must still wait.
TEST_F(Concurrency, TheLockIsReenteredOnItsOwnThreadOnly) {
  auto outer = core::store::piece_lock("p");
  {
    auto inner = core::store::piece_lock("p");  // a write-back reached from inside: no wait
    // The nested guard says it was reentered and adds no user: the count stays at 1 for two live
    // guards on the same thread.
    EXPECT_TRUE(inner.reentered());
    EXPECT_EQ(core::store::piece_locks().users("p"), 1u);
  }
  bool got = false;
  std::thread other([&] {
    auto g = core::store::piece_lock("p");
    got = !g.reentered();
  });
  // Seeing 2 users proves that the other thread is queued before the release; without this wait it
  // might start late and take a free lock.
  ASSERT_TRUE(waiting("p", 2)) << "another thread waits for the holder";
  // Explicit release while the guard object is still in scope. It must precede the join, since the
  // other thread cannot finish until it gets the lock.
  outer.unlock();
  other.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(core::store::piece_locks().users("p"), 0u);
}

}  // namespace concurrency_test
}  // namespace library_test
