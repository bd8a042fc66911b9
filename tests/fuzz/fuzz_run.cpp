#include "fuzz_run.h"

#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

#include "../screen_blocks.h"
#include "../sim_helpers.h"

const char kCountFileName[] = "VESK.CFG";
const char kRecordFileName[] = "GLENT.JNL";
const char kLockFileName[] = "GLENT.LCK";

namespace {

struct ObservedRun {
    std::string Input;
    std::vector<SimEntry> Before;
    std::vector<SimEntry> After;
    ScreenLines Screen;
    int ExitCode;
};

// Bytes as C would write them in a string, so that every byte of a finding shows.
std::string Printable(const std::string& bytes)
{
    std::string shown;
    for (unsigned char c : bytes) {
        if (c == '\\' || c == '"') {
            shown += '\\';
            shown += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return "\"" + shown + "\"";
}

void PrintDirectory(const char* when, const std::vector<SimEntry>& directory)
{
    fprintf(stderr, "The directory %s the run:\n", when);
    for (const SimEntry& entry : directory)
        fprintf(stderr, "  %s = %s\n", Printable(entry.Name).c_str(), Printable(entry.Content).c_str());
}

[[noreturn]] void ReportFinding(const ObservedRun& run, const std::string& fault)
{
    fprintf(stderr, "\nFinding: %s\n", fault.c_str());
    PrintDirectory("before", run.Before);
    PrintDirectory("after", run.After);
    fprintf(stderr, "The screen, exit code %d:\n", run.ExitCode);
    for (const std::string& line : run.Screen)
        fprintf(stderr, "  %s\n", Printable(line).c_str());
    abort();
}

const SimEntry* Find(const std::vector<SimEntry>& directory, const std::string& name)
{
    for (const SimEntry& entry : directory) {
        if (entry.Name == name)
            return &entry;
    }
    return nullptr;
}

bool SameDirectory(const std::vector<SimEntry>& a, const std::vector<SimEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].Name != b[i].Name || a[i].Content != b[i].Content || a[i].Attributes != b[i].Attributes)
            return false;
    }
    return true;
}

std::vector<SimEntry> WithoutRecord(std::vector<SimEntry> directory)
{
    std::erase_if(directory, [](const SimEntry& entry) { return entry.Name == kRecordFileName; });
    return directory;
}

// A count as the program writes it: the decimal digits of a 16-bit value,
// a "-" before them when it is negative, no leading zero and no "-0".
bool IsWrittenCount(const std::string& text)
{
    bool negative = text.size() > 1 && text[0] == '-';
    std::string digits = text.substr(negative ? 1 : 0);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    if (digits[0] == '0' && (digits.size() > 1 || negative))
        return false;
    long value = negative ? -std::stol(digits) : std::stol(digits);
    return value >= INT16_MIN && value <= INT16_MAX;
}

// VESKn.ANS or VESKn.CFG, with n as the program writes it.
bool IsPromptName(const std::string& name)
{
    if (name.size() < 9 || name.compare(0, 4, "VESK") != 0)
        return false;
    std::string extension = name.substr(name.size() - 4);
    return (extension == ".ANS" || extension == ".CFG") && IsWrittenCount(name.substr(4, name.size() - 8));
}

// The simulated DOS names the passing files of a count save with eight hexadecimal digits.
bool IsCountSavePassingFile(const std::string& name)
{
    return name.size() == 8 && name.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// The files of the collection: everything but the count file, the record,
// the lock and the passing files of a count save, which the run may write.
bool IsCollectionFile(const std::string& name)
{
    return name != kCountFileName && name != kRecordFileName && name != kLockFileName &&
           !IsCountSavePassingFile(name);
}

std::string UpperCase(std::string text)
{
    for (char& c : text)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

bool IsDeviceName(std::string base)
{
    // DOS pads a name with blanks, so they do not make it another one.
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
        if (base == device)
            return true;
    }
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

// Why a name would lead out of the directory or to a device; "" when it
// is the bare name of an entry.
std::string WhyNotInTheDirectory(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return "is no name of an entry";
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c == ':')
            return "holds a directory separator or a drive";
        if (c < 0x20 || c == '*' || c == '?')
            return "holds a byte that no DOS name holds";
    }
    return IsDeviceName(UpperCase(name.substr(0, name.find('.')))) ? "is a device" : "";
}

