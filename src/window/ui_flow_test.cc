/*
 * Runs the window-free half of the launcher, with no server, disk or game behind it. Event order
 * is checked by flattening the posted events into one string, while a fake set of sign-in steps
 * records which steps ran and with what. The sign-in and the status poll are called directly on
 * the test's own thread, so their events are complete when the call returns; only the queue test
 * starts threads. Tables of cases cover the outcomes, and separate tests cover cancelling,
 * deadlines and what is saved.
 */
#include "window/ui_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/context.h"
#include "support/format.h"
#include "window/ui_message.h"

namespace window {
namespace {

// Joins the events into one comparable string, each ended by "|". A problem message "boom"
// followed by an idle event gives "message!:boom|idle|". The online flag and version are left out,
// so status events are compared field by field elsewhere.
std::string describe(const std::vector<uiEvent>& events) {
  std::string out;
  for (const uiEvent& e : events) {
    // Indexed by uiEventKind, which starts at 1; slot 0 stands for a kind out of range. A new kind
    // needs a name here and a higher bound in the check below, or it shows as "?".
    static const char* names[] = {"?", "status", "message", "idle", "close", "updatefailed"};
    out += names[e.kind >= 1 && e.kind <= 5 ? e.kind : 0];
    // A failure or refusal holds the message line: marked so.
    if (e.kind == evMessage && e.weight == kWeightProblem) out += "!";
    if (!e.text.empty()) out += ":" + e.text;
    out += "|";
  }
  return out;
}

// Four threads push 500 events each while this thread drains, so takes and pushes interleave.
TEST(UiFlow, TakesEverythingInPostingOrder) {
  uiEventQueue q;
  EXPECT_TRUE(q.take().empty());
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&q, t] {
      for (int i = 0; i < kEach; ++i) q.push({evMessage, std::to_string(t) + ":" + std::to_string(i), false, ""});
    });
  }
  std::vector<uiEvent> all;
  // Drains while the posters still run, without waiting between takes. A lost event would keep
  // this loop from ending, as it stops only at 2000.
  while (all.size() < kThreads * kEach) {
    for (uiEvent& e : q.take()) all.push_back(std::move(e));
  }
  // Once the posters are joined no push can follow, so the empty take after it shows that nothing
  // was left over or delivered in excess.
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(q.take().empty());
  // Each poster's events keep their order, however the drains fell between them.
  int next[kThreads] = {};
  for (const uiEvent& e : all) {
    int t = std::stoi(e.text.substr(0, e.text.find(':')));
    int i = std::stoi(e.text.substr(e.text.find(':') + 1));
    // The text "2:17" is thread 2's event 17 and must arrive when next[2] is 17. A gap, a repeat
    // or a swap within one thread fails here; the order between threads is left open.
    ASSERT_EQ(i, next[t]) << e.text;
    ++next[t];
  }
}

TEST(UiFlow, InputCheck) {
  struct Case {
    const char* email;
    const char* password;
    const char* want;
  } cases[] = {
      {"", "secret", kEnterCredentialsText},
      {"a@b.example", "", kEnterCredentialsText},
      {"", "", kEnterCredentialsText},
      {"player", "secret", kBadEmailText},  // an account name: the window signs in by e-mail only
      {"two@@b.example", "secret", kBadEmailText},
      {"  Player@Vorn.Example  ", "secret", ""},  // the rules trim and lower-case
      {"a@b.example", " ", ""},                   // a password is never trimmed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.email << "' / '" << c.password << "'");
    EXPECT_EQ(checkLoginInput(c.email, c.password), c.want);
  }
}

TEST(UiFlow, DetailText) {
  EXPECT_EQ(detailText("vorn3569", "", "0.2.0"), "vorn3569-v0.2.0");
  EXPECT_EQ(detailText("vorn3569", "1.4.2", "0.2.0"), "vorn3569-v1.4.2");
}

