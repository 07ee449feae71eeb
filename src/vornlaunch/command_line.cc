// The command line: its flags, the help text, and the options they make.
#include <cstdio>

#include "auth/identity.h"
#include "runlog/runlog.h"
#include "support/flags.h"
#include "support/format.h"
#include "support/fs.h"
#include "support/signature.h"
#include "support/strings.h"
#include "update/signed_manifest.h"
#include "vornlaunch/console.h"
#include "vornlaunch/output.h"
#include "vornlaunch/run.h"

namespace vornlaunch {

namespace {

// One line of standard input without its line end (LF or CR LF); false when
// nothing could be read.
bool readStdinLine(std::string* line) {
  // Tries the console first and falls back to plain stdin when that yields nothing, as it would
  // for a pipe or a redirected file. A last line that ends without LF still counts, and so does an
  // empty one: "\n" returns true with `line` empty, so the caller has to test for emptiness
  // itself.
  line->clear();
  if (readConsoleSecret(line)) return true;
  bool any = false;
  // `c` stays an int until it is stored, because EOF must remain distinct from a byte of value
  // 0xFF. The LF is consumed and dropped; whatever follows it is not read here.
  for (int c; (c = std::fgetc(stdin)) != EOF;) {
    any = true;
    if (c == '\n') break;
    line->push_back(static_cast<char>(c));
  }
  // Input of "abc\r\n" leaves "abc\r" after the loop, and this takes off the CR. Only one goes, so
  // an earlier CR stays part of the line.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return any;
}

// Each call comes before the flags are applied to `cfg`, so "Running as" and the port show what
// the settings loaded, even when -game or -port is on the same command line.
void usage(const Config& cfg, const support::FlagSet& flags) {
  const Game& g = cfg.Game();
  std::string t;
  t += support::Sprintf("revevuveduvo %s - one launcher for every Vorn episode\n", LauncherVersion);
  t += "\n";
  t += support::Sprintf("Running as: %s (%s)   port %d\n", g.Key, g.ID, cfg.GamePort);
  t += support::Sprintf("Change it under [Game] in %s:  Version = %s\n", kConfigFileName, VersionChoices());
  t += "\n";
  t += "Run it with no arguments to open the launcher window. Put it in your Vorn client\n";
  t += support::Sprintf("folder (beside %s) and it finds the client on its own; edit %s\n",
                        firstNonEmpty({g.ClientBinary, kDefaultClientBinary}), kConfigFileName);
  t += "to point at a different server.\n";
  t += "\n";
  t += "CLI mode (no window) - log in and start the client from a script or terminal:\n";
  t += "  revevuveduvo.exe -email you@example.com -password hunter2\n";
  t += "  revevuveduvo.exe -email you@example.com -password hunter2 -ip 192.168.1.20\n";
  t += "  revevuveduvo.exe -status            # is the server up, and what is it running\n";
  t += "  revevuveduvo.exe -update            # patch the client files, without logging in\n";
  t += "\n";
  t += support::Sprintf("Updating is off until a server is set under [Update] in %s. When it\n", kConfigFileName);
  t += "is set, the launcher patches the client before every start; -skip-update turns\n";
  t += "that off for one run.\n";
  t += "\n";
  t += "Flags:\n";
  // Built from the flags registered in parseFlags, so usage must run after registration, and a
  // flag added there needs no second entry here.
  t += flags.Defaults();
  // Help text is no event of the run.
  printErrOnly(t);
}

// The log's first line of a run: what runs, as what, and where.
void startLog(const Config& cfg) {
  // Without a folder to put it in, no log is opened and the run goes on. The first line leaves out
  // the arguments, since they can hold a password.
  std::string dir;
  if (support::ExecutableDir(&dir)) return;
  runlog::Open(dir);
  runlog::Write(support::Sprintf("revevuveduvo %s starts in %s (running as %s / %s)", LauncherVersion, dir, cfg.Version,
                                 cfg.Game().Key));
}

}  // namespace

// Returns an exit code when the run ends here (0 after help or version, 2 for a bad command line)
// and -1 otherwise. With -1 the caller must still look at `o->err`: it is set when a flag's value
// was refused, and the remaining options are then not filled in.
int parseFlags(const BuildDefaults& defaults, const std::vector<std::string>& args, options* o) {
  // Loaded before parsing because the help text prints from it. Its error is held back until the
  // help and version exits are past.
  support::Error cfgErr = LoadConfig(defaults, &o->cfg);
  Config& cfg = o->cfg;
  o->launch = DefaultLaunchOptions();

  std::string game, ip, client, bin, email, password, user, pass, account, masterkey;
  // None of these has a value yet; they rely on the registrations below to store the defaults. The
  // upper bounds given there (65535, 4294967295) are what let the later casts to 16 and 32 bits
  // lose nothing.
  uint64_t port, authport, serial, worldid;
  bool personal, writeOnly, status, update, skipUpdate, version;
  support::FlagSet flags("revevuveduvo");
  flags.String("game", &game, "",
               support::Sprintf("Vorn episode: %s (default: [Game] Version in %s)", VersionChoices(), kConfigFileName));
  flags.String("ip", &ip, "", "gameserver IP or hostname (default: Host in launcher.ini)");
  flags.Uint("port", &port, 0, 65535, "gameserver game port the client dials");
  flags.Uint("authport", &authport, 0, 65535, "gameserver launcher port (game port + 1)");
  flags.String("client", &client, "", "Vorn client folder (default: the folder this launcher sits in)");
  flags.String("bin", &bin, "", "client executable name inside the client folder");
  flags.String("email", &email, "", "account email for CLI login (with -password; no window is shown)");
  flags.String("password", &password, "",
               "account password for CLI login (with -email); - reads it from the first line of standard input");
  flags.String("user", &user, "", "deprecated alias for -email");
  flags.String("pass", &pass, "", "deprecated alias for -password");
  flags.Uint("serial", &serial, 0, 4294967295u,
             "dev loop only: write this account id into the handoff without logging in. It authenticates NOTHING - "
             "the gameserver still rejects an id it does not know");
  flags.String("account", &account, "acc", "handoff label for the -serial path (<=12 chars)");
  flags.Uint("worldid", &worldid, 0, 65535, "world / server-list index");
  flags.String("masterkey", &masterkey, "", "16-byte session token as 32 hex chars");
  flags.Bool("personal", &personal, true, "set the personal / alt-tab serial-match flag");
  flags.Bool("write-only", &writeOnly, false, "write the handoff but do not start the client");
  flags.Bool("status", &status, false, "print the server's status (the ONLINE/OFFLINE handshake) and exit");
  flags.Bool("update", &update, false,
             "update the client files from the server and exit, without logging in or launching");
  flags.Bool("skip-update", &skipUpdate, false, "launch without checking the server for updated client files");
  flags.Bool("version", &version, false, "print the launcher version and exit");

  switch (flags.Parse(args)) {
    // Help returns before startLog, so asking for it opens no log. The error case opens the log
    // first, so that its message has one to go to.
    case support::FlagSet::Outcome::kHelp:
      usage(cfg, flags);
      return 0;
    case support::FlagSet::Outcome::kError:
      startLog(cfg);
      printErr(flags.error() + "\n");
      usage(cfg, flags);
      return 2;
    case support::FlagSet::Outcome::kOk:
      break;
  }
  // The flag parser stops at the first argument that is not a flag: whatever
  // follows would be lost without a word. "/?" is how Windows asks for help.
  if (!flags.args().empty()) {
    // Looks only at the argument where parsing stopped: "-status /?" shows the help, while "foo
    // /?" is refused because of foo.
    if (flags.args().front() == "/?") {
      usage(cfg, flags);
      return 0;
    }
    startLog(cfg);
    printErrOnly(
        support::Sprintf("revevuveduvo: unexpected argument %q (flags start with -; see -h)\n", flags.args().front()));
    // A password with a space in it, unquoted, leaves its second word here.
    runlog::Write("revevuveduvo: unexpected argument (not logged: it may be part of a password)");
    return 2;
  }

  if (version) {
    printOut(support::Sprintf("revevuveduvo %s (running as %s / %s)\n", LauncherVersion, cfg.Version, cfg.Game().Key));
    // Tells a keyed build from an unkeyed one, and the key it was built with.
    if (!update::ManifestPublicKey.empty()) {
      printOut(support::Sprintf("manifest key %s (takes only manifests signed with it)\n",
                                support::PublicKeyFingerprint(update::ManifestPublicKey)));
    }
    return 0;
  }
  startLog(cfg);
  // The window has no terminal: it shows these on its message line.
  if (cfgErr) {
    o->notices.push_back(support::Sprintf("%v (using defaults)", cfgErr));
    printErr("revevuveduvo: " + o->notices.back() + "\n");
  }

  // An unknown name ends the run with an error instead of falling back to some other episode.
  // SetVersion comes before the overrides below, so -ip, -port and the rest have the last word
  // over whatever it sets.
  if (!game.empty()) {
    bool found = false;
    GameFor(game, &found);
    if (!found) {
      o->err = support::Errorf("-game %q: unknown episode (valid: %s)", game, VersionChoices());
      return -1;
    }
    std::string note = cfg.SetVersion(game);
    if (!note.empty()) {
      o->notices.push_back(note);
      printErr(support::Sprintf("revevuveduvo: %s\n", note));
    }
  }

  if (!ip.empty()) cfg.Host = std::string(support::TrimSpace(ip));
  // Zero means not given, so "-port 0" keeps the configured port.
  if (port != 0) cfg.GamePort = static_cast<uint16_t>(port);
  if (authport != 0) cfg.AuthPort = static_cast<uint16_t>(authport);
  if (!client.empty()) cfg.ClientDir = client;
  if (!bin.empty()) cfg.ClientBinary = bin;

  // Trimmed before the test, so an -email of blanks counts as missing and -user is looked at
  // instead.
  o->email = std::string(support::TrimSpace(email));
  if (!o->email.empty()) {
    if (support::Error e = auth::ValidateEmail(o->email)) {
      o->err = support::Errorf("-email %q: %w", o->email, e);
      return -1;
    }
  } else {
    o->email = std::string(support::TrimSpace(user));
  }
  // Not trimmed, unlike the email: spaces may belong to a password.
  o->password = firstNonEmpty({password, pass});
  o->serial = static_cast<uint32_t>(serial);
  o->label = account;
  o->statusOnly = status;
  o->updateOnly = update;
  o->skipUpdate = skipUpdate;
  // World and personal flag are set on every run, the flags' own defaults replacing those of
  // DefaultLaunchOptions; the master key below is replaced only when one is given.
  o->launch.WorldID = static_cast<uint16_t>(worldid);
  o->launch.Personal = personal;
  o->launch.NoLaunch = writeOnly;

  if (!masterkey.empty()) {
    // Parsed into a local, so a malformed key leaves `o->launch` as it was.
    MasterKeyWords key{};
    if (support::Error e = ParseMasterKey(masterkey, &key)) {
      o->err = support::Errorf("bad -masterkey: %w", e);
      return -1;
    }
    o->launch.MasterKey = key;
  }
  // One without the other would open the window and drop what was typed.
  if (!o->email.empty() && o->password.empty()) {
    o->err = support::Error::New("-email needs -password");
    return -1;
  }
  if (o->email.empty() && !o->password.empty()) {
    o->err = support::Error::New("-password needs -email");
    return -1;
  }
  // Also reached through -pass. A password that is itself "-" has to come by standard input, as
  // the line read is not looked at again.
  if (o->password == "-") {
    // Scripts keep the password out of the process list and the shell history.
    if (!readStdinLine(&o->password) || o->password.empty()) {
      o->err = support::Error::New("-password -: no password on standard input");
      return -1;
    }
  }
  return -1;
}

}  // namespace vornlaunch