std::string ExitIsWrong(const ObservedRun& run)
{
    return run.ExitCode == 0 ? "" : "the program exits with " + std::to_string(run.ExitCode);
}

// A replay gives a screen file back its delivered name, as its record
// holds it, where the cut run had renamed it and not its companion.
bool IsRecordedScreenName(const ObservedRun& run, const std::string& name)
{
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".AN-") == 0 &&
           UpperCase(run.Input).find(name) != std::string::npos;
}

std::string NamesAreWrong(const ObservedRun& run)
{
    for (const SimEntry& entry : run.After) {
        std::string why = WhyNotInTheDirectory(entry.Name);
        if (!why.empty())
            return "the entry " + Printable(entry.Name) + " " + why;
        bool known = Find(run.Before, entry.Name) != nullptr || entry.Name == kCountFileName ||
                     IsPromptName(entry.Name) || IsCountSavePassingFile(entry.Name) ||
                     IsRecordedScreenName(run, entry.Name);
        if (!known)
            return "the run made an entry " + Printable(entry.Name);
    }
    return "";
}

// Every file of the collection is there once, wherever it went, and no
// file is there that was not.
std::string FilesAreWrong(const ObservedRun& run)
{
    for (const SimEntry& file : run.Before) {
        if (!IsCollectionFile(file.Name))
            continue;
        int copies = 0;
        for (const SimEntry& entry : run.After)
            copies += IsCollectionFile(entry.Name) && entry.Content == file.Content ? 1 : 0;
        if (copies != 1)
            return "the file " + Printable(file.Name) + " is there " + std::to_string(copies) + " times";
    }
    for (const SimEntry& entry : run.After) {
        if (!IsCollectionFile(entry.Name))
            continue;
        bool known = false;
        for (const SimEntry& file : run.Before)
            known = known || (IsCollectionFile(file.Name) && file.Content == entry.Content);
        if (!known)
            return "the entry " + Printable(entry.Name) + " holds no file of the collection";
    }
    return "";
}

std::string CountFileIsWrong(const ObservedRun& run)
{
    const SimEntry* before = Find(run.Before, kCountFileName);
    const SimEntry* after = Find(run.After, kCountFileName);
    if (after == nullptr)
        return before == nullptr ? "" : "the count file is gone";
    if (before != nullptr && after->Content == before->Content)
        return "";
    // Where the count file is missing, a record's count is saved.
    if (before == nullptr && Find(run.Before, kRecordFileName) == nullptr)
        return "the run made a count file";
    if (!IsWrittenCount(after->Content))
        return "the count file holds " + Printable(after->Content) + ", which the program never writes";
    return "";
}

// The count file is always writable here, so the record of the run's own
// pass goes once the count is saved.
std::string RecordIsWrong(const ObservedRun& run)
{
    const SimEntry* before = Find(run.Before, kRecordFileName);
    const SimEntry* after = Find(run.After, kRecordFileName);
    if (after == nullptr || (before != nullptr && before->Content == after->Content))
        return "";
    return "the run left a record " + Printable(after->Content);
}

// The run's own lock goes with it; another's stays as it was, or goes as stale.
std::string LockIsWrong(const ObservedRun& run)
{
    const SimEntry* before = Find(run.Before, kLockFileName);
    const SimEntry* after = Find(run.After, kLockFileName);
    if (after == nullptr || (before != nullptr && before->Content == after->Content))
        return "";
    return "the run left a lock " + Printable(after->Content);
}

// The screen is the terminal's: no byte of a name read from the disk may
// reach it as a control code.
std::string ScreenIsUnsafe(const ObservedRun& run)
{
    for (const std::string& line : run.Screen) {
        for (unsigned char c : line) {
            if (c < 0x20 || c > 0x7E)
                return "the screen shows the byte " + Printable(std::string(1, static_cast<char>(c)));
        }
    }
    return "";
}

// The line that begins a wait for another run's lock, and the holder it names.
bool IsWaitingLine(const std::string& line, std::string& holder)
{
    const std::string before = "Waiting for GLENT on ";
    const std::string after = ", which is adding prompts here.";
    if (line.size() <= before.size() + after.size() || line.rfind(before, 0) != 0 ||
        line.compare(line.size() - after.size(), after.size(), after) != 0)
        return false;
    holder = line.substr(before.size(), line.size() - before.size() - after.size());
    return true;
}

