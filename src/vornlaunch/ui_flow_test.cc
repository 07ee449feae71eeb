/*
 * Checks the event queue, the input check, the sign-in run and the status poll by calling them
 * directly and comparing what they post or return. FakeRun stands in for the outside steps of a
 * sign-in: it records which were called and returns the errors a test has put in it. The sign-in
 * tests read the events as soon as runSignIn returns, so they rely on it posting from within the
 * call. The queue and progress tests use real threads, since order and filtering under concurrent
 * calls are what they check.
 */
#include "vornlaunch/ui_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vornlaunch {
namespace {

// Flattens events into one string so that a whole run compares at once: a message "Checking"
// followed by evIdle gives "message:Checking|idle|". The online flag and the version are left out,
// so tests of those read the event itself.
std::string describe(const std::vector<uiEvent>& events) {
  std::string out;
  for (const uiEvent& e : events) {
    static const char* names[] = {"?", "status", "message", "idle", "close"};
    // The names are indexed by the enum's values 1 to 4; a kind outside that range becomes "?"
    // instead of reading past the array.
    out += names[e.kind >= 1 && e.kind <= 4 ? e.kind : 0];
    if (!e.text.empty()) out += ":" + e.text;
    out += "|";
  }
  return out;
}

TEST(UiEventQueue, TakesEverythingInPostingOrder) {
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
  // Draining starts while the posters still run, so takes fall between pushes. An empty take just
  // goes round again until all 4 * 500 = 2000 events are in; a lost event would show as a hang
  // here.
  while (all.size() < kThreads * kEach) {
    for (uiEvent& e : q.take()) all.push_back(std::move(e));
  }
  for (std::thread& t : threads) t.join();
  // With the posters joined, anything still queued would be an event delivered beyond the 2000
  // expected.
  EXPECT_TRUE(q.take().empty());
  // Each poster's events keep their order, however the drains fell between them.
  int next[kThreads] = {};
  // The text "2:17" is poster 2's event 17. Order between posters is left open; within one, the
  // numbers must run 0, 1, 2 with no gap or repeat.
  for (const uiEvent& e : all) {
    int t = std::stoi(e.text.substr(0, e.text.find(':')));
    int i = std::stoi(e.text.substr(e.text.find(':') + 1));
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
  // LauncherVersion is shared by the whole process, so it is put back at the end. The checks are
  // EXPECT, not ASSERT, so a failure still reaches that line.
  std::string saved = LauncherVersion;
  LauncherVersion = "0.2.0";
  EXPECT_EQ(detailText("vorn3569", ""), "vorn3569-v0.2.0");
  EXPECT_EQ(detailText("vorn3569", "1.4.2"), "vorn3569-v1.4.2");
  LauncherVersion = saved;
}

// A default Error means success, so an untouched FakeRun describes a sign-in where everything
// works. The flags tell that a step was called, not that it succeeded.
struct FakeRun {
  support::Error claimErr, loginErr, saveErr, updateErr, launchErr;
  std::string loginLabel = "Hero";
  std::vector<std::string> progress;  // texts the update reports

  bool claimed = false, loggedIn = false, saved = false, updated = false, launched = false;
  Config savedCfg;
  std::string launchedLabel;
  uint32_t launchedID = 0;
  std::chrono::steady_clock::duration loginBudget{};

  // The steps capture this object, so the FakeRun must outlive the run that uses them.
  signInSteps steps() {
    signInSteps s;
    s.claim = [this](const Config&, support::FileLock*) {
      claimed = true;
      return claimErr;
    };
    s.login = [this](const support::Context& ctx, const Config&, std::string_view, std::string_view, uint32_t* id,
                     std::string* label) {
      loggedIn = true;
      // Read at the moment of the call, so it is what is left of the login deadline, a little less
      // than the timeout that was set.
      loginBudget = ctx.Remaining(std::chrono::hours(1));
      // A refused login returns before the account ID and label are written.
      if (loginErr) return loginErr;
      *id = 4242;
      *label = loginLabel;
      return support::Error();
    };
    s.save = [this](const Config& cfg) {
      saved = true;
      savedCfg = cfg;
      return saveErr;
    };
    s.update = [this](const support::Context&, const Config&, update::ProgressFn fn) {
      updated = true;
      // The fraction stays the same, so only a change of text can make a report count as new.
      for (const std::string& t : progress) fn(0.5, t);
      return updateErr;
    };
    s.launch = [this](const Config&, uint32_t id, std::string_view label, const Game&, const LaunchOptions&) {
      launched = true;
      launchedID = id;
      launchedLabel = label;
      return launchErr;
    };
    return s;
  }
};

TEST(UiFlow, SignInOutcomes) {
  const support::Error boom = support::Error::New("boom");
  struct Case {
    const char* name;
    std::function<void(FakeRun&, signInRequest&)> setup;
    const char* events;
  } cases[] = {
      {"refused", [&](FakeRun& f, signInRequest&) { f.loginErr = support::Error::New("wrong email or password"); },
       "message:wrong email or password|idle|"},
      {"no update site", [](FakeRun&, signInRequest& r) { r.cfg.UpdateURL = ""; },
       "message:Starting the game ...|close|"},
      {"update reports each new text once",
       [](FakeRun& f, signInRequest&) {
         // Five reports give three messages, because a text equal to the one before it is not
         // posted again.
         f.progress = {"Checking", "Checking", "12%", "12%", "40%"};
       },
       "message:Checking|message:12%|message:40%|message:Starting the game ...|close|"},
      {"update fails, launch goes on",
       [&](FakeRun& f, signInRequest&) {
         f.progress = {"Checking"};
         f.updateErr = support::Error::New("site down");
       },
       "message:Checking|message:Update skipped: site down|message:Starting the game ...|close|"},
      {"settings not written, sign-in goes on",
       [&](FakeRun& f, signInRequest&) { f.saveErr = support::Error::New("disk full"); },
       "message:Could not save launcher.ini: disk full|message:Starting the game ...|close|"},
      {"launch fails", [&](FakeRun& f, signInRequest&) { f.launchErr = support::Error::New("no Vorn.bin"); },
       "message:Starting the game ...|message:no Vorn.bin|idle|"},
      // Nothing is asked of the server, and the game never starts on files
      // another launcher is replacing.
      {"another launcher updates the folder",
       [&](FakeRun& f, signInRequest&) { f.claimErr = support::Error::New("another launcher is updating C:\\Vorn"); },
       "message:another launcher is updating C:\\Vorn|idle|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun f;
    signInRequest r;
    r.cfg.UpdateURL = "http://127.0.0.1:1";
    r.email = "hero@vorn.example";
    r.password = "pw";
    // Runs after the defaults are filled in, so that a case can override them, as "no update site"
    // does by emptying the URL.
    c.setup(f, r);
    std::vector<uiEvent> events;
    // The request is passed by value, so r still holds the case's settings for the checks below.
    runSignIn(r, f.steps(), [&](uiEvent e) { events.push_back(std::move(e)); });
    EXPECT_EQ(describe(events), c.events);
    // The folder is taken only for an update, before the sign-in.
    EXPECT_EQ(f.claimed, !r.cfg.UpdateURL.empty());
    EXPECT_EQ(f.loggedIn, !f.claimErr);
    EXPECT_EQ(f.updated, !r.cfg.UpdateURL.empty() && !f.loginErr && !f.claimErr);
    // A refused sign-in saves nothing.
    EXPECT_EQ(f.saved, !f.loginErr && !f.claimErr);
    // Holds for "launch fails" too: the step was called, and its error came back afterwards.
    EXPECT_EQ(f.launched, !f.claimErr && !f.loginErr);
  }
}

TEST(UiFlow, SignInSavesOrForgetsTheCredentials) {
  for (bool remember : {true, false}) {
    SCOPED_TRACE(remember ? "remember" : "forget");
    FakeRun f;
    signInRequest r;
    // The stored settings start out as the opposite of what is wanted, so a save that left the old
    // values in place would fail in both rounds.
    r.cfg.Email = "old@vorn.example";
    r.cfg.Password = "old";
    r.cfg.Remember = !remember;
    r.email = "  hero@vorn.example ";  // saved as typed
    r.password = " pw ";
    r.remember = remember;
    runSignIn(r, f.steps(), [](uiEvent) {});
    ASSERT_TRUE(f.saved);
    EXPECT_EQ(f.savedCfg.Remember, remember);
    // Forgetting blanks both fields; it does not fall back to the old address and password.
    EXPECT_EQ(f.savedCfg.Email, remember ? "  hero@vorn.example " : "");
    EXPECT_EQ(f.savedCfg.Password, remember ? " pw " : "");
    EXPECT_EQ(f.launchedID, 4242u);
  }
}

// Closing the window cancels the sign-in's parent: the step under way sees
// it, and nothing after it runs (above all, no game starts).
TEST(UiFlow, SignInStopsWhenTheWindowGoes) {
  for (bool duringUpdate : {false, true}) {
    SCOPED_TRACE(duringUpdate ? "during the update" : "during the sign-in");
    FakeRun f;
    signInRequest r;
    r.cfg.UpdateURL = "http://127.0.0.1:1";
    r.email = "hero@vorn.example";
    r.password = "pw";
    // runSignIn works on a copy of the request, yet cancelling the test's own context must reach
    // that copy.
    r.parent = support::Context::Background().WithCancel();
    signInSteps steps = f.steps();
    bool stepSawIt = false;
    auto closeWindow = [&](const support::Context& ctx) {
      r.parent.Cancel();
      // Done here proves that the context handed to the step descends from the request's parent.
      stepSawIt = ctx.Done();
    };
    if (duringUpdate) {
      steps.update = [&](const support::Context& ctx, const Config&, update::ProgressFn) {
        closeWindow(ctx);
        // The step fails the way an interrupted one does, and the empty event list below shows
        // that this error is not posted as a message.
        return ctx.Err();
      };
    } else {
      steps.login = [&](const support::Context& ctx, const Config&, std::string_view, std::string_view, uint32_t*,
                        std::string*) {
        closeWindow(ctx);
        return ctx.Err();
      };
    }
    std::vector<uiEvent> events;
    runSignIn(r, steps, [&](uiEvent e) { events.push_back(std::move(e)); });
    EXPECT_TRUE(stepSawIt);
    EXPECT_EQ(describe(events), "");
    // Saving comes after the login and before the update, so the settings are already written when
    // the window goes during the update.
    EXPECT_EQ(f.saved, duringUpdate);
    EXPECT_FALSE(f.launched);
  }
}

TEST(UiFlow, SignInLabelAndDeadline) {
  FakeRun f;
  f.loginLabel = "";
  signInRequest r;
  r.email = "hero@vorn.example";
  r.password = "pw";
  r.loginTimeout = std::chrono::milliseconds(1500);
  runSignIn(r, f.steps(), [](uiEvent) {});
  EXPECT_EQ(f.launchedLabel, "hero");  // from the address when the server gave none
  // The lower bound leaves 500 ms for a slow machine to reach the login step; the upper one shows
  // that the request's timeout was used and not the 20 s default.
  EXPECT_GT(f.loginBudget, std::chrono::milliseconds(1000));
  EXPECT_LE(f.loginBudget, std::chrono::milliseconds(1500));
}

TEST(UiFlow, ProgressReceiverUnderConcurrentCalls) {
  // Atomic because the callback may run on any of the four threads.
  std::atomic<int> posts{0};
  update::progressReceiver recv([&](const std::string&) { ++posts; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) recv(0.1, "Downloading");
    });
  }
  for (std::thread& t : threads) t.join();
  // 4000 calls with one text give one post, whichever thread comes first.
  EXPECT_EQ(posts.load(), 1);
  recv(0.2, "Verifying");
  recv(0.3, "Downloading");
  // Only the latest text is remembered, so "Downloading" counts as new again after "Verifying": 1
  // + 2 = 3.
  EXPECT_EQ(posts.load(), 3);
}

TEST(UiFlow, StatusPollOfAnAbsentServerPostsOffline) {
  std::vector<uiEvent> events;
  // Port 1 on loopback: nothing listens there.
  runStatusPoll({"127.0.0.1", 1, std::chrono::milliseconds(2000)}, [&](uiEvent e) { events.push_back(e); });
  // ASSERT, because the lines below index the first event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, evStatus);
  EXPECT_FALSE(events[0].online);
  EXPECT_EQ(events[0].text, kUnreachableText);
  EXPECT_EQ(events[0].version, "");
}

}  // namespace
}  // namespace vornlaunch
