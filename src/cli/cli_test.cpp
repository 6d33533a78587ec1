// Tests of the command framework on small trees of recording cmders.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/io.h"
#include "base/log.h"
#include "cli/command.h"
#include "cli/text.h"

namespace velka::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A Syncer with memory streams; configuration and client are refused.
class FakeSyncer : public Syncer {
 public:
  Result<api::Client*> getAPI() override { return fail(std::string("no client")); }
  Result<config::Config*> getConfig() override { return fail(std::string("no config")); }
  std::shared_ptr<console::Step> newStep(std::string_view) override { return nullptr; }
  std::shared_ptr<console::Step> newStepFor(std::string_view, const console::Request&) override { return nullptr; }
  Streams streams() override { return {out, err, nullptr}; }
  std::shared_ptr<io::StringOutput> out = std::make_shared<io::StringOutput>();
  std::shared_ptr<io::StringOutput> err = std::make_shared<io::StringOutput>();
};

// Records every hook call as "hook:command-path:args".
struct Journal {
  std::vector<std::string> calls;
  std::map<std::string, Status> failAt;  // hook name -> result
  void add(std::string hook, Command& cmd, const Args& args) {
    std::string s = hook + ":" + cmd.commandPath();
    for (const auto& a : args) s += ":" + a;
    calls.push_back(s);
  }
  Status result(const std::string& hook) {
    auto it = failAt.find(hook);
    return it == failAt.end() ? Status{} : it->second;
  }
};

class LeafCmd : public SyncerCmder<> {
 public:
  LeafCmd(Syncer& s, Journal& j, std::string name = "run") : SyncerCmder(s), j_(j), name_(std::move(name)) {}
  Status run(Command& cmd, const Args& args) override {
    j_.add(name_, cmd, args);
    if (onRun) onRun(cmd, args);
    return j_.result(name_);
  }
  std::function<void(Command&, const Args&)> onRun;

 private:
  Journal& j_;
  std::string name_;
};

class LifeCmd : public SyncerCmder<LifecycleCmder> {
 public:
  LifeCmd(Syncer& s, Journal& j) : SyncerCmder(s), j_(j) {}
  Status before(Command& cmd, const Args& args) override {
    j_.add("before", cmd, args);
    return j_.result("before");
  }
  Status run(Command& cmd, const Args& args) override {
    j_.add("run", cmd, args);
    return j_.result("run");
  }
  Status after(Command& cmd, const Args& args) override {
    j_.add("after", cmd, args);
    return j_.result("after");
  }

 private:
  Journal& j_;
};

class RootCmd : public SyncerCmder<RootCmder> {
 public:
  RootCmd(Syncer& s, Journal& j) : SyncerCmder(s), j_(j) {}
  Status beforeChild(Command& cmd, const Args& args) override {
    j_.add("beforeChild", cmd, args);
    return j_.result("beforeChild");
  }
  Status run(Command& cmd, const Args& args) override {
    j_.add("rootRun", cmd, args);
    return j_.result("rootRun");
  }
  Status afterChild(Command& cmd, const Args& args) override {
    j_.add("afterChild", cmd, args);
    return j_.result("afterChild");
  }

 private:
  Journal& j_;
};

// A tree: velka (root, --debug persistent, --version/-v local)
//   life (lifecycle; --app-id int, --name/-n text)
//   sync (group): servers (alias srv; MaximumNArgs(1)), apps
//   show (leaf, ExactArgs(2))
struct Tree {
  FakeSyncer syncer;
  Journal journal;
  bool debug = false, version = false;
  int appId = 0;
  std::string name;
  bool force = false, quiet = false;
  std::chrono::nanoseconds timeout{};
  std::vector<std::string> tags;
  std::uint64_t size = 0;
  Command root;

