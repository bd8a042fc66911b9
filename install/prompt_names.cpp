/*
 * Derives the file names of a pair by length and suffix alone, touching no file: found names are
 * checked, then companion and numbered names are built.
 */
#include "prompt_names.h"

#include "../platform/dos.h"

const char kScreenPattern[] = "*.an-";

namespace {

const char kScreenExtension[] = ".AN-";
const char kCompanionExtension[] = "cf-";
constexpr uint16_t kExtensionLength = 3;

}  // namespace

bool IsScreenFileName(const Text255& name)
{
    uint16_t suffix = CStringLength(kScreenExtension);
    // Length goes first: a shorter name would make the subtraction below point before its text.
    if (name.Length < suffix || !DosIsPlainName(name))
        return false;
    Text255 end;
    TextClear(end);
    TextAppendBytes(end, name.Chars + name.Length - suffix, suffix);
    return TextEqualIgnoringCase(end, TextOf(kScreenExtension));
}

Text255 CompanionOf(const Text255& screen)
{
    Text255 companion;
    TextClear(companion);
    // The dot stays: "MAIN.AN-" keeps 8 - 3 = 5 characters and becomes "MAIN.cf-".
    TextAppendBytes(companion, screen.Chars, screen.Length > kExtensionLength ? screen.Length - kExtensionLength : 0);
    TextAppend(companion, kCompanionExtension);
    return companion;
}

Text255 NumberedName(int16_t PromptNumber, const char* extension)
{
    Text255 name = TextOf("vesk");
    TextAppendNumber(name, PromptNumber);
    TextAppend(name, extension);
    return name;
}
