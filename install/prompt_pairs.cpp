#include "prompt_pairs.h"

#include "../platform/dos.h"

namespace {

const char kScreenPattern[] = "*.an-";
const char kCompanionExtension[] = "cf-";
constexpr uint16_t kExtensionLength = 3;

Text255 NumberedName(int16_t PromptNumber, const char* extension)
{
    Text255 name = TextOf("vesk");
    TextAppendNumber(name, PromptNumber);
    TextAppend(name, extension);
    return name;
}

// Counters wrap in two's complement, as 16-bit DOS arithmetic does.
int16_t Stepped(int16_t value, int16_t step)
{
    return static_cast<int16_t>(static_cast<uint16_t>(value) + static_cast<uint16_t>(step));
}

}  // namespace

PairOutcome InstallPair(const Text255& FoundName, int16_t PromptNumber, DosStatus& RenameStatus)
{
    Text255 numberedScreen = NumberedName(PromptNumber, ".ans");
    Text255 companion;
    TextClear(companion);
    TextAppendBytes(companion, FoundName.Chars,
                    FoundName.Length > kExtensionLength ? FoundName.Length - kExtensionLength : 0);
    TextAppend(companion, kCompanionExtension);
    Text255 numberedCompanion = NumberedName(PromptNumber, ".cfg");

    RenameStatus = DosRename(FoundName, numberedScreen);
    if (RenameStatus == kStatusOk) {
        RenameStatus = DosRename(companion, numberedCompanion);
        if (RenameStatus != kStatusOk) {
            // Half a prompt is worse than none: give the screen file its name back.
            DosStatus restoreStatus = DosRename(numberedScreen, FoundName);
            if (restoreStatus != kStatusOk) {
                RenameStatus = restoreStatus;
                return kPairFailed;
            }
        }
    }
    if (RenameStatus == kStatusOk)
        return kPairInstalled;
    // A taken name is refused, never replaced: the pair waits for a later run.
    if (RenameStatus == kStatusAccessDenied)
        return kPairSkipped;
    return kPairFailed;
}

bool InstallPromptPairs(int16_t& PromptCount, int16_t& AddedCount, DosStatus& RenameStatus)
{
    DosSearch search;
    DosStatus searchStatus = DosFindFirst(TextOf(kScreenPattern), kAttrAnyEntry, search);
    while (searchStatus == kStatusOk) {
        AddedCount = Stepped(AddedCount, 1);
        PromptCount = Stepped(PromptCount, 1);
        PairOutcome outcome = InstallPair(search.FoundName, PromptCount, RenameStatus);
        if (outcome != kPairInstalled) {
            // The number was not used: the next pair gets it.
            AddedCount = Stepped(AddedCount, -1);
            PromptCount = Stepped(PromptCount, -1);
        }
        if (outcome == kPairFailed)
            return false;
        searchStatus = DosFindNext(search);
    }
    // The end of the entries and a search that fails end the pass alike.
    return true;
}