  Tree() {
    Params life;
    life.use = "life";
    life.shortText = "Lifecycle command";
    life.flags = [this](FlagSet& fs) {
      fs.intVar(appId, "app-id", "", 0, "Application ID");
      fs.textVar(name, "name", "n", "", "A name");
      fs.boolVar(force, "force", "f", false, "Force it");
      fs.boolVar(quiet, "quiet", "q", false, "Be quiet");
      fs.durationVar(timeout, "timeout", "t", std::chrono::minutes(15), "Time-out");
      fs.textListVar(tags, "tag", "", {"a"}, "Tags");
      fs.uint64Var(size, "size", "", 0, "Size");
      fs.boolVar(hidden, "secret", "", false, "Hidden").hidden = true;
    };
    Params servers;
    servers.use = "servers [FILE]";
    servers.aliases = {"srv"};
    servers.shortText = "Sync servers";
    servers.args = MaximumNArgs(1);
    Params apps;
    apps.use = "apps";
    apps.shortText = "Sync apps";
    Params sync;
    sync.use = "sync";
    sync.shortText = "Sync things";
    sync.children = {newCommand(std::make_shared<LeafCmd>(syncer, journal), servers),
                     newCommand(std::make_shared<LeafCmd>(syncer, journal), apps)};
    Params show;
    show.use = "show A B";
    show.shortText = "Show two";
    show.args = ExactArgs(2);
    // Knows the words of its first argument (for shell completion).
    show.validArgsFunction = [](ParserCommand&, const Args& args, std::string_view) {
      return args.empty() ? std::vector<std::string>{"pear", "plum", "apple"} : std::vector<std::string>{};
    };
    Params r;
    r.use = "velka";
    r.shortText = "The root";
    r.flags = [this](FlagSet& fs) { fs.boolVar(version, "version", "v", false, "Print version"); };
    r.persistentFlags = [this](FlagSet& fs) { fs.boolVar(debug, "debug", "", false, "Turn on debug"); };
    r.children = {newCommand(std::make_shared<LifeCmd>(syncer, journal), life), newGroupCommand(sync),
                  newCommand(std::make_shared<LeafCmd>(syncer, journal), show)};
    root = newCommand(std::make_shared<RootCmd>(syncer, journal), r);
    root->setOut(syncer.out);
    root->setErr(syncer.err);
  }
  bool hidden = false;

  Execution run(Args args) { return root.execute(std::move(args)); }
};

TEST(ParserTest, RunsHooksInOrder) {
  struct Case {
    Args args;
    std::vector<std::string> calls;
  } cases[] = {
      {{}, {"beforeChild:velka", "rootRun:velka", "afterChild:velka"}},
      {{"life", "x"}, {"beforeChild:velka life:x", "before:velka life:x", "run:velka life:x", "after:velka life:x",
                       "afterChild:velka life:x"}},
      {{"sync", "servers", "f.json"},
       {"beforeChild:velka sync servers:f.json", "run:velka sync servers:f.json", "afterChild:velka sync servers:f.json"}},
      {{"sync", "srv"}, {"beforeChild:velka sync servers", "run:velka sync servers", "afterChild:velka sync servers"}},
  };
  for (const auto& c : cases) {
    Tree t;
    auto ex = t.run(c.args);
    ASSERT_TRUE(ex.status) << ex.status.error().text();
    EXPECT_EQ(t.journal.calls, c.calls);
  }
}

TEST(ParserTest, FirstFailingHookEndsTheExecution) {
  struct Case {
    std::string failing;
    std::vector<std::string> calls;
  } cases[] = {
      {"beforeChild", {"beforeChild:velka life"}},
      {"before", {"beforeChild:velka life", "before:velka life"}},
      {"run", {"beforeChild:velka life", "before:velka life", "run:velka life"}},
      {"after", {"beforeChild:velka life", "before:velka life", "run:velka life", "after:velka life"}},
  };
  for (const auto& c : cases) {
    Tree t;
    t.journal.failAt[c.failing] = fail(std::string("boom ") + c.failing);
    auto ex = t.run({"life"});
    ASSERT_FALSE(ex.status);
    EXPECT_EQ(ex.status.error().text(), "boom " + c.failing);
    EXPECT_EQ(ex.command->commandPath(), "velka life");
    EXPECT_EQ(t.journal.calls, c.calls) << c.failing;
  }
}

TEST(ParserTest, RequiredFlagsAreCheckedAfterBeforeHook) {
  Tree t;
  ASSERT_TRUE(t.root->findChild("life")->markFlagRequired("app-id"));
  auto ex = t.run({"life"});
  ASSERT_FALSE(ex.status);
  EXPECT_EQ(ex.status.error().text(), "required flag(s) \"app-id\" not set");
  EXPECT_THAT(t.journal.calls, ElementsAre("beforeChild:velka life", "before:velka life"));

  Tree ok;
  ASSERT_TRUE(ok.root->findChild("life")->markFlagRequired("app-id"));
  EXPECT_TRUE(ok.run({"life", "--app-id", "7"}).status);
  EXPECT_EQ(ok.appId, 7);
}

TEST(ParserTest, MutuallyExclusiveFlags) {
  Tree t;
  t.root->findChild("life")->markFlagsMutuallyExclusive({"force", "quiet"});
  auto ex = t.run({"life", "-fq"});
  ASSERT_FALSE(ex.status);
  EXPECT_EQ(ex.status.error().text(),
            "if any flags in the group [force quiet] are set none of the others can be; [force quiet] were all set");
}

