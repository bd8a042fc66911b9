// What the DOS program decides around its interrupts, including what DOSBox
// never produces: critical errors.
#include "../platform/dos16_logic.h"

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

}  // namespace