// Stands in for the outside steps of a sign-in: a test sets the errors and the update's texts,
// runs the flow, then reads what was recorded.
struct FakeRun {
  support::Error claimErr, loginErr, saveErr, updateErr, launchErr;
  std::string loginLabel = "Hero";
  std::vector<std::string> progress;  // texts the update reports
  bool updates = true;                // the settings name an update site

  bool claimed = false, loggedIn = false, saved = false, updated = false, launched = false;
  bool savedRemember = false;
  std::string savedEmail, savedPassword;
  std::string launchedLabel;
  uint32_t launchedID = 0;
  std::chrono::steady_clock::duration loginBudget{};

  // The lambdas keep a pointer to this object, so it must outlive the returned steps and stay
  // where it is. Errors and progress texts are read when a step runs, but `updates` is read here,
  // once.
  signInSteps steps() {
    signInSteps s;
    s.login = [this](const support::Context& ctx, std::string_view, std::string_view, uint32_t* id,
                     std::string* label) {
      loggedIn = true;
      loginBudget = ctx.Remaining(std::chrono::hours(1));
      // The call is recorded before the error is returned, so a refused sign-in still counts as
      // attempted. The id and label are then left unwritten.
      if (loginErr) return loginErr;
      *id = 4242;
      *label = loginLabel;
      return support::Error();
    };
    s.save = [this](bool remember, std::string_view email, std::string_view password) {
      saved = true;
      savedRemember = remember;
      savedEmail = email;
      savedPassword = password;
      return saveErr;
    };
    s.launch = [this](uint32_t id, std::string_view label) {
      launched = true;
      launchedID = id;
      launchedLabel = label;
      return launchErr;
    };
    // Leaves claim and update as empty functions, which is how runSignIn learns that updates are
    // off and skips both.
    if (!updates) return s;
    s.claim = [this](support::FileLock*) {
      claimed = true;
      return claimErr;
    };
    s.update = [this](const support::Context&, update::ProgressFn fn) {
      updated = true;
      // The first argument never changes, so only the text tells one report from the next.
      for (const std::string& t : progress) fn(0.5, t);
      return updateErr;
    };
    return s;
  }
};