TEST(ParserTest, ParsesFlagForms) {
  struct Case {
    Args args;
    Args positional;
    std::function<void(Tree&)> check;
  } cases[] = {
      {{"life", "--name=x"}, {}, [](Tree& t) { EXPECT_EQ(t.name, "x"); }},
      {{"life", "--name", "x", "p"}, {"p"}, [](Tree& t) { EXPECT_EQ(t.name, "x"); }},
      {{"life", "-n", "x"}, {}, [](Tree& t) { EXPECT_EQ(t.name, "x"); }},
      {{"life", "-nx"}, {}, [](Tree& t) { EXPECT_EQ(t.name, "x"); }},
      {{"life", "-n=x"}, {}, [](Tree& t) { EXPECT_EQ(t.name, "x"); }},
      {{"life", "-n", "-x"}, {}, [](Tree& t) { EXPECT_EQ(t.name, "-x"); }},  // a needed value is taken as is
      {{"life", "-fqnx"}, {}, [](Tree& t) { EXPECT_TRUE(t.force && t.quiet); EXPECT_EQ(t.name, "x"); }},
      {{"life", "--force=false", "-q"}, {}, [](Tree& t) { EXPECT_FALSE(t.force); EXPECT_TRUE(t.quiet); }},
      {{"life", "--force", "false"}, {"false"}, [](Tree& t) { EXPECT_TRUE(t.force); }},  // bools take no next word
      {{"life", "a", "--debug", "b", "--", "--name", "-f"}, {"a", "b", "--name", "-f"},
       [](Tree& t) { EXPECT_TRUE(t.debug); EXPECT_EQ(t.name, ""); EXPECT_FALSE(t.force); }},
      {{"--debug", "life", "-"}, {"-"}, [](Tree& t) { EXPECT_TRUE(t.debug); }},
      {{"life", "--timeout", "1h30m"}, {}, [](Tree& t) { EXPECT_EQ(t.timeout, std::chrono::minutes(90)); }},
      {{"life"}, {}, [](Tree& t) { EXPECT_EQ(t.timeout, std::chrono::minutes(15)); EXPECT_EQ(t.tags, Args{"a"}); }},
      {{"life", "--tag", "x,y", "--tag=z"}, {}, [](Tree& t) { EXPECT_EQ(t.tags, (Args{"x", "y", "z"})); }},
      {{"life", "--size", "18446744073709551615", "--app-id=-3"}, {},
       [](Tree& t) { EXPECT_EQ(t.size, 18446744073709551615ULL); EXPECT_EQ(t.appId, -3); }},
      {{"life", "--app-id", "0x10", "--secret"}, {}, [](Tree& t) { EXPECT_EQ(t.appId, 16); EXPECT_TRUE(t.hidden); }},
  };
  for (const auto& c : cases) {
    Tree t;
    Args seen;
    bool ran = false;
    auto ex = t.run(c.args);
    ASSERT_TRUE(ex.status) << ex.status.error().text();
    ASSERT_FALSE(t.journal.calls.empty());
    std::string runCall;
    for (const auto& call : t.journal.calls) {
      if (call.starts_with("run:")) runCall = call, ran = true;
    }
    ASSERT_TRUE(ran);
    std::string expect = "run:velka life";
    for (const auto& a : c.positional) expect += ":" + a;
    EXPECT_EQ(runCall, expect);
    c.check(t);
  }
}

TEST(ParserTest, TracksChangedFlags) {
  Tree t;
  ASSERT_TRUE(t.run({"life", "--force=false", "--debug"}).status);
  FlagSet& fs = t.root->findChild("life")->flags();
  EXPECT_TRUE(fs.changed("force"));
  EXPECT_TRUE(fs.changed("debug"));
  EXPECT_FALSE(fs.changed("quiet"));
  EXPECT_TRUE(t.root->persistentFlags().changed("debug"));  // the same record is shared
}

