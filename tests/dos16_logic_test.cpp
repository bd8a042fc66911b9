// What the DOS program decides around its interrupts, including what DOSBox
// never produces: critical errors; and which names it gives DOS at all.
#include "../platform/dos16_logic.h"
#include "../platform/plain_name.h"

#include <gtest/gtest.h>

namespace {

TEST(DosCallStatus, CarryAndCriticalErrorsGiveTheStatus)
{
    struct Case {
        bool Carry;
        uint16_t Ax;
        bool Critical;
        uint16_t Code;
        DosStatus Status;
    };
    // After a failed INT 24h, DOS says 83 (fail on critical error); the
    // user is told the hardware's reason instead.
    for (const Case& c : {Case{false, 5, false, 0, 0}, Case{false, 7, true, 2, 0}, Case{true, 2, false, 0, 2},
                          Case{true, 5, false, 9, 5}, Case{true, 83, true, 0x0300, 150},
                          Case{true, 83, true, 2, 152}, Case{true, 83, true, 12, 162}}) {
        EXPECT_EQ(StatusOfDosCall(c.Carry, c.Ax, c.Critical, c.Code), c.Status) << c.Ax << " " << c.Code;
    }
}

TEST(DosConsole, BreakKeysAndTextModes)
{
    EXPECT_TRUE(IsBreakKey(0x2E03));  // Ctrl-C
    EXPECT_TRUE(IsBreakKey(0x0000));  // Ctrl-Break
    EXPECT_FALSE(IsBreakKey(0x1E61));  // a
    EXPECT_FALSE(IsBreakKey(0x4800));  // cursor up
    for (int mode : {0, 1, 2, 3, 7})
        EXPECT_TRUE(IsTextMode(static_cast<uint8_t>(mode))) << mode;
    for (int mode : {4, 6, 0x0D, 0x12, 0x13})
        EXPECT_FALSE(IsTextMode(static_cast<uint8_t>(mode))) << mode;
}

// The DOS program's rule for names: a bare name of the current directory
// that DOS keeps as it is (within 8.3), no device; in a search pattern the
// wild cards as well.
TEST(DosNames, OnlyBareShortNamesThatAreNoDevice)
{
    struct Case {
        const char* Name;
        bool Plain;
        bool PlainPattern;
    };
    const Case cases[] = {
        {"VESK9999.ANS", true, true},
        {"VESK-999.CFG", true, true},
        {"VESK1.ANS", true, true},
        {"GLENT$00.TMP", true, true},
        {"X.AN-", true, true},
        {"\x82T\xE9.AN-", true, true},
        {"NOEXT", true, true},
        // DOS would cut these to another name.
        {"VESK10000.ANS", false, false},
        {"VESK-1000.ANS", false, false},
        {"LONGNAME1.AN-", false, false},
        {"X.AN-X", false, false},
        {"A.B.AN-", false, false},
        {".AN-", false, false},
        // DOS drops blanks and a dot at the end: another entry's name.
        {"X .AN-", false, false},
        {"A B.AN-", false, false},
        {"X.", false, false},
        {"X.AN- ", false, false},
        // Outside the directory, or not a name at all.
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {"..\\X.AN-", false, false},
        {"\\X.AN-", false, false},
        {"SUB/X.AN-", false, false},
        {"C:X.AN-", false, false},
        {"X\x01.AN-", false, false},
        {"X\x1F.AN-", false, false},
        // Devices, in any case and with any extension.
        {"CON", false, false},
        {"prn.txt", false, false},
        {"Aux.An-", false, false},
        {"NUL.AN-", false, false},
        {"AUX .AN-", false, false},
        {"COM1.AN-", false, false},
        {"LPT9", false, false},
        {"COM0.AN-", true, true},
        {"CONS.AN-", true, true},
        {"LPT10.AN-", true, true},
        // Wild cards belong in a search pattern only.
        {"*.AN-", false, true},
        {"?.AN-", false, true},
        {"VESK*.*", false, true},
        {"..\\*.AN-", false, false},
    };
    for (const Case& c : cases) {
        Text255 name = TextOf(c.Name);
        EXPECT_EQ(IsPlainDosName(name, kDosShortName, kNoWildCards), c.Plain) << c.Name;
        EXPECT_EQ(IsPlainDosName(name, kDosShortName, kWildCardsAllowed), c.PlainPattern) << c.Name;
    }
}

// The leftovers a run removes are ours alone: GLENT$nn.TMP and GLENT$nn.OLD,
// in whatever case a search gives them.
TEST(DosPassingFiles, OnlyOurNumberedTemporaryAndOldFiles)
{
    struct Case {
        const char* Name;
        int Number;
        bool Old;
    };
    const Case cases[] = {
        {"GLENT$00.TMP", 0, false},
        {"GLENT$00.OLD", 0, true},
        {"GLENT$99.TMP", 99, false},
        {"glent$42.old", 42, true},
        {"Glent$07.Tmp", 7, false},
        {"GLENT$7.TMP", -1, false},
        {"GLENT$100.TMP", -1, false},
        {"GLENT$~1.TMP", -1, false},
        {"GLENT$0A.TMP", -1, false},
        {"GLENT$00.TM", -1, false},
        {"GLENT$00.TMPX", -1, false},
        {"GLENT$00", -1, false},
        {"GLENT$00.", -1, false},
        {"GLENT$00.LCK", -1, false},
        {"GLENT$00.JNL", -1, false},
        {"GLENT.LCK", -1, false},
        {"GLENT", -1, false},
        {"XGLENT$0.TMP", -1, false},
        {"", -1, false},
    };
    for (const Case& c : cases) {
        bool old = !c.Old;
        EXPECT_EQ(PassingNumberOf(c.Name, old), c.Number) << c.Name;
        if (c.Number >= 0) {
            EXPECT_EQ(old, c.Old) << c.Name;
        }
    }
}

// A wait counts the BIOS's ticks of 55 ms, which start again at midnight:
// across it the clock goes on, so that a wait neither ends at once nor
// never.
TEST(DosClock, TicksGoOnAcrossMidnight)
{
    TickClock clock{0, 0};
    uint32_t beforeMidnight = MillisecondsAt(clock, kTicksPerDay - 2);
    EXPECT_EQ(MillisecondsAt(clock, kTicksPerDay - 1) - beforeMidnight, 55u);
    EXPECT_EQ(MillisecondsAt(clock, 0) - beforeMidnight, 110u);
    EXPECT_EQ(MillisecondsAt(clock, 3) - beforeMidnight, 275u);
    // The same tick read again is no midnight.
    EXPECT_EQ(MillisecondsAt(clock, 3) - beforeMidnight, 275u);
    // The next midnight as well, and the milliseconds wrap without a jump.
    uint32_t late = MillisecondsAt(clock, kTicksPerDay - 1);
    EXPECT_EQ(MillisecondsAt(clock, 1) - late, 110u);
    TickClock wrapping{kTicksPerDay - 1, 0xFFFFFFFFu / 55u - kTicksPerDay};
    uint32_t nearWrap = MillisecondsAt(wrapping, kTicksPerDay - 1);
    EXPECT_EQ(MillisecondsAt(wrapping, 10) - nearWrap, 11u * 55u);
}

}  // namespace
