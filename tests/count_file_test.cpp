/*
 * Checks reading and writing of the count in VESK.CFG against the simulated DOS directory. Reading
 * reports twice: the return value tells whether the file opened, and readStatus carries a
 * malformed number or a failed read or close. A test puts a file in place, injects a fault where
 * one is wanted, makes the call and compares the outcome. Faults and files outlive a call, so
 * loops over several cases reset the simulator before each one.
 */
#include "../install/count_file.h"

#include "sim_helpers.h"

namespace {

struct ReadCase {
    std::string Content;
    int16_t Count;
    DosStatus Status;
};

// Kept apart from the digits that follow it: in one literal, "\x1A12" would be read as a single
// hex escape.
const std::string kCtrlZ = "\x1A";
// A value keeps only its low 16 bits, taken as signed: 40000 - 65536 = -25536, and 2147483647 is
// $7FFFFFFF, whose low word $FFFF is -1. Status 106, with a count of 0, is for malformed tokens
// and values beyond 32 bits. In the last two rows the cut leaves 31 zeros and a 1, and 32 zeros
// without the x.
const ReadCase kReadCases[] = {
    {"", 0, 0},
    {" \t\r\n  \r\n", 0, 0},
    {"12", 12, 0},
    {"12\r\n", 12, 0},
    {"\r\n\r\n  7", 7, 0},
    {"12\r\n99", 12, 0},
    {"12 abc", 12, 0},
    {kCtrlZ + "12", 0, 0},
    {"12" + kCtrlZ, 12, 0},
    {std::string("\0\x01\x1f", 3) + "4", 4, 0},
    {"-3", -3, 0},
    {"+5", 5, 0},
    {"-0", 0, 0},
    {"00012", 12, 0},
    {"$1F", 31, 0},
    {"$ff", 255, 0},
    {"-$10", -16, 0},
    {"$8000", -32768, 0},
    {"$FFFF", -1, 0},
    {"$FFFFFFFF", -1, 0},
    {"32767", 32767, 0},
    {"32768", -32768, 0},
    {"40000", -25536, 0},
    {"65536", 0, 0},
    {"-32769", 32767, 0},
    {"2147483647", -1, 0},
    {"-2147483648", 0, 0},
    {"12abc", 0, 106},
    {"1.5", 0, 106},
    {"0x10", 0, 106},
    {"+", 0, 106},
    {"-", 0, 106},
    {"$", 0, 106},
    {"--5", 0, 106},
    {"2147483648", 0, 106},
    {"-2147483649", 0, 106},
    {"$100000000", 0, 106},
    {"\x80" "12", 0, 106},
    {"abc", 0, 106},
    // Only the first 32 bytes of a token count.
    {std::string(31, '0') + "12", 1, 0},
    {std::string(32, '0') + "x", 0, 0},
};

class ReadPromptCountTest : public SimTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadPromptCountTest, ReadsTheCountAsDosDid)
{
    SimAddFile("vesk.cfg", GetParam().Content);
    // No row expects 0x7AAA, so an output that the call leaves unset fails the comparison.
    int16_t count = 0x7AAA;
    DosStatus readStatus = 0x7AAA;
    EXPECT_EQ(ReadPromptCount(count, readStatus), 0);
    EXPECT_EQ(count, GetParam().Count);
    EXPECT_EQ(readStatus, GetParam().Status);
    EXPECT_EQ(SimOpenHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Contents, ReadPromptCountTest, ::testing::ValuesIn(kReadCases));

TEST_F(SimTest, MissingCountFileGivesItsOpenStatusAndCreatesNothing)
{
    int16_t count = 99;
    DosStatus readStatus = 99;
    EXPECT_EQ(ReadPromptCount(count, readStatus), 2);
    EXPECT_EQ(count, 99);
    EXPECT_TRUE(DirectoryNames().empty());
}

TEST_F(SimTest, CountFileThatIsADirectoryDoesNotOpen)
{
    SimAddDirectory("vesk.cfg");
    int16_t count = 0;
    DosStatus readStatus = 0;
    EXPECT_EQ(ReadPromptCount(count, readStatus), 5);
}

TEST_F(SimTest, ReadFailuresShowInTheReadStatus)
{
    struct Case {
        SimOp Op;
        std::string Content;
        DosStatus Status;
        int16_t Count;
    };
    // A failed read ends the number like the end of the file would; a
    // malformed number still says 106; a failed close always shows.
    for (const Case& c : {Case{SimOp::Read, "12", 162, 0}, Case{SimOp::Read, "", 152, 0},
                          Case{SimOp::Read, "1x", 106, 0}, Case{SimOp::Close, "12", 6, 12}}) {
        SimReset();
        SimAddFile("vesk.cfg", c.Content);
        // Failing the first read means that no digit of "12" arrives, so the count is 0; the close
        // comes after the number is parsed, so there the count is 12.
        SimFailAt(c.Op, 1, c.Status, false);
        int16_t count = 7;
        DosStatus readStatus = 0;
        EXPECT_EQ(ReadPromptCount(count, readStatus), 0);
        EXPECT_EQ(readStatus, c.Status) << c.Content;
        EXPECT_EQ(count, c.Count) << c.Content;
        EXPECT_EQ(SimOpenHandles(), 0);
    }
}

TEST_F(SimTest, ReadFailureAfterTheNumberStillReportsIt)
{
    // 200 bytes: the line end lies in the second block of the file.
    SimAddFile("vesk.cfg", "12 " + std::string(197, 'x'));
    // The blank after "12" has ended the number before this second read fails, so the count stands
    // while the status still shows the failure.
    SimFailAt(SimOp::Read, 2, 162, false);
    int16_t count = 0;
    DosStatus readStatus = 0;
    ReadPromptCount(count, readStatus);
    EXPECT_EQ(count, 12);
    EXPECT_EQ(readStatus, 162);
}

TEST_F(SimTest, WritesTheCountAsBareDecimalText)
{
    struct Case {
        int16_t Count;
        std::string Bytes;
    };
    for (const Case& c : {Case{0, "0"}, Case{12, "12"}, Case{-1, "-1"}, Case{-32768, "-32768"},
                          Case{32767, "32767"}, Case{151, "151"}}) {
        SimReset();
        // The old text is five bytes long, so writing over it without truncation would show: 0
        // would leave "050\r\n".
        SimAddFile("vesk.cfg", "150\r\n");
        EXPECT_EQ(WritePromptCount(c.Count), 0);
        EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"VESK.CFG"});
        EXPECT_EQ(SimContent("vesk.cfg"), c.Bytes);
        // What is written reads back as the same count.
        int16_t count = 0;
        DosStatus readStatus = 1;
        ReadPromptCount(count, readStatus);
        EXPECT_EQ(count, c.Count);
        EXPECT_EQ(readStatus, 0);
    }
}