TEST(ParserTest, BadInputErrors) {
  struct Case {
    Args args;
    std::string text;
  } cases[] = {
      {{"bogus"}, "unknown command \"bogus\" for \"velka\""},
      {{"sink"}, "unknown command \"sink\" for \"velka\"\n\nDid you mean this?\n\tsync\n"},
      {{"sh"}, "unknown command \"sh\" for \"velka\"\n\nDid you mean this?\n\tshow\n"},
      {{"bogus", "--help"}, "unknown command \"bogus\" for \"velka\""},
      {{"--nope"}, "unknown flag: --nope"},
      {{"life", "--nope=3"}, "unknown flag: --nope"},
      {{"life", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"life", "-fx"}, "unknown shorthand flag: 'x' in -x"},
      {{"life", "--name"}, "flag needs an argument: --name"},
      {{"life", "-n"}, "flag needs an argument: 'n' in -n"},
      {{"life", "---x"}, "bad flag syntax: ---x"},
      {{"life", "--app-id", "abc"},
       "invalid argument \"abc\" for \"--app-id\" flag: strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {{"life", "--app-id", "99999999999"},
       "invalid argument \"99999999999\" for \"--app-id\" flag: strconv.ParseInt: parsing \"99999999999\": value out of range"},
      {{"life", "--force=maybe"},
       "invalid argument \"maybe\" for \"-f, --force\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {{"life", "-t", "5"}, "invalid argument \"5\" for \"-t, --timeout\" flag: time: missing unit in duration \"5\""},
      {{"life", "--size", "-1"},
       "invalid argument \"-1\" for \"--size\" flag: strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {{"show", "a"}, "accepts 2 arg(s), received 1"},
      {{"sync", "servers", "a", "b"}, "accepts at most 1 arg(s), received 2"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto ex = t.run(c.args);
    ASSERT_FALSE(ex.status) << c.args[0];
    EXPECT_EQ(ex.status.error().text(), c.text);
    EXPECT_TRUE(t.journal.calls.empty()) << "no hook runs on bad input";
    EXPECT_EQ(t.syncer.out->str(), "") << "the parser prints nothing";
    EXPECT_EQ(t.syncer.err->str(), "");
  }
}

TEST(ParserTest, HelpAndGroupsPrintHelpWithoutHooks) {
  for (Args args : {Args{"--help"}, Args{"-h"}, Args{"sync"}, Args{"sync", "nothing", "--help"},
                    Args{"life", "--help"}, Args{"sync", "servers", "-h", "x"}}) {
    Tree t;
    auto ex = t.run(args);
    ASSERT_TRUE(ex.status) << ex.status.error().text();
    EXPECT_TRUE(t.journal.calls.empty());
    EXPECT_THAT(t.syncer.out->str(), HasSubstr("Usage:"));
  }
}

TEST(ParserTest, HelpCommandShowsTheNamedCommand) {
  Tree t;
  auto ex = t.run({"help", "sync", "servers"});
  ASSERT_TRUE(ex.status);
  EXPECT_THAT(t.syncer.out->str(), StartsWith("Sync servers\n\nUsage:\n  velka sync servers [FILE] [flags]\n"));
  // The help command runs like any command, so the root's hook runs before it.
  EXPECT_THAT(t.journal.calls, ElementsAre("beforeChild:velka help:sync:servers", "afterChild:velka help:sync:servers"));

  // Help on a command that does not exist fails as running it would.
  Tree u;
  auto unknown = u.run({"help", "shwo"});
  ASSERT_FALSE(unknown.status);
  EXPECT_EQ(unknown.status.error().text(), "unknown command \"shwo\" for \"velka\"\n\nDid you mean this?\n\tshow\n");
  EXPECT_EQ(u.syncer.out->str(), "");
  Tree v;
  auto inGroup = v.run({"help", "sync", "servrs"});
  ASSERT_FALSE(inGroup.status);
  EXPECT_THAT(inGroup.status.error().text(), StartsWith("unknown command \"servrs\" for \"velka sync\""));
  EXPECT_EQ(v.syncer.out->str(), "");
}

// A word that names no command of a group is a typo, not a request for help: it fails like an
// unknown command of the root, runs no hook, and keeps the group's help off the output stream.
TEST(ParserTest, UnknownCommandOfAGroupFails) {
  struct Case {
    Args args;
    std::string text;
  } cases[] = {
      {{"sync", "server", "inv.json"}, "unknown command \"server\" for \"velka sync\"\n\nDid you mean this?\n\tservers\n"},
      {{"sync", "nothing"}, "unknown command \"nothing\" for \"velka sync\""},
      {{"--debug", "sync", "--debug", "aps"}, "unknown command \"aps\" for \"velka sync\"\n\nDid you mean this?\n\tapps\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto ex = t.run(c.args);
    ASSERT_FALSE(ex.status) << c.args[1];
    EXPECT_EQ(ex.status.error().text(), c.text);
    EXPECT_EQ(ex.command->commandPath(), "velka sync");
    EXPECT_TRUE(t.journal.calls.empty());
    EXPECT_EQ(t.syncer.out->str(), "");
    EXPECT_THAT(t.syncer.err->str(), StartsWith("Sync things\n\nUsage:\n  velka sync [command]\n"));
  }
}

// What the completion scripts get from the program for the last word of a command line: the
// candidates and the directive, with no hook run.
TEST(CompletionRequestTest, AnswersCandidatesAndDirective) {
  struct Case {
    Args args;
    std::string out;
  } cases[] = {
      {{"__completeNoDesc", ""}, "life\nshow\nsync\n:4\n"},
      {{"__complete", "sy"}, "sync\tSync things\n:4\n"},
      {{"__completeNoDesc", "sync", "--debug", "s"}, "servers\n:4\n"},
      {{"__completeNoDesc", "life", "--ta"}, "--tag\n:4\n"},
      {{"__completeNoDesc", "life", "-"}, "--app-id\n--debug\n--force\n-f\n--help\n-h\n--name\n-n\n--quiet\n-q\n"
                                          "--size\n--tag\n--timeout\n-t\n:4\n"},
      {{"__completeNoDesc", "life", "--name", ""}, ":0\n"},  // a flag's value: files
      {{"__completeNoDesc", "show", "a", ""}, ":0\n"},       // no words known: files
      {{"__completeNoDesc", "show", "p"}, "pear\nplum\n:4\n"},
      {{"__completeNoDesc", "show", "pear", ""}, ":0\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    ASSERT_TRUE(isCompletionRequest(c.args));
    auto ex = t.run(c.args);
    ASSERT_TRUE(ex.status) << c.args[1];
    EXPECT_EQ(t.syncer.out->str(), c.out) << c.args.back();
    EXPECT_TRUE(t.journal.calls.empty());
  }
  EXPECT_FALSE(isCompletionRequest({"sync", "__complete"}));
}

TEST(HelpTest, RootHelpListsCommandsAlphabeticallyWithFlags) {
  Tree t;
  ASSERT_TRUE(t.run({"--help"}).status);
  EXPECT_EQ(t.syncer.out->str(),
            "The root\n"
            "\n"
            "Usage:\n"
            "  velka [flags]\n"
            "  velka [command]\n"
            "\n"
            "Available Commands:\n"
            "  help        Help about any command\n"
            "  life        Lifecycle command\n"
            "  show        Show two\n"
            "  sync        Sync things\n"
            "\n"
            "Flags:\n"
            "      --debug     Turn on debug\n"
            "  -h, --help      help for velka\n"
            "  -v, --version   Print version\n"
            "\n"
            "Use \"velka [command] --help\" for more information about a command.\n");
}

TEST(HelpTest, LeafHelpShowsTypesDefaultsAliasesAndGlobalFlags) {
  Tree t;
  ASSERT_TRUE(t.run({"life", "-h"}).status);
  EXPECT_EQ(t.syncer.out->str(),
            "Lifecycle command\n"
            "\n"
            "Usage:\n"
            "  velka life [flags]\n"
            "\n"
            "Flags:\n"
            "      --app-id int         Application ID\n"
            "  -f, --force              Force it\n"
            "  -h, --help               help for life\n"
            "  -n, --name string        A name\n"
            "  -q, --quiet              Be quiet\n"
            "      --size uint          Size\n"
            "      --tag strings        Tags (default [a])\n"
            "  -t, --timeout duration   Time-out (default 15m0s)\n"
            "\n"
            "Global Flags:\n"
            "      --debug   Turn on debug\n");
  Tree u;
  ASSERT_TRUE(u.run({"sync", "srv", "--help"}).status);
  EXPECT_THAT(u.syncer.out->str(), HasSubstr("\n\nAliases:\n  servers, srv\n\nFlags:\n"));
  Tree g;
  ASSERT_TRUE(g.run({"sync"}).status);
  EXPECT_EQ(g.syncer.out->str(),
            "Sync things\n\nUsage:\n  velka sync [command]\n\nAvailable Commands:\n"
            "  apps        Sync apps\n  servers     Sync servers\n\nFlags:\n  -h, --help   help for sync\n\n"
            "Global Flags:\n      --debug   Turn on debug\n\n"
            "Use \"velka sync [command] --help\" for more information about a command.\n");
}

TEST(HelpTest, TextDefaultsAreQuotedAndExamplesShown) {
  FakeSyncer s;
  Journal j;
  std::string where;
  Params p;
  p.use = "x";
  p.example = "\n  velka x --where /tmp\n";
  p.flags = [&](FlagSet& fs) { fs.textVar(where, "where", "w", "/var/tmp", "Where to `path` go"); };
  Command c = newCommand(std::make_shared<LeafCmd>(s, j), p);
  EXPECT_EQ(c->usageText(),
            "Usage:\n  x [flags]\n\nExamples:\n  velka x --where /tmp\n\nFlags:\n"
            "  -h, --help         help for x\n  -w, --where path   Where to path go (default \"/var/tmp\")\n");
}

TEST(BuildTest, GuideFooterAndTrimmedTexts) {
  FakeSyncer s;
  Journal j;
  Params p;
  p.use = "discover";
  p.shortText = "\n\nShort\nline\n";
  p.longText = "Long text.";
  p.annotations.guide = "discover.html";
  Command c = newCommand(std::make_shared<LeafCmd>(s, j), p);
  EXPECT_EQ(c->shortText(), "Short\nline");
  EXPECT_EQ(c->longText(), "Long text.\n\n\nFor additional information, please check the guide at:\n" + guidesSite() +
                               "/discover.html");
  EXPECT_EQ(c.annotations().guide, "discover.html");
  EXPECT_EQ(p.longText, "Long text.");  // the caller's record is unchanged

  Params q = p;
  q.longText.clear();
  EXPECT_EQ(newCommand(std::make_shared<LeafCmd>(s, j), q)->longText(), "");
}

TEST(AnnotationsTest, MapAndBack) {
  EXPECT_EQ(Annotations{}.map(), (std::map<std::string, std::string>{{"skipUpdates", "false"}}));
  EXPECT_EQ((Annotations{"a.html#x", true}.map()),
            (std::map<std::string, std::string>{{"guide", "a.html#x"}, {"skipUpdates", "true"}}));
  auto empty = Annotations::from({});
  EXPECT_EQ(empty.guide, "");
  EXPECT_FALSE(empty.skipUpdates);
  for (std::string t : {"true", "TRUE", "t", "T", "1", " True "}) EXPECT_TRUE(Annotations::from({{"skipUpdates", t}}).skipUpdates) << t;
  for (std::string f : {"false", "0", "f", "yes", ""}) EXPECT_FALSE(Annotations::from({{"skipUpdates", f}}).skipUpdates) << f;
  EXPECT_EQ(Annotations::from({{"guide", "  page.html more"}}).guide, "page.html");
  // The store-check switch travels through the map only when set.
  Annotations stateless;
  stateless.skipStoreCheck = true;
  EXPECT_EQ(stateless.map().at("skipStoreCheck"), "true");
  EXPECT_TRUE(Annotations::from(stateless.map()).skipStoreCheck);
  EXPECT_FALSE(Annotations::from({{"skipStoreCheck", "no"}}).skipStoreCheck);
}

TEST(HookTest, CrashesBecomeErrors) {
  struct Case {
    std::function<void()> crash;
    std::string text;
    std::string reported;
  } cases[] = {
      {[] { raiseCrash(Error("KindError", "an error value")); }, "an error value", "an error value"},
      {[] { throw log::Crash{"a text value"}; }, "something went wrong", "a text value"},
      {[] { throw std::runtime_error("runtime fault"); }, "runtime fault", "runtime fault"},
      {[] { throw 42; }, "something went wrong", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> reports;
    setCrashReporter([&](std::string_view m) { reports.emplace_back(m); });
    Tree t;
    auto* show = t.root->findChild("show");
    ASSERT_NE(show, nullptr);
    FakeSyncer s;
    Journal j;
    auto leaf = std::make_shared<LeafCmd>(s, j);
    leaf->onRun = [&](Command&, const Args&) { c.crash(); };
    Params p;
    p.use = "crash";
    t.root->addCommand(newCommand(leaf, p).node());
    auto ex = t.run({"crash"});
    setCrashReporter(nullptr);
    ASSERT_FALSE(ex.status);
    EXPECT_EQ(ex.status.error().text(), c.text);
    EXPECT_THAT(reports, ElementsAre(c.reported));
    EXPECT_THAT(t.journal.calls, ElementsAre("beforeChild:velka crash")) << "afterChild does not run";
  }
  Tree t;  // a config() failure inside a hook becomes that hook's error
  auto leaf = std::make_shared<LeafCmd>(t.syncer, t.journal);
  leaf->onRun = [](Command& cmd, const Args&) { cmd.config(); };
  Params p;
  p.use = "cfg";
  t.root->addCommand(newCommand(leaf, p).node());
  auto ex = t.run({"cfg"});
  ASSERT_FALSE(ex.status);
  EXPECT_EQ(ex.status.error().text(), "no config");
}

TEST(HookTest, DefaultArgumentsAreValidatedAndUsed) {
  FakeSyncer s;
  Journal j;
  Params p;
  p.use = "code";
  p.argsDefault = {"."};
  p.args = AbsPath;
  Params r;
  r.use = "velka";
  r.children = {newCommand(std::make_shared<LifeCmd>(s, j), p)};
  Command root = newCommand(std::make_shared<RootCmd>(s, j), r);
  ASSERT_TRUE(root.execute({"code"}).status);
  std::string cwd = std::filesystem::current_path().string();
  // The root's hook has no defaults of its own; the command's hooks get ".", made absolute.
  EXPECT_THAT(j.calls, ElementsAre("beforeChild:velka code", "before:velka code:" + cwd,
                                   "run:velka code:" + cwd, "after:velka code:" + cwd, "afterChild:velka code:" + cwd));
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cli_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ofstream(dir_ + "/file.txt") << "x";
    std::filesystem::create_directory(dir_ + "/sub");
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
  std::filesystem::path old_;
};

using ValidatorTest = TempDir;

TEST_F(ValidatorTest, CountsAndPaths) {
  ParserCommand cmd;
  std::filesystem::create_symlink("file.txt", "link.txt");
  struct Case {
    ArgsValidator v;
    Args args;
    std::string error;  // empty: passes
  } cases[] = {
      {NoArgs, {}, ""},
      {NoArgs, {"x"}, "unknown command \"x\" for \"\""},
      {ExactArgs(1), {"a"}, ""},
      {ExactArgs(1), {}, "accepts 1 arg(s), received 0"},
      {MinimumNArgs(2), {"a"}, "requires at least 2 arg(s), only received 1"},
      {MinimumNArgs(2), {"a", "b", "c"}, ""},
      {MaximumNArgs(1), {"a", "b"}, "accepts at most 1 arg(s), received 2"},
      {RangeArgs(1, 2), {}, "accepts between 1 and 2 arg(s), received 0"},
      {With({MinimumNArgs(1), AbsFile}), {}, "requires at least 1 arg(s), only received 0"},
      {With({MinimumNArgs(1), AbsFile}), {"file.txt"}, ""},
      {AbsFile, {"file.txt", "sub"}, "must be a valid file path argument"},
      // A link is not a regular file, even one to a regular file.
      {AbsFile, {"file.txt", "link.txt"}, "must be a valid file path argument"},
  };
  for (auto& c : cases) {
    Args args = c.args;
    auto st = c.v(cmd, args);
    if (c.error.empty()) EXPECT_TRUE(st) << st.error().text();
    else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.error);
    }
  }
  // A path that cannot be examined reports why, with its absolute form.
  Args missing = {"missing"};
  auto st = AbsFile(cmd, missing);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("stat /")) << st.error().text();
  EXPECT_TRUE(st.error().text().ends_with("/missing: no such file or directory")) << st.error().text();

  Args files{"file.txt", "./sub/../file.txt"};
  ASSERT_TRUE(AbsFile(cmd, files));
  EXPECT_THAT(files, ElementsAre(dir_ + "/file.txt", dir_ + "/file.txt"));
  Args paths{"nothing/here", "."};
  ASSERT_TRUE(AbsPath(cmd, paths));
  EXPECT_THAT(paths, ElementsAre(dir_ + "/nothing/here", dir_));
}

TEST_F(ValidatorTest, OnlyValidArgs) {
  FakeSyncer s;
  Journal j;
  Params p;
  p.use = "completion";
  p.validArgs = {"bash", "zsh\tZ shell"};
  p.args = OnlyValidArgs;
  Command c = newCommand(std::make_shared<LeafCmd>(s, j), p);
  Args ok{"zsh"}, bad{"fish"};
  EXPECT_TRUE(OnlyValidArgs(c.parser(), ok));
  auto st = OnlyValidArgs(c.parser(), bad);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "invalid argument \"fish\" for \"completion\"");
}

using PathValueTest = TempDir;

TEST_F(PathValueTest, DirAndFile) {
  Dir d;
  EXPECT_TRUE(d.set("sub"));
  EXPECT_EQ(d.string(), dir_ + "/sub");
  EXPECT_EQ(d.type(), "Dir");
  auto st = d.set("file.txt");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "must be a directory");
  st = d.set("gone");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "cannot find or access path " + dir_ + "/gone");
  Dir def(".");
  EXPECT_TRUE(def.validate());
  EXPECT_EQ(def.string(), dir_);

  File f;
  EXPECT_TRUE(f.set("file.txt"));
  EXPECT_EQ(f.string(), dir_ + "/file.txt");
  st = f.set("sub");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "must be a file");
}

