// What the Linux and the Windows backend do alike in a directory that keeps
// long names and their case: built into the tests of each, in a real
// temporary directory.
#include <gtest/gtest.h>

#include <string>

#include "../install/count_file.h"
#include "host_directory.h"
#include "pass_run.h"

namespace {

using CaselessDirectoryTest = TemporaryDirectoryTest;

TEST_F(CaselessDirectoryTest, CompanionIsFoundInAnyCase)
{
    for (const char* companion : {"ABC.CF-", "abc.cf-", "Abc.Cf-"}) {
        Clear();
        PutPair("ABC.AN-", companion, companion);
        PassResult pass = RunPass(0);
        EXPECT_TRUE(pass.Completed) << companion;
        EXPECT_EQ(Listing(), (Names{"vesk1.ans", "vesk1.cfg"})) << companion;
        EXPECT_EQ(Get("vesk1.cfg"), std::string("config ") + companion);
    }
}

TEST_F(CaselessDirectoryTest, NameTakenInAnyCaseIsNeverReplaced)
{
    Put("VESK8.ANS", "old screen");
    Put("Vesk9.Cfg", "old config");
    PutPair("a.an-", "a.cf-", "a");
    PutPair("b.an-", "b.cf-", "b");
    PassResult pass = RunPass(7);
    EXPECT_TRUE(pass.Completed);
    EXPECT_EQ(pass.PromptCount, 7);
    EXPECT_EQ(Listing(), (Names{"VESK8.ANS", "Vesk9.Cfg", "a.an-", "a.cf-", "b.an-", "b.cf-"}));
    EXPECT_EQ(Get("VESK8.ANS"), "old screen");
    EXPECT_EQ(Get("Vesk9.Cfg"), "old config");
}

TEST_F(CaselessDirectoryTest, PairsAreNumberedInTheOneNameOrderOfEveryHost)
{
    // Upper-case byte order, the order a DOS drive lists them in. Only ASCII
    // letters are folded: "Äb" (C3 84) comes before "äa" (C3 A4), although
    // Windows lists them the other way round.
    const Names delivered = {"_x", "b", "A", "a-1", "C9", "$q", "1", "long name.more", "\xC3\xA4" "a", "\xC3\x84" "b"};
    for (const std::string& base : delivered)
        PutPair(base + ".an-", base + ".cf-", base);
    PassResult pass = RunPass(0);
    EXPECT_TRUE(pass.Completed);
    EXPECT_EQ(pass.AddedCount, 10);
    const Names expectedOrder = {"$q", "1",  "a-1", "A", "b", "C9", "long name.more", "_x", "\xC3\x84" "b",
                                 "\xC3\xA4" "a"};
    for (size_t i = 0; i < expectedOrder.size(); ++i)
        EXPECT_EQ(Get("vesk" + std::to_string(i + 1) + ".cfg"), "config " + expectedOrder[i]) << i + 1;
}

TEST_F(CaselessDirectoryTest, ReadOnlyCountFileIsLeftAloneWhateverTheUsersRights)
{
    // Neither root nor an administrator is refused such a file; we refuse it.
    Put("vesk.cfg", "12");
    MakeReadOnly("vesk.cfg");
    EXPECT_EQ(WritePromptCount(13), 5);
    EXPECT_EQ(Listing(), Names{"vesk.cfg"});
    EXPECT_EQ(Get("vesk.cfg"), "12");
}

}  // namespace
