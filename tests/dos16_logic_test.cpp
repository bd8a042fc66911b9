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

}  // namespace