TEST_F(PathValueTest, FileSliceReplacesDefaultsThenAppends) {
  std::ofstream("b.txt") << "y";
  std::vector<std::string> rules{"file.txt"};
  FileSlice fs(rules);
  EXPECT_EQ(fs.type(), "FileSlice");
  EXPECT_FALSE(fs.changed());
  ASSERT_TRUE(fs.validate());
  EXPECT_THAT(rules, ElementsAre(dir_ + "/file.txt"));
  ASSERT_TRUE(fs.set("b.txt"));
  EXPECT_TRUE(fs.changed());
  EXPECT_THAT(fs.getSlice(), ElementsAre(dir_ + "/b.txt"));
  ASSERT_TRUE(fs.set("file.txt"));
  EXPECT_EQ(fs.string(), "[" + dir_ + "/b.txt, " + dir_ + "/file.txt]");
  EXPECT_EQ(fs.length(), 2u);
  auto st = fs.replace({"b.txt", "sub"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "must be a file");
  EXPECT_EQ(fs.length(), 2u) << "a failed replace leaves the list";
  ASSERT_TRUE(fs.append("b.txt"));
  EXPECT_EQ(fs.length(), 3u);
  EXPECT_FALSE(fs.append("nope"));

  // Through the parser: the flag's errors are invalid arguments.
  FakeSyncer s;
  Journal j;
  std::vector<std::string> list{"file.txt"};
  Params p;
  p.use = "x";
  p.flags = [&](FlagSet& set) { set.var(std::make_shared<FileSlice>(list), "rule", "", "Rule files"); };
  Command c = newCommand(std::make_shared<LeafCmd>(s, j), p);
  auto ex = c.execute({"--rule", "sub"});
  ASSERT_FALSE(ex.status);
  EXPECT_EQ(ex.status.error().text(), "invalid argument \"sub\" for \"--rule\" flag: must be a file");
}

TEST(EnumValueTest, AcceptsOnlyItsWords) {
  std::string type = "any";
  EnumValue v(type, {"any", "iis", "ncsa"}, "LogType");
  EXPECT_TRUE(v.set("iis"));
  EXPECT_EQ(v.string(), "iis");
  EXPECT_EQ(v.type(), "LogType");
  auto st = v.set("apache");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "must be one of \"any\", \"iis\", \"ncsa\"");
  EXPECT_EQ(type, "iis");
}