TEST_F(SimTest, ReadOnlyCountFileIsReadButNeverChanged)
{
    SimAddFile("vesk.cfg", "12", 0x01);
    int16_t count = 0;
    DosStatus readStatus = 1;
    EXPECT_EQ(ReadPromptCount(count, readStatus), 0);
    EXPECT_EQ(count, 12);
    EXPECT_EQ(WritePromptCount(13), 5);
    EXPECT_EQ(SimContent("vesk.cfg"), "12");
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"VESK.CFG"});
}

TEST_F(SimTest, FailedSaveKeepsTheOldCountAndLeavesNoOtherFile)
{
    // Each stage of the save fails once in turn. The old bytes can survive a failed write only if
    // the new text goes to another file first, and that file must be gone afterwards. The fault is
    // not persistent, so later operations can still clean up.
    for (SimOp op : {SimOp::Create, SimOp::Write, SimOp::Close, SimOp::Replace}) {
        SimReset();
        SimAddFile("vesk.cfg", "12\r\n");
        SimFailAt(op, 1, 150, false);
        EXPECT_EQ(WritePromptCount(13), 150);
        EXPECT_EQ(SimContent("vesk.cfg"), "12\r\n");
        EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"VESK.CFG"});
        EXPECT_EQ(SimOpenHandles(), 0);
    }
}

}  // namespace
