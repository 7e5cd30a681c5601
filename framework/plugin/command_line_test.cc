/*
 * Checks the plugin's command-line parser and its usage text. One table holds argument lists that
 * must be accepted, with the flag values they yield; another holds lists that must end the
 * process, with the exact text for standard error. That second table takes the usage text from
 * UsageText as given, so a separate test pins its layout.
 */
#include "framework/plugin/command_line.h"

#include "gtest/gtest.h"

namespace framework::plugin {
namespace {

TEST(CommandLineTest, ParsesTheBooleanFlagsInEveryAcceptedSpelling) {
  struct Case {
    std::vector<std::string> args;
    bool debug;
    // Defaulted so that a row about -debug alone can leave it out; such a row still asserts that
    // the version flag stayed false.
    bool version = false;
  };
  const Case cases[] = {
      {{}, false},
      {{"-debug"}, true},
      {{"--debug"}, true},
      {{"-debug=true"}, true},
      {{"-debug=1"}, true},
      {{"-debug=t"}, true},
      {{"-debug=T"}, true},
      {{"-debug=TRUE"}, true},
      {{"-debug=True"}, true},
      {{"--debug=false"}, false},
      {{"-debug=0"}, false},
      {{"-debug=f"}, false},
      {{"-debug=F"}, false},
      {{"-debug=FALSE"}, false},
      {{"-debug=False"}, false},
      {{"-debug", "-debug=false"}, false},  // the last one wins
      // Parsing stops at "--", at "-" and at the first non-flag.
      {{"--", "-debug"}, false},
      {{"serve", "-debug"}, false},
      {{"-", "-debug"}, false},
      {{"-debug", "--", "-nope"}, true},
      {{"-debug", "extra", "-nope"}, true},
      {{"-version"}, false, true},
      {{"--version"}, false, true},
      {{"-version=false"}, false, false},
      {{"-version=T", "-debug"}, true, true},
      {{"--", "-version"}, false, false},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    CommandLine result = ParseCommandLine("prog", c.args);
    EXPECT_FALSE(result.exit_now) << result.error_output;
    EXPECT_EQ(result.debug, c.debug);
    EXPECT_EQ(result.version, c.version);
  }
}

TEST(CommandLineTest, HelpAndErrorsPrintUsageAndExitTwo) {
  const std::string usage = UsageText("/bin/prov");
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  // The problem is the line printed ahead of the usage text, empty for help requests. An unknown
  // flag is reported with one dash and without its value, so --verbose=1 gives -verbose, while a
  // syntax error repeats the argument as typed.
  const Case cases[] = {
      {{"-h"}, ""},
      {{"-help"}, ""},
      {{"--help"}, ""},
      {{"-nope"}, "flag provided but not defined: -nope\n"},
      {{"--verbose=1"}, "flag provided but not defined: -verbose\n"},
      {{"-debug", "-x"}, "flag provided but not defined: -x\n"},
      {{"-debug=yes"}, "invalid boolean value \"yes\" for -debug: parse error\n"},
      {{"-debug="}, "invalid boolean value \"\" for -debug: parse error\n"},
      {{"---debug"}, "bad flag syntax: ---debug\n"},
      {{"-=1"}, "bad flag syntax: -=1\n"},
      {{"-version=yes"}, "invalid boolean value \"yes\" for -version: parse error\n"},
      {{"-versions"}, "flag provided but not defined: -versions\n"},
  };
  for (const Case& c : cases) {
    // back() needs a non-empty list, so every row here must have at least one argument.
    SCOPED_TRACE(c.args.back());
    CommandLine result = ParseCommandLine("/bin/prov", c.args);
    EXPECT_TRUE(result.exit_now);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.error_output, c.problem + usage);
  }
}

TEST(CommandLineTest, UsageNamesTheProgramAndTheFlagsInNameOrder) {
  std::string usage = UsageText("/usr/bin/p");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(usage.rfind("Usage of /usr/bin/p:\n  -debug\n    \t", 0), 0u) << usage;
  size_t version = usage.find("\n  -version\n    \t");
  EXPECT_NE(version, std::string::npos) << usage;
  EXPECT_GT(version, usage.find("-debug")) << usage;
  EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
}  // namespace framework::plugin