TEST(DurationTest, ParseAndFormat) {
  using namespace std::chrono;
  struct Case {
    std::string in;
    nanoseconds value;
    std::string out;
  } cases[] = {
      {"90s", seconds(90), "1m30s"},   {"15m", minutes(15), "15m0s"}, {"1h30m", minutes(90), "1h30m0s"},
      {"1.5h", minutes(90), "1h30m0s"}, {"250ms", milliseconds(250), "250ms"}, {"0", nanoseconds(0), "0s"},
      {"-3m", minutes(-3), "-3m0s"},   {"1.5s", milliseconds(1500), "1.5s"}, {"2us", microseconds(2), "2\xC2\xB5s"},
      {"7ns", nanoseconds(7), "7ns"},  {"100h", hours(100), "100h0m0s"},
  };
  for (const auto& c : cases) {
    auto d = parseDuration(c.in);
    ASSERT_TRUE(d) << c.in;
    EXPECT_EQ(*d, c.value) << c.in;
    EXPECT_EQ(formatDuration(*d), c.out) << c.in;
  }
  EXPECT_EQ(parseDuration("").error().text(), "time: invalid duration \"\"");
  EXPECT_EQ(parseDuration("5").error().text(), "time: missing unit in duration \"5\"");
  EXPECT_EQ(parseDuration("5y").error().text(), "time: unknown unit \"y\" in duration \"5y\"");
  EXPECT_FALSE(parseDuration("h"));
  EXPECT_FALSE(parseDuration("1..5s"));
}

TEST(TextTest, QuotesAndDistances) {
  EXPECT_EQ(goQuote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
  EXPECT_EQ(goQuote("grüß"), "\"grüß\"");
  EXPECT_EQ(goQuote("\xff"), "\"\\xff\"");
  EXPECT_EQ(levenshtein("sink", "sync", true), 2);
  EXPECT_EQ(levenshtein("SYNC", "sync", true), 0);
  EXPECT_EQ(levenshtein("", "abc", false), 3);
}

}  // namespace
}  // namespace velka::cli