// A wait for another run's lock that ended after two minutes: the holder
// the wait named, then the block naming it.
bool GaveUpWaiting(const ScreenLines& screen)
{
    if (screen == Joined({WaitingForUnreadableLock(), GaveUpOnUnreadableLock()}))
        return true;
    std::string holder;
    return !screen.empty() && IsWaitingLine(screen[0], holder) && screen == Joined({WaitingFor(holder), GaveUpOn(holder)});
}

// The number that fills a line between before and after.
bool NumberIn(const std::string& line, const std::string& before, const std::string& after, int& number)
{
    if (line.size() <= before.size() + after.size() || line.compare(0, before.size(), before) != 0 ||
        line.compare(line.size() - after.size(), after.size(), after) != 0)
        return false;
    std::string digits = line.substr(before.size(), line.size() - before.size() - after.size());
    if (!IsWrittenCount(digits))
        return false;
    number = std::stoi(digits);
    return true;
}

// Whatever the run meets, it ends in one of its blocks: after a wait for a
// lock that it judged stale in the end, as it would have without the wait.
std::string ScreenIsWrong(const ObservedRun& run)
{
    ScreenLines screen = run.Screen;
    std::string holder;
    if (!GaveUpWaiting(screen) && !screen.empty() && IsWaitingLine(screen[0], holder))
        screen.erase(screen.begin());
    int status = 0;
    for (const std::string& line : screen) {
        if (NumberIn(line, "Error code #", "", status))
            break;
    }
    // Refused before anything was done: the bytes are not as the program
    // writes them (a record that could not be removed cannot happen here).
    if (screen == UnreadableCount(status) || screen == UnreadableRecord(status))
        return SameDirectory(run.Before, run.After) ? "" : "the run was refused, yet the directory changed";
    // No count file: at most a record cut while it was written is dropped.
    if (screen == PlacementNotice()) {
        bool unchanged = SameDirectory(run.Before, run.After) || SameDirectory(WithoutRecord(run.Before), run.After);
        return unchanged ? "" : "the run found no count file, yet the directory changed";
    }
    if (GaveUpWaiting(screen))
        return SameDirectory(run.Before, run.After) ? "" : "the run waited for a lock, yet the directory changed";
    // A replay that could not finish keeps its record for the next run.
    if (screen == FailureBlock(status))
        return Find(run.After, kRecordFileName) != nullptr ? "" : "a replay that could not finish lost its record";

    int count = 0;
    int added = 0;
    if (screen.size() < 4 || !NumberIn(screen[1], "You currently have ", " prompts installed.", count))
        return "the screen is none of the program's endings";
    ScreenLines afterCount(screen.begin() + 2, screen.end());
    if (afterCount == FailureBlock(status))
        return "";
    if (!NumberIn(afterCount[1], "", " prompts have been added to your collection.", added) ||
        afterCount != SummaryBlock(added))
        return "the screen is none of the program's endings";
    const SimEntry* countFile = Find(run.After, kCountFileName);
    std::string counted = std::to_string(static_cast<int16_t>(count + added));
    if (countFile == nullptr || countFile->Content != counted)
        return "the screen counts " + counted + " prompts, the count file does not";
    return "";
}

}  // namespace

void RunAndCheck(const Collection& collection, const char* inputName, const uint8_t* data, size_t size,
                 const std::function<void()>& setUp)
{
    SimReset();
    if (setUp)
        setUp();
    for (const CollectionFile& file : collection)
        SimAddFile(file.Name, file.Content);
    ObservedRun run;
    run.Input.assign(reinterpret_cast<const char*>(data), size);
    SimAddFile(inputName, run.Input);
    run.Before = SimDirectory();
    run.ExitCode = SimRunInstall();
    run.After = SimDirectory();
    run.Screen = LastRunScreen();
    for (const std::string& fault : {ExitIsWrong(run), NamesAreWrong(run), FilesAreWrong(run), CountFileIsWrong(run),
                                     RecordIsWrong(run), LockIsWrong(run), ScreenIsUnsafe(run), ScreenIsWrong(run)}) {
        if (!fault.empty())
            ReportFinding(run, fault);
    }
}
