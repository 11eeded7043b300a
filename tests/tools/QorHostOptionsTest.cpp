// qor-host's option parser against the commands' own option tables: every
// option given twice, every ranged option at its bounds and one past them,
// and the conventions of a command line ("--" ends the options, an option's
// value is the next argument whatever it starts with, --help where an
// option may stand).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"

namespace {

using qorhost::Arguments;
using qorhost::CommandDef;
using qorhost::OptionDef;
using qorhost::UsageError;

// A value the parser takes for the option: a ranged option's smallest,
// any text for the others (their values are checked by the command).
std::string GoodValue(const OptionDef& opt) { return opt.Ranged() ? std::to_string(opt.nMin) : "x"; }

// The command's required options (but pszExcept) with good values, then `more`.
std::vector<std::string> WithRequired(const CommandDef& command, const std::vector<std::string>& more,
                                      const char* pszExcept = nullptr) {
    std::vector<std::string> argv;
    for (const OptionDef& opt : command.options) {
        if (!opt.bRequired || (pszExcept && std::string(pszExcept) == opt.pszName)) continue;
        argv.push_back(std::string("--") + opt.pszName);
        if (opt.pszValue) argv.push_back(GoodValue(opt));
    }
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

// The text of the UsageError that reading these arguments throws; "" when
// they are taken.
std::string Refusal(const CommandDef& command, const std::vector<std::string>& argv) {
    try {
        Arguments args(command, argv);
        return "";
    } catch (const UsageError& e) {
        return e.what();
    }
}

TEST(QorHostOptions, AnOptionGivenTwiceIsRefusedUnlessItIsRepeatable) {
    for (const CommandDef* command : qorhost::AllCommands()) {
        for (const OptionDef& opt : command->options) {
            const std::string name = std::string("--") + opt.pszName;
            std::vector<std::string> twice = {name, name};
            if (opt.pszValue) twice = {name, GoodValue(opt), name + "=" + GoodValue(opt)};
            std::vector<std::string> argv = WithRequired(*command, twice, opt.pszName);
            const std::string where = std::string(command->pszName) + " " + name;
            if (opt.bRepeatable) {
                EXPECT_EQ(Refusal(*command, argv), "") << where;
                Arguments args(*command, argv);
                EXPECT_EQ(args.All(opt.pszName).size(), 2u) << where;
            } else {
                EXPECT_EQ(Refusal(*command, argv), name + " given twice") << where;
            }
        }
    }
}

TEST(QorHostOptions, EveryRangedOptionTakesItsBoundsAndRefusesOnePast) {
    int nRanged = 0;
    for (const CommandDef* command : qorhost::AllCommands()) {
        for (const OptionDef& opt : command->options) {
            if (!opt.Ranged()) continue;
            ++nRanged;
            const std::string name = std::string("--") + opt.pszName;
            const std::string where = std::string(command->pszName) + " " + name;
            for (long long nBound : {opt.nMin, opt.nMax}) {
                // Both spellings of the value.
                for (const std::vector<std::string>& given :
                     {std::vector<std::string>{name, std::to_string(nBound)}, {name + "=" + std::to_string(nBound)}}) {
                    std::vector<std::string> argv = WithRequired(*command, given, opt.pszName);
                    ASSERT_EQ(Refusal(*command, argv), "") << where << " " << nBound;
                    Arguments args(*command, argv);
                    if (opt.bRepeatable)
                        EXPECT_EQ(args.Ints(opt.pszName), std::vector<int>{static_cast<int>(nBound)}) << where;
                    else
                        EXPECT_EQ(args.Int(opt.pszName, -7), nBound) << where;
                }
            }
            const std::string range = std::to_string(opt.nMin) + " to " + std::to_string(opt.nMax);
            for (long long nPast : {opt.nMin - 1, opt.nMax + 1}) {
                std::vector<std::string> argv = WithRequired(*command, {name, std::to_string(nPast)}, opt.pszName);
                EXPECT_EQ(Refusal(*command, argv),
                          name + ": '" + std::to_string(nPast) + "' is not a whole number from " + range)
                    << where;
            }
        }
    }
    EXPECT_GT(nRanged, 0) << "no option of any command has a range";
}

// What an integrator reads in the help and the guides: these options and
// their ranges.
TEST(QorHostOptions, TheDocumentedRangesAreTheTables) {
    struct Row {
        const char* pszCommand;
        const char* pszOption;
        long long nMin, nMax;
    } rows[] = {
        {"relay-live", "link", 0, 35},          {"relay-live", "seconds", 1, 86400},
        {"relay-live", "channel", qorhost::kInt32Min, qorhost::kInt32Max},
        {"store-play", "port", 0, 35},          {"store-play", "seconds", 1, 86400},
        {"media-server-sim", "port", 0, 65535}, {"media-server-sim", "bitrate", 0, 1000000000},
        {"store-server-sim", "port", 0, 65535}, {"check", "seconds", 1, 3600},
        {"check", "channel", 0, 65535},         {"files", "channel", 0, 65535},
        {"download", "channel", 0, 65535},
    };
    for (const Row& row : rows) {
        const OptionDef* found = nullptr;
        for (const CommandDef* command : qorhost::AllCommands())
            if (std::string(command->pszName) == row.pszCommand)
                for (const OptionDef& opt : command->options)
                    if (std::string(opt.pszName) == row.pszOption) found = &opt;
        ASSERT_NE(found, nullptr) << row.pszCommand << " --" << row.pszOption;
        EXPECT_TRUE(found->Ranged()) << row.pszCommand << " --" << row.pszOption;
        EXPECT_EQ(found->nMin, row.nMin) << row.pszCommand << " --" << row.pszOption;
        EXPECT_EQ(found->nMax, row.nMax) << row.pszCommand << " --" << row.pszOption;
    }
}

const CommandDef& Command(const char* pszName) {
    for (const CommandDef* command : qorhost::AllCommands())
        if (std::string(command->pszName) == pszName) return *command;
    throw std::runtime_error(std::string("no command ") + pszName);
}

TEST(QorHostOptions, FollowsTheConventionsOfACommandLine) {
    const CommandDef& relay = Command("relay-live");
    const std::vector<std::string> base = {"--media-server", "127.0.0.1:9", "--device", "192.0.2.1:8000",
                                           "--channel", "0", "--password-file", "-"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> argv = base;
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    };
    // An option's value is the next argument, whatever it starts with.
    for (const char* pszUser : {"-h", "--help", "-", "--", "--seconds"}) {
        Arguments args(relay, with({"--user", pszUser}));
        EXPECT_FALSE(args.HelpAsked()) << pszUser;
        EXPECT_EQ(args.Text("user"), pszUser);
    }
    EXPECT_EQ(Arguments(relay, with({"--user", "u", "--channel-type", "-5"})).Int("channel-type", 0), -5);
    EXPECT_EQ(Arguments(relay, with({"--user=-h"})).Text("user"), "-h");
    // --help or -h where an option stands asks for help, whatever else is wrong.
    for (const char* pszHelp : {"--help", "-h"}) {
        EXPECT_TRUE(Arguments(relay, {"--frobnicate", pszHelp}).HelpAsked()) << pszHelp;
        EXPECT_TRUE(Arguments(relay, with({"--user", "u", pszHelp})).HelpAsked()) << pszHelp;
    }
    // "--" ends the options: what follows is an operand, help included.
    const CommandDef& imports = Command("check-imports");
    Arguments operands(imports, {"--", "--help", "-", "-h"});
    EXPECT_FALSE(operands.HelpAsked());
    EXPECT_EQ(operands.Operands(), (std::vector<std::string>{"--help", "-", "-h"}));
    EXPECT_EQ(Refusal(Command("demo"), {"--", "--quiet"}), "unexpected argument '--quiet'");
    EXPECT_EQ(Refusal(Command("demo"), {"--quiet", "--"}), "");
    // The mistakes, each with its own words.
    EXPECT_EQ(Refusal(relay, with({"--user"})), "--user needs a value (U)");
    EXPECT_EQ(Refusal(Command("demo"), {"--quiet=yes"}), "--quiet takes no value");
    EXPECT_EQ(Refusal(Command("demo"), {"-quiet"}), "unknown option -quiet (options start with --: --quiet)");
    EXPECT_EQ(Refusal(Command("demo"), {"-q"}), "unknown option -q (options start with --)");
    EXPECT_EQ(Refusal(relay, base), "missing --user U");
}

TEST(QorHostOptions, HelpTextIsWrappedAtItsWidth) {
    const std::string text =
        "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen";
    // For a place 4 columns in: the first line too has 26 columns.
    EXPECT_EQ(qorhost::WrapText(text, 30, 4),
              "one two three four five\n    six seven eight nine ten\n    eleven twelve thirteen\n"
              "    fourteen fifteen sixteen");
    // The text's own line breaks stay, a blank line stays blank, a word
    // longer than the line stands alone.
    EXPECT_EQ(qorhost::WrapText("a b\n\nc averyveryverylongword d", 10, 0), "a b\n\nc\naveryveryverylongword\nd");
    EXPECT_EQ(qorhost::TextColumns("管理员 ok"), 9u);
}

}  // namespace
