// Records of a run (glent.jnl) that glent did not write, planted in a
// collection as anyone who may write there could: each stops the run
// before anything changes, inside the folder or beside it. A record as a
// cut run leaves it, with odd names Windows takes, is finished exactly as
// the run would have ended.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console_run.h"
#include "on_linux.h"

namespace {

namespace fs = std::filesystem;

const char kRecordStart[] = "GLENT record of a run in progress\r\n";

std::string Entries(const std::vector<std::string>& names)
{
    // The length counts bytes, not letters, so an accented letter in UTF-8 counts as two. For
    // "a.an-" the entry is "5 a.an-" and a line end.
    std::string entries;
    for (const std::string& name : names)
        entries += std::to_string(name.size()) + " " + name + "\r\n";
    return entries;
}

// A record as glent writes it, but for what the count and the entries hold.
std::string Record(const std::string& count, const std::string& entries)
{
    return std::string(kRecordStart) + "count " + count + "\r\n" + entries + "end\r\n";
}

// A record of the count 5 naming these screen files.
std::string Naming(const std::vector<std::string>& names) { return Record("5", Entries(names)); }

// What stands under the name glent.jnl.
enum class Planted { File, Folder, UnixLinkElsewhere };

class PlantedRecords : public WindowsProgramTest {
protected:
    void SetUp() override
    {
        WindowsProgramTest::SetUp();
        outside_ = root_ / "outside";
        // The cases name this folder as ..\outside from within the collection, so it has to stand
        // right beside it.
        fs::create_directory(outside_);
    }
    void PutOutside(const std::string& name, const std::string& content)
    {
        std::ofstream(outside_ / name, std::ios::binary) << content;
    }
    fs::path outside_;
};

// Each case runs four times, with and without vesk6.ans and with and without a companion outside.
// Both folders are listed just before the run and must be the same after it.
TEST_F(PlantedRecords, ARecordGlentDidNotWriteStopsTheRunWithNothingChanged)
{
    const std::string victim = (outside_ / "victim.an-").string();
    // Wine shows the Linux root as drive Z:, so this names the same victim file by a second full
    // path. The loop below gives it Windows' separators.
    std::string onDriveZ = "Z:" + UnixPathOf(outside_ / "victim.an-");
    for (char& c : onDriveZ)
        c = c == '/' ? '\\' : c;
    struct Case {
        const char* What;
        std::string Record;
        Planted As;
        bool WithoutCountFile;
    };
    // Most records here go wrong in the name alone, the later ones in the numbers or the layout.
    // In "6 a.an-" the name has five bytes, so the length 6 takes in the first CR. The name with a
    // NUL is built with an explicit size of 10, since a plain literal would end at the NUL.
    const Case cases[] = {
        {"a name in the parent folder", Naming({"..\\outside\\victim.an-"}), Planted::File, false},
        {"the same with slashes", Naming({"../outside/victim.an-"}), Planted::File, false},
        {"a full path on drive C:", Naming({victim}), Planted::File, false},
        {"a full path on drive Z:", Naming({onDriveZ}), Planted::File, false},
        {"a path from the root of the drive", Naming({victim.substr(2)}), Planted::File, false},
        {"a path in Windows' own namespace", Naming({"\\\\?\\" + victim}), Planted::File, false},
        {"a name relative to the current folder of drive C:", Naming({"C:a.an-"}), Planted::File, false},
        {"a dot", Naming({"."}), Planted::File, false},
        {"two dots", Naming({".."}), Planted::File, false},
        {"the device NUL", Naming({"NUL.an-"}), Planted::File, false},
        {"the device con", Naming({"con.an-"}), Planted::File, false},
        {"the device AUX, padded", Naming({"AUX .an-"}), Planted::File, false},
        {"the device COM1", Naming({"COM1.an-"}), Planted::File, false},
        {"the device lpt9 with two extensions", Naming({"lpt9.x.an-"}), Planted::File, false},
        {"the console's output", Naming({"CONOUT$.an-"}), Planted::File, false},
        {"COM with a superscript one", Naming({"COM\xC2\xB9.an-"}), Planted::File, false},
        {"a star", Naming({"*.an-"}), Planted::File, false},
        {"a question mark", Naming({"a?.an-"}), Planted::File, false},
        {"a control byte", Naming({"a\x01.an-"}), Planted::File, false},
        {"a tab", Naming({"\t.an-"}), Planted::File, false},
        {"a temporary file of a count save", Naming({"glent-000001.tmp"}), Planted::File, false},
        {"the count file, with none there", Naming({"vesk.cfg"}), Planted::File, true},
        {"an installed screen file", Naming({"vesk5.ans"}), Planted::File, false},
        {"a companion", Naming({"a.cf-"}), Planted::File, false},
        {"a length that takes in the line's CR", Record("5", "6 a.an-\r\r\n"), Planted::File, false},
        {"an empty name", Record("5", "0 \r\n"), Planted::File, false},
        {"a NUL in a name", Record("5", std::string("6 a\0.an-\r\n", 10)), Planted::File, false},
        {"a count with a leading zero", Record("05", Entries({"a.an-"})), Planted::File, false},
        {"a length with a leading zero", Record("5", "05 a.an-\r\n"), Planted::File, false},
        {"the count -0", Record("-0", Entries({"a.an-"})), Planted::File, false},
        {"no entries", Record("30000", ""), Planted::File, false},
        {"a folder", "", Planted::Folder, false},
        {"a Unix link to a record elsewhere", "", Planted::UnixLinkElsewhere, false},
    };
    // A well-formed record that names a pair which is really in the collection, so that only its
    // being reached through a link sets that case apart.
    const std::string elsewhere = Naming({"a.an-"});
    for (const Case& c : cases) {
        // With the count at 5, the first screen file of a record belongs at vesk6.ans. A file
        // already there looks as if that rename had been done, which is another state for the run
        // to meet.
        for (bool numberTaken : {false, true}) {
            // The companion makes a whole pair of the victim outside, so a run that followed the
            // path would find both files to move.
            for (bool companionOutside : {false, true}) {
                const std::string what = std::string(c.What) + (numberTaken ? ", vesk6.ans there" : "") +
                                         (companionOutside ? ", victim.cf- beside the collection" : "");
                ClearCollection();
                // Made anew each time, so that a file moved or changed in one round cannot spoil
                // the next.
                fs::remove_all(outside_);
                fs::create_directory(outside_);
                PutOutside("victim.an-", "victim screen");
                if (companionOutside)
                    PutOutside("victim.cf-", "victim config");
                PutOutside("record.txt", elsewhere);
                if (!c.WithoutCountFile)
                    Put("vesk.cfg", "5");
                Put("vesk5.ans", "five");
                Put("vesk5.cfg", "five config");
                // A deliverable pair waits in the collection in every round: a run that passed
                // over the record and went on would install it, and the comparison of the files
                // would show it.
                Put("a.an-", "a screen");
                Put("a.cf-", "a config");
                if (numberTaken)
                    Put("vesk6.ans", "six");
                // The record's text counts only for a plain file; the folder and the link leave it
                // empty.
                if (c.As == Planted::File)
                    Put("glent.jnl", c.Record);
                else if (c.As == Planted::Folder)
                    fs::create_directory(collection_ / "glent.jnl");
                else
                    RunOnLinux("ln -s '" + UnixPathOf(outside_ / "record.txt") + "' '" +
                               UnixPathOf(collection_ / "glent.jnl") + "'");
                // Listed once the record is planted, so the record itself must also outlast the
                // run unchanged.
                const Files inside = CollectionFiles();
                const Files beside = FilesIn(outside_);
                // Makes sure that the listing shows what was planted, folder and link included.
                // Otherwise the comparison after the run could not tell whether it had gone.
                ASSERT_EQ(inside.count("glent.jnl"), 1u) << what;

                RunResult run = Run();
                // The run that stops at the record still exits with 0, so the message on the
                // screen is what tells it from a normal run.
                EXPECT_EQ(run.ExitCode, 0u) << what;
                EXPECT_EQ(run.Screen, AsShown(UnreadableRecord(106))) << what;
                EXPECT_EQ(CollectionFiles(), inside) << what;
                EXPECT_EQ(FilesIn(outside_), beside) << what;
                // Every round of this case makes its own link, and ln -s would fail on a name
                // still taken.
                if (c.As == Planted::UnixLinkElsewhere)
                    RemoveUnixEntries(collection_);
            }
        }
    }
}

// An uncut run first shows the files to end with and the order in which the pairs are taken. Each
// case then delivers the same pairs, makes by hand the renames done before the cut, plants the
// record, and must end with the very same files.
TEST_F(PlantedRecords, ARecordOfOddButValidNamesIsFinishedAsTheUncutRunWouldHaveEnded)
{
    // The d is written as \x64 because a plain d right after \xB6 would be read as one more digit
    // of that escape.
    const std::string accented = "\xC3\x9Cn\xC3\xAF c\xC3\xB6\x64\xC3\xA9 \xE2\x9C\x93";  // accented letters and a check mark
    // Each screen file with its companion, in another case here and there.
    const std::vector<std::pair<std::string, std::string>> delivered = {
        {"a b.an-", "a b.cf-"},
        {"x.y.z.an-", "x.y.z.CF-"},
        {accented + ".an-", accented + ".cf-"},
        {"#%&'()+,;=@[]^_`{}~$!.an-", "#%&'()+,;=@[]^_`{}~$!.cf-"},
        {"COM10.an-", "COM10.cf-"},
        {"CONTENT.an-", "content.cf-"},
        {".leading dot.an-", ".leading dot.cf-"},
        {"UPPER.AN-", "upper.Cf-"},
        {std::string(200, 'L') + ".an-", std::string(200, 'l') + ".cf-"},
    };
    const int deliveredCount = static_cast<int>(delivered.size());
    // Both files of a pair hold the screen file's name, so the contents tell afterwards which pair
    // went to which number.
    auto deliver = [&] {
        ClearCollection();
        Put("vesk.cfg", "5");
        for (const auto& [screen, companion] : delivered) {
            Put(screen, "screen " + screen);
            Put(companion, "config " + screen);
        }
    };
    deliver();
    RunResult uncut = Run();
    ASSERT_EQ(uncut.Screen, AsShown(Joined({CountBlock(5), SummaryBlock(deliveredCount)})));
    const Files expected = CollectionFiles();
    // The order the uncut run took them in, told by where their bytes went,
    // and their companions as delivered.
    std::vector<std::string> order;
    std::vector<std::string> companions;
    // The count was 5, so the nine pairs went to the numbers 6 to 14. Dropping the seven bytes of
    // "screen " from the content leaves the delivered name.
    for (int number = 6; number < 6 + deliveredCount; ++number) {
        order.push_back(expected.at("vesk" + std::to_string(number) + ".ans").substr(7));
        for (const auto& [screen, companion] : delivered) {
            if (screen == order.back())
                companions.push_back(companion);
        }
    }
    // The cases use order and companions by the same index, so each screen file must have found
    // its one companion.
    ASSERT_EQ(companions.size(), delivered.size());

    // The names are UTF-8. Through char8_t the path is converted as such, where plain char would
    // be read in the system's code page.
    auto path = [&](const std::string& name) {
        return collection_ / fs::path(reinterpret_cast<const char8_t*>(name.c_str()));
    };
    auto move = [&](const std::string& from, const std::string& to) { fs::rename(path(from), path(to)); };
    // A hard link gives one file both names, which is the state of a rename done as link and
    // unlink and stopped between the two.
    auto link = [&](const std::string& from, const std::string& to) {
        ASSERT_TRUE(CreateHardLinkW(path(to).c_str(), path(from).c_str(), nullptr)) << GetLastError();
    };
    struct Case {
        const char* What;
        std::function<void()> Cut;
        // The count the run should show once the record is finished: 5 and the pairs the cut had
        // begun, whether their renames were all done or not.
        int CountAfterReplay;
    };
    const Case cases[] = {
        {"cut between the renames of a pair",
         [&] {
             move(order[0], "vesk6.ans");
             move(companions[0], "vesk6.cfg");
             move(order[1], "vesk7.ans");
         },
         7},
        {"cut between the link and the unlink of a screen file's rename",
         [&] {
             // The first pair is wholly in place. The second has its screen file under both names
             // and its companion not yet moved, so finishing it brings the count to 7.
             move(order[0], "vesk6.ans");
             move(companions[0], "vesk6.cfg");
             link(order[1], "vesk7.ans");
         },
         7},
        {"cut between the link and the unlink of a companion's rename",
         [&] {
             move(order[0], "vesk6.ans");
             link(companions[0], "vesk6.cfg");
         },
         6},
    };
    for (const Case& c : cases) {
        deliver();
        c.Cut();
        // The record names all the pairs in the uncut run's order, since a name's place in it
        // gives its number: order[1] belongs at vesk7. The count file still says 5.
        Put("glent.jnl", Naming(order));
        RunResult run = Run();
        EXPECT_EQ(run.ExitCode, 0u) << c.What;
        // What the record did not finish is installed as new: after a count of 7 the summary tells
        // of 5 + 9 - 7 = 7 pairs, after 6 of 8.
        EXPECT_EQ(
            run.Screen,
            AsShown(Joined({CountBlock(c.CountAfterReplay), SummaryBlock(5 + deliveredCount - c.CountAfterReplay)})))
            << c.What;
        // The names are compared as well as the contents, so a second name left over from a link
        // fails here just as a lost file does.
        EXPECT_EQ(CollectionFiles(), expected) << c.What;
    }
}

}  // namespace