TEST(UiFlow, SignInOutcomes) {
  const support::Error boom = support::Error::New("boom");
  struct Case {
    const char* name;
    std::function<void(FakeRun&)> setup;
    // The expected describe() string, or null where the text is built from updateFailedText and
    // the error itself.
    const char* events;
  } cases[] = {
      {"refused", [&](FakeRun& f) { f.loginErr = support::Error::New("wrong email or password"); },
       "message!:wrong email or password|idle|"},
      {"no update site", [](FakeRun& f) { f.updates = false; }, "message:Starting the game ...|close|"},
      {"update reports each new text once",
       [](FakeRun& f) {
         // Five reports become three messages: the second "Checking" and the second "12%" repeat
         // the text before them and are dropped.
         f.progress = {"Checking", "Checking", "12%", "12%", "40%"};
       },
       "message:Checking|message:12%|message:40%|message:Starting the game ...|close|"},
      // A failed, cancelled or timed-out update leaves the choice to the
      // player: the old client is not started.
      {"update fails: the player decides",
       [&](FakeRun& f) {
         f.progress = {"Checking"};
         f.updateErr = support::Error::New("write C:\\Vorn\\data.pak: disk full");
       },
       "message:Checking|message!:Update failed: write C:\\Vorn\\data.pak: disk full. Press LOGIN to play "
       "without the update.|updatefailed|"},
      {"update cancelled",
       [&](FakeRun& f) { f.updateErr = support::Errorf("download data.pak: %w", support::ErrCanceled); }, nullptr},
      {"update cut by its deadline",
       [&](FakeRun& f) { f.updateErr = support::Errorf("download data.pak: %w", support::ErrDeadlineExceeded); },
       nullptr},
      {"settings not written, sign-in goes on", [&](FakeRun& f) { f.saveErr = support::Error::New("disk full"); },
       "message!:Could not save launcher.ini: disk full|message:Starting the game ...|close|"},
      {"launch fails", [&](FakeRun& f) { f.launchErr = support::Error::New("no Vorn.bin"); },
       "message:Starting the game ...|message!:no Vorn.bin|idle|"},
      // Nothing is asked of the server, and the game never starts on files
      // another launcher is replacing.
      {"another launcher updates the folder",
       [&](FakeRun& f) { f.claimErr = support::Error::New("another launcher is updating C:\\Vorn"); },
       "message!:another launcher is updating C:\\Vorn|idle|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun f;
    signInRequest r;
    r.email = "hero@vorn.example";
    r.password = "pw";
    // Must come before f.steps(), which decides from `updates` whether claim and update exist at
    // all.
    c.setup(f);
    std::vector<uiEvent> events;
    runSignIn(r, f.steps(), [&](uiEvent e) { events.push_back(std::move(e)); });
    if (c.events) {
      EXPECT_EQ(describe(events), c.events);
    } else {
      // Only a case with a failing update may leave its expected string null; any other stops
      // here.
      ASSERT_TRUE(f.updateErr);
      EXPECT_EQ(describe(events), "message!:" + updateFailedText(f.updateErr.message()) + "|updatefailed|");
    }
    // The folder is taken only for an update, before the sign-in.
    EXPECT_EQ(f.claimed, f.updates);
    EXPECT_EQ(f.loggedIn, !f.claimErr);
    EXPECT_EQ(f.updated, f.updates && !f.loginErr && !f.claimErr);
    // A refused sign-in saves nothing.
    EXPECT_EQ(f.saved, !f.loginErr && !f.claimErr);
    // Neither saveErr nor launchErr belongs in this condition: a failed save only posts a message,
    // and a failing launch has still been called.
    EXPECT_EQ(f.launched, !f.claimErr && !f.loginErr && !f.updateErr);
  }
}

// The second LOGIN after a failed update: signed in again, no update, the game starts.
TEST(UiFlow, SignInWithoutTheUpdate) {
  FakeRun f;
  // Would end the run with "updatefailed" if the update were called in spite of skipUpdate.
  f.updateErr = support::Error::New("disk full");
  signInRequest r;
  r.email = "hero@vorn.example";
  r.password = "pw";
  r.skipUpdate = true;
  std::vector<uiEvent> events;
  runSignIn(r, f.steps(), [&](uiEvent e) { events.push_back(std::move(e)); });
  EXPECT_EQ(describe(events), "message:Starting the game ...|close|");
  EXPECT_FALSE(f.updated);
  // The folder is still held, so no other launcher changes it under the starting game.
  EXPECT_TRUE(f.claimed);
  EXPECT_TRUE(f.launched);
}

TEST(UiFlow, SignInSavesOrForgetsTheCredentials) {
  for (bool remember : {true, false}) {
    SCOPED_TRACE(remember ? "remember" : "forget");
    FakeRun f;
    // Seeded with the opposite of what is expected, so the checks below cannot pass on values that
    // save never wrote.
    f.savedRemember = !remember;
    f.savedEmail = "old@vorn.example";
    f.savedPassword = "old";
    signInRequest r;
    r.email = "  hero@vorn.example ";  // saved as typed
    r.password = " pw ";
    r.remember = remember;
    runSignIn(r, f.steps(), [](uiEvent) {});
    ASSERT_TRUE(f.saved);
    EXPECT_EQ(f.savedRemember, remember);
    EXPECT_EQ(f.savedEmail, remember ? "  hero@vorn.example " : "");
    EXPECT_EQ(f.savedPassword, remember ? " pw " : "");
    EXPECT_EQ(f.launchedID, 4242u);
  }
}

// Closing the window cancels the sign-in's parent: the step under way sees
// it, and nothing after it runs (above all, no game starts).
TEST(UiFlow, SignInStopsWhenTheWindowGoes) {
  // Cancels from inside a step, once in login and once in update, the two places after which
  // runSignIn looks at the parent.
  for (bool duringUpdate : {false, true}) {
    SCOPED_TRACE(duringUpdate ? "during the update" : "during the sign-in");
    FakeRun f;
    signInRequest r;
    r.email = "hero@vorn.example";
    r.password = "pw";
    r.parent = support::Context::Background().WithCancel();
    signInSteps steps = f.steps();
    bool stepSawIt = false;
    auto closeWindow = [&](const support::Context& ctx) {
      // runSignIn holds its own copy of the request, so this also relies on copies of a context
      // sharing their cancellation, and on the step's derived context seeing it.
      r.parent.Cancel();
      stepSawIt = ctx.Done();
    };
    if (duringUpdate) {
      steps.update = [&](const support::Context& ctx, update::ProgressFn) {
        closeWindow(ctx);
        return ctx.Err();
      };
    } else {
      steps.login = [&](const support::Context& ctx, std::string_view, std::string_view, uint32_t*, std::string*) {
        closeWindow(ctx);
        return ctx.Err();
      };
    }
    std::vector<uiEvent> events;
    runSignIn(r, steps, [&](uiEvent e) { events.push_back(std::move(e)); });
    EXPECT_TRUE(stepSawIt);
    // The step returned an error, yet no problem is posted: the parent is checked before the
    // error.
    EXPECT_EQ(describe(events), "");
    // Saving lies between login and update, so only a cancel during the update finds it already
    // done.
    EXPECT_EQ(f.saved, duringUpdate);
    EXPECT_FALSE(f.launched);
  }
}

TEST(UiFlow, SignInLabelAndDeadline) {
  FakeRun f;
  signInRequest r;
  r.email = "hero@vorn.example";
  r.password = "pw";
  r.loginTimeout = std::chrono::milliseconds(1500);
  runSignIn(r, f.steps(), [](uiEvent) {});
  EXPECT_EQ(f.launchedLabel, "Hero");  // the hand-off carries the label the sign-in gave
  // The budget is read a moment after the deadline is set, so it may be slightly under 1500 ms but
  // never over. The lower bound leaves 500 ms for a slow machine.
  EXPECT_GT(f.loginBudget, std::chrono::milliseconds(1000));
  EXPECT_LE(f.loginBudget, std::chrono::milliseconds(1500));
}

TEST(UiFlow, StatusPollPostsOneStatus) {
  struct Case {
    const char* name;
    support::Error err;
    std::string version;
    uiEvent want;
  } cases[] = {
      {"ready", support::Error(), "1.4.2", {evStatus, "", true, "1.4.2"}},
      {"ready, no version", support::Error(), "", {evStatus, "", true, ""}},
      // Why it failed is not the player's business.
      {"unreachable", support::Error::New("connection refused"), "", {evStatus, kUnreachableText, false, ""}},
      {"not ready", support::Error::New("server reported not ready"), "9.9", {evStatus, kUnreachableText, false, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::chrono::steady_clock::duration budget{};
    StatusFn status = [&](const support::Context& ctx, std::string* version) {
      budget = ctx.Remaining(std::chrono::hours(1));
      *version = c.version;
      return c.err;
    };
    std::vector<uiEvent> events;
    // Only the timeout is given; the parent keeps its default, the background context.
    runStatusPoll({std::chrono::milliseconds(2000)}, status, [&](uiEvent e) { events.push_back(e); });
    // Stops the test on a wrong count, since events[0] is read next.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, c.want.kind);
    EXPECT_EQ(events[0].online, c.want.online);
    EXPECT_EQ(events[0].text, c.want.text);
    // In the "not ready" case the step fills in "9.9" and fails as well; the version must not
    // reach the event.
    EXPECT_EQ(events[0].version, c.want.version);
    EXPECT_GT(budget, std::chrono::milliseconds(1000));
    EXPECT_LE(budget, std::chrono::milliseconds(2000));
  }
}

}  // namespace
}  // namespace window
