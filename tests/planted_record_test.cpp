// The record of a run, glent.jnl, as the built program meets it on Linux.
// One that glent did not write (made by hand, or planted by anyone who may
// write into the collection) stops the run before anything changes, inside
// the collection or outside it. One that glent wrote, with names that are
// odd but valid here, finishes a cut run as if it had not been cut.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_tree.h"
#include "program_run.h"
#include "scoped_environment.h"

namespace {

namespace fs = std::filesystem;

std::string RecordText(const std::vector<std::string>& lines)
{
    std::string text = "GLENT record of a run in progress\r\n";
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text + "end\r\n";
}

// A recorded screen file as glent writes it: its length, a blank, the name.
std::string Entry(const std::string& name) { return std::to_string(name.size()) + " " + name; }

class RunRecord : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        outside_ = root_ / "outside";
    }

    // An empty collection and an empty directory beside it.
    void Fresh()
    {
        fs::remove_all(collection_);
        fs::remove_all(outside_);
        fs::create_directory(collection_);
        fs::create_directory(outside_);
    }

    // Runs glent killed with SIGKILL just before the nth call of the named
    // C library function (kill_shim); gives its exit.
    int RunKilledBefore(const std::string& call, int nth)
    {
        ScopedEnvironment shim({{"LD_PRELOAD", GLENT_KILL_SHIM},
                                {"GLENT_KILL_CALL", call},
                                {"GLENT_KILL_AT", std::to_string(nth)},
                                {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
        return RunOnTerminal().ExitCode;
    }

    fs::path outside_;
};

TEST_F(RunRecord, RecordThatGlentDidNotWriteChangesNothingAnywhere)
{
    // A name that could not stand in a record as glent writes it, or a
    // record not in its form, or a glent.jnl that is none of its own. The
    // pass would take screen file 6 next; the collection has a delivered
    // pair as well.
    struct Planted {
        const char* What;
        std::function<void()> Plant;
        bool WithCountFile;
    };
    auto plant = [&](const std::vector<std::string>& lines) {
        return [this, lines] { Put("glent.jnl", RecordText(lines)); };
    };
    const std::string outsideScreen = (outside_ / "victim.an-").string();
    const Planted planted[] = {
        {"a name that leads out of the collection", plant({"count 5", Entry("../outside/victim.an-")}), true},
        {"an absolute path", plant({"count 5", Entry(outsideScreen)}), true},
        {"a path through a link to a directory",
         [&] {
             fs::create_directory_symlink(outside_, collection_ / "through");
             Put("glent.jnl", RecordText({"count 5", Entry("through/victim.an-")}));
         },
         true},
        {"the name of a temporary count file", plant({"count 5", Entry("glent-000001.tmp")}), true},
        {"the count file's name, with no count file", plant({"count 5", Entry("vesk.cfg")}), false},
        {"a length that takes in the CR", plant({"count 5", "8 new.an-\r"}), true},
        {"no entries", plant({"count 30000"}), true},
        {"a count with leading zeros", plant({"count 0005", Entry("new.an-")}), true},
        {"a length with a leading zero", plant({"count 5", "07 new.an-"}), true},
        {"the count -0", plant({"count -0", Entry("new.an-")}), true},
        {"glent.jnl a link to a record elsewhere",
         [&] {
             std::ofstream(outside_ / "record.jnl", std::ios::binary) << RecordText({"count 5", Entry("new.an-")});
             fs::create_symlink(outside_ / "record.jnl", collection_ / "glent.jnl");
         },
         true},
        {"glent.jnl a directory", [&] { fs::create_directory(collection_ / "glent.jnl"); }, true},
    };
    for (const Planted& record : planted) {
        for (bool numberedScreenThere : {true, false}) {
            for (bool outsideCompanionThere : {true, false}) {
                SCOPED_TRACE(std::string(record.What) + (numberedScreenThere ? ", vesk6.ans there" : "") +
                             (outsideCompanionThere ? ", victim.cf- outside" : ""));
                Fresh();
                if (record.WithCountFile)
                    Put("vesk.cfg", "5");
                Put("vesk5.ans", "screen five");
                Put("vesk5.cfg", "config five");
                if (numberedScreenThere)
                    Put("vesk6.ans", "screen six");
                Put("new.an-", "new screen");
                Put("new.cf-", "new config");
                if (outsideCompanionThere)
                    std::ofstream(outside_ / "victim.cf-") << "outside config";
                record.Plant();
                FileTree collectionBefore = TreeOf(collection_);
                FileTree outsideBefore = TreeOf(outside_);

                RunResult run = RunOnTerminal();
                EXPECT_EQ(run.ExitCode, 0);
                EXPECT_EQ(run.Screen, UnreadableRecord(106));
                EXPECT_EQ(TreeOf(collection_), collectionBefore);
                EXPECT_EQ(TreeOf(outside_), outsideBefore);
            }
        }
    }
}

TEST_F(RunRecord, CutRunWithOddButValidNamesEndsAsIfItHadNotBeenCut)
{
    const std::vector<std::string> odd = {"two words", "back\\slash", "co:lon", "star*", "what?",
                                          "\x80\xC3\xA9\xFF", "new\nline"};
    auto deliver = [&] {
        Fresh();
        Put("vesk.cfg", "3");
        for (const std::string& base : odd) {
            Put(base + ".an-", "screen " + base);
            Put(base + ".cf-", "config " + base);
        }
    };
    deliver();
    RunResult uncut = RunOnTerminal();
    ASSERT_EQ(uncut.Screen, Joined({CountBlock(3), SummaryBlock(7)}));
    const FileTree uncutTree = TreeOf(collection_);

    struct Cut {
        const char* Call;
        int Nth;
        int InstalledByTheCutRun;
        const char* Where;
    };
    // Each pair is two no-replace renames; the count is saved by a plain
    // rename, and then the record moves aside, by one more, to be removed.
    const Cut cuts[] = {
        {"renameat2", 1, 0, "with the record written, before any rename"},
        {"renameat2", 4, 2, "between the renames of the second pair"},
        {"renameat2", 9, 4, "after four pairs"},
        {"renameat2", 14, 7, "between the renames of the last pair"},
        {"renameat2", 15, 7, "with the count saved, before the record moves aside"},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.Where);
        deliver();
        ASSERT_EQ(RunKilledBefore(cut.Call, cut.Nth), 1000 + SIGKILL);
        ASSERT_TRUE(fs::exists(collection_ / "glent.jnl"));
        RunResult rerun = RunOnTerminal();
        EXPECT_EQ(rerun.ExitCode, 0);
        EXPECT_EQ(rerun.Screen,
                  Joined({CountBlock(3 + cut.InstalledByTheCutRun), SummaryBlock(7 - cut.InstalledByTheCutRun)}));
        EXPECT_EQ(TreeOf(collection_), uncutTree);
    }
}

TEST_F(RunRecord, RecordIsReadableByOthersAndWritableByItsOwnerAlone)
{
    struct Case {
        mode_t Umask;
        fs::perms Mode;
    };
    const Case cases[] = {{0, fs::perms(0644)}, {077, fs::perms(0600)}};
    for (const Case& c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.Umask));
        Fresh();
        Put("vesk.cfg", "0");
        PutPairs("p", 1);
        mode_t before = umask(c.Umask);
        int exitCode = RunKilledBefore("renameat2", 1);
        umask(before);
        ASSERT_EQ(exitCode, 1000 + SIGKILL);
        EXPECT_EQ(fs::symlink_status(collection_ / "glent.jnl").permissions(), c.Mode);
    }
}

}  // namespace
