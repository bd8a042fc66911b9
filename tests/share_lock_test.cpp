// Two machines that share one collection folder over sshfs take turns
// through GLENT.LCK: the machine-local flock on "." does not reach across
// two mounts. Machine A is the test's own; machine B has a host name, pids
// and mounts of its own (its mount is not seen here), on the same boot, as
// a second computer on the network would. Each runs glent through its own
// mount of the served folder. Without root, /dev/fuse, namespaces or the
// tools the tests report themselves skipped.
#include <fcntl.h>
#include <sys/wait.h>

#include "killed_run.h"
#include "sshfs_share.h"

namespace {

namespace fs = std::filesystem;

// A second machine on this host. Its first process stands for its init and
// only waits to be killed: with it every process of the machine ends.
class Machine {
public:
    ~Machine() { End(); }

    // Gives why it could not be made, or "".
    std::string Start(const std::string& hostName)
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return std::string("no pipe: ") + strerror(errno);
        ownPids_ = open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
        // Only the children made from here on are in the new pid namespace:
        // the first of them is the machine's init, and this process goes
        // back to its own namespace for the children after it.
        if (ownPids_ < 0 || unshare(CLONE_NEWPID) != 0) {
            int error = errno;
            close(ready[0]);
            close(ready[1]);
            return std::string("no pid namespace of its own for a second machine: ") + strerror(error);
        }
        init_ = fork();
        setns(ownPids_, CLONE_NEWPID);
        if (init_ == 0) {
            int error = 0;
            if (unshare(CLONE_NEWUTS | CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                sethostname(hostName.data(), hostName.size()) != 0 ||
                mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                error = errno;
            (void)!write(ready[1], &error, sizeof error);
            if (error != 0)
                _exit(1);
            for (;;)
                pause();
        }
        close(ready[1]);
        int error = EAGAIN;
        if (init_ < 0 || read(ready[0], &error, sizeof error) != sizeof error || error != 0) {
            close(ready[0]);
            End();
            return std::string("no second machine: ") + strerror(error);
        }
        close(ready[0]);
        std::string spaces = "/proc/" + std::to_string(init_) + "/ns/";
        pids_ = open((spaces + "pid").c_str(), O_RDONLY | O_CLOEXEC);
        names_ = open((spaces + "uts").c_str(), O_RDONLY | O_CLOEXEC);
        mounts_ = open((spaces + "mnt").c_str(), O_RDONLY | O_CLOEXEC);
        if (pids_ < 0 || names_ < 0 || mounts_ < 0)
            return std::string("the second machine's namespaces cannot be opened: ") + strerror(errno);
        return "";
    }

    // Puts the calling process on the machine, but for its pids.
    bool Enter() const { return setns(names_, CLONE_NEWUTS) == 0 && setns(mounts_, CLONE_NEWNS) == 0; }

    // A child process on the machine, as fork() gives it.
    pid_t Fork() const
    {
        if (setns(pids_, CLONE_NEWPID) != 0)
            return -1;
        pid_t child = fork();
        if (child == 0) {
            if (!Enter())
                _exit(126);
            return 0;
        }
        setns(ownPids_, CLONE_NEWPID);
        return child;
    }

    // Where this process finds a path as the machine sees it.
    fs::path Seen(const fs::path& path) const
    {
        return fs::path("/proc/" + std::to_string(init_) + "/root") / path.relative_path();
    }

    void End()
    {
        if (init_ > 0) {
            kill(init_, SIGKILL);
            waitpid(init_, nullptr, 0);
        }
        init_ = -1;
        for (int* space : {&pids_, &names_, &mounts_, &ownPids_}) {
            if (*space >= 0)
                close(*space);
            *space = -1;
        }
    }

private:
    pid_t init_ = -1;
    int ownPids_ = -1;
    int pids_ = -1;
    int names_ = -1;
    int mounts_ = -1;
};

// A machine's side of the share: the holder its runs name in a lock, its
// mount, and how a process is made there.
struct Side {
    std::string Holder;
    fs::path Directory;
    std::function<pid_t()> Fork;
};

std::string Lock(const std::string& system, const std::string& machine, const std::string& instance,
                 const std::string& process)
{
    return "GLENT lock of a collection in use\r\nsystem " + system + "\r\nmachine " + machine + "\r\ninstance " +
           instance + "\r\nprocess " + process + "\r\nprogress 0000000000\r\nend\r\n";
}

// Where a link leads, or nothing for what is not a link.
fs::path LinkTarget(const fs::path& path)
{
    std::error_code error;
    fs::path target = fs::read_symlink(path, error);
    return error ? fs::path() : target;
}

// The names in the collection that are neither the count file's nor an
// installed prompt's, for a failure's message.
std::string Others(const Files& files)
{
    std::string others;
    for (const auto& [name, content] : files) {
        if (name.rfind("vesk", 0) != 0)
            others += " " + name;
    }
    return others.empty() ? "" : ", also there:" + others;
}

bool Waited(const ScreenLines& screen) { return !screen.empty() && screen[0].rfind("Waiting for ", 0) == 0; }

// Whether the program is still running; it is not reaped.
bool Running(pid_t program)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// The collection is root_/collection on the server, mounted at root_/machine-a
// here and at root_/machine-b on machine B. What the test puts there and
// looks at, it does on the server.
class TwoMachines : public KilledRun {
protected:
    void SetUp() override
    {
        KilledRun::SetUp();
        std::string why = SshfsShare::Missing();
        if (!why.empty())
            GTEST_SKIP() << why;
        char host[256] = {};
        ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
        fs::path mountA = root_ / "machine-a";
        fs::path mountB = root_ / "machine-b";
        fs::create_directory(mountA);
        fs::create_directory(mountB);
        why = share_.Serve(root_, collection_);
        // Made before A's mount, so that B holds no copy of it.
        if (why.empty())
            why = machineB_.Start("machine-b");
        if (why.empty())
            sshfsB_ = share_.Mount(mountB, why, [this] { return machineB_.Enter(); }, machineB_.Seen(mountB));
        if (why.empty())
            sshfsA_ = share_.Mount(mountA, why);
        if (!why.empty())
            GTEST_SKIP() << why;
        hostA_ = host;
        sides_[0] = {hostA_ + " (Linux)", mountA, nullptr};
        sides_[1] = {"machine-b (Linux)", mountB, [this] { return machineB_.Fork(); }};
    }

    void TearDown() override
    {
        if (sshfsA_ > 0) {
            Unmount(root_ / "machine-a");
            Stop(sshfsA_);
        }
        // sshfs unmounts its mount on the machine as it ends.
        if (sshfsB_ > 0)
            Stop(sshfsB_);
        machineB_.End();
        share_.StopServing();
        KilledRun::TearDown();
    }

    fs::path OutputPath(const std::string& run) const { return root_ / (run + ".txt"); }

    pid_t Start(const Side& side, const std::string& run, const std::vector<std::string>& environment = {},
                const int* startPipe = nullptr)
    {
        int out = open(OutputPath(run).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_t program = StartWithoutTerminal({side.Directory, side.Fork}, out, startPipe, environment);
        close(out);
        return program;
    }

    RunResult Finish(pid_t program, const std::string& run)
    {
        RunResult result;
        if (program <= 0) {
            ADD_FAILURE() << "the run " << run << " could not be started";
            return result;
        }
        result.ExitCode = WaitForExit(program);
        result.StandardOutput = ReadWhole(OutputPath(run));
        result.Screen = SplitLines(result.StandardOutput, "\n");
        return result;
    }

    RunResult Run(const Side& side, const std::vector<std::string>& environment = {})
    {
        return Finish(Start(side, "run", environment), "run");
    }

    // The settings for kill_shim in a run.
    static std::vector<std::string> Shimmed(const std::vector<std::string>& settings)
    {
        std::vector<std::string> environment = {std::string("LD_PRELOAD=") + GLENT_KILL_SHIM,
                                                "ASAN_OPTIONS=verify_asan_link_order=0"};
        environment.insert(environment.end(), settings.begin(), settings.end());
        return environment;
    }

    static std::vector<std::string> KilledAt(const Cut& cut)
    {
        return Shimmed({std::string("GLENT_KILL_CALL=") + cut.Call, "GLENT_KILL_AT=" + std::to_string(cut.Nth)});
    }

    // A run after a cut one: it finished that run's pass from its record,
    // then went on with every pair still delivered.
    void ExpectFinished(const RunResult& run, const std::string& where)
    {
        EXPECT_EQ(run.ExitCode, 0) << where;
        ASSERT_GE(run.Screen.size(), 2u) << where;
        int pairs = static_cast<int>(delivered_.size());
        int shown = std::stoi(run.Screen[1].substr(19));
        EXPECT_EQ(run.Screen, Joined({CountBlock(shown), SummaryBlock(pairs - shown)})) << where;
        EXPECT_EQ(InstalledPairs(Contents(), 1), delivered_) << where;
    }

    // The first line the run shows, once it has shown one ("" if it ends
    // or takes too long before that).
    std::string FirstLine(pid_t program, const std::string& run)
    {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            std::string screen = ReadWhole(OutputPath(run));
            if (screen.find('\n') != std::string::npos)
                return screen.substr(0, screen.find('\n'));
            if (!Running(program) || Elapsed(start) > kPatienceMilliseconds)
                return "";
            Pause();
        }
    }

    SshfsShare share_;
    Machine machineB_;
    pid_t sshfsA_ = -1;
    pid_t sshfsB_ = -1;
    std::string hostA_;
    Side sides_[2];
};

TEST_F(TwoMachines, RunsStartedTogetherOrApartTakeTurnsAndTheLaterWaitsForTheEarlier)
{
    // A run of this many pairs takes longer on sshfs than the second for
    // which FUSE may show the later run the lock as it was just made,
    // empty, so that the later run names its holder. Started apart, the
    // first run's removals are slowed, so that it outlasts the head start
    // however fast the share is: the later one always meets its lock.
    constexpr int kPairs = 300;
    struct Round {
        int First;
        int ApartMilliseconds;
    };
    const Round rounds[] = {{0, 0}, {1, 0}, {0, 0}, {1, 0}, {0, 0}, {1, 0},
                            {0, 100}, {1, 200}, {0, 300}, {1, 400}, {0, 500}, {1, 500}};
    for (const Round& round : rounds) {
        const Side& first = sides_[round.First];
        const Side& second = sides_[1 - round.First];
        std::string where = "first on " + first.Holder + ", the other " +
                            std::to_string(round.ApartMilliseconds) + " ms later";
        PutCollection(kPairs);
        pid_t programs[2];
        if (round.ApartMilliseconds == 0) {
            int start[2];
            ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
            programs[0] = Start(first, "first", {}, start);
            programs[1] = Start(second, "second", {}, start);
            close(start[0]);
            close(start[1]);  // lets both go
        } else {
            programs[0] = Start(first, "first", Shimmed({"GLENT_SLOW_CALL=unlink", "GLENT_SLOW_MS=2"}));
            usleep(static_cast<useconds_t>(round.ApartMilliseconds) * 1000);
            programs[1] = Start(second, "second");
        }
        RunResult runs[2] = {Finish(programs[0], "first"), Finish(programs[1], "second")};
        // Whichever took the collection installed every pair; the other one
        // waited for it, and then found them installed.
        ASSERT_NE(Waited(runs[0].Screen), Waited(runs[1].Screen))
            << where << ": " << ::testing::PrintToString(runs[0].Screen) << " and "
            << ::testing::PrintToString(runs[1].Screen);
        int winner = Waited(runs[0].Screen) ? 1 : 0;
        const Side& winnerSide = winner == 0 ? first : second;
        EXPECT_EQ(runs[winner].ExitCode, 0) << where;
        EXPECT_EQ(runs[winner].Screen, Joined({CountBlock(0), SummaryBlock(kPairs)})) << where;
        EXPECT_EQ(runs[1 - winner].ExitCode, 0) << where;
        EXPECT_EQ(runs[1 - winner].Screen,
                  Joined({WaitingFor(winnerSide.Holder), CountBlock(kPairs), SummaryBlock(0)}))
            << where;
        Files files = Contents();
        EXPECT_EQ(InstalledPairs(files, 1), delivered_) << where << Others(files);
    }
}

TEST_F(TwoMachines, AHolderKilledOnMachineBIsFinishedByTheNextRunThere)
{
    // Its lock is stale there: the same machine, boot and pids, the process gone.
    constexpr int kPairs = 100;
    const Cut cuts[] = {
        {"unlink", 1, "with the first screen file under both names"},
        {"unlink", kPairs + 1, "with a screen file half way under both names"},
        {"unlink", 2 * kPairs, "with the last companion under both names"},
    };
    for (const Cut& cut : cuts) {
        PutCollection(kPairs);
        RunResult killed = Run(sides_[1], KilledAt(cut));
        ASSERT_EQ(killed.ExitCode, 1000 + SIGKILL) << cut.Where;
        EXPECT_TRUE(fs::exists(collection_ / "GLENT.LCK")) << cut.Where;
        ExpectFinished(Run(sides_[1]), cut.Where);
    }
}

// Waits two minutes.
TEST_F(TwoMachines, AHolderKilledOnMachineBIsWaitedForOnMachineAUntilItsLockIsRemoved)
{
    constexpr int kPairs = 100;
    PutCollection(kPairs);
    RunResult killed = Run(sides_[1], KilledAt({"unlink", kPairs + 1, ""}));
    ASSERT_EQ(killed.ExitCode, 1000 + SIGKILL);
    Files left = Contents();

    // Only machine B can tell that its holder has gone.
    RunResult waited = Run(sides_[0]);
    EXPECT_EQ(waited.ExitCode, 0);
    EXPECT_EQ(waited.Screen, Joined({WaitingFor("machine-b (Linux)"), GaveUpOn("machine-b (Linux)")}));
    EXPECT_EQ(Contents(), left);

    // As the block asks, on machine A.
    ASSERT_TRUE(fs::remove(sides_[0].Directory / "GLENT.LCK"));
    ExpectFinished(Run(sides_[0]), "after the lock was removed by hand");
}

// Waits two minutes and more.
TEST_F(TwoMachines, AHolderSlowerThanTwoMinutesIsWaitedOutOnTheOtherMachine)
{
    // Every pair takes a second of sleeps (a rename on sshfs is a link and
    // an unlink), and the holder's progress is rewritten about as often.
    constexpr int kPairs = 125;
    PutCollection(kPairs);
    pid_t holder = Start(sides_[0], "holder", Shimmed({"GLENT_SLOW_CALL=unlink", "GLENT_SLOW_MS=500"}));
    // Pairs delivered once the holder's pass has begun are left to the next run.
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (!fs::exists(collection_ / "vesk1.ans") && Running(holder) && Elapsed(start) < kPatienceMilliseconds)
        Pause();
    ASSERT_TRUE(fs::exists(collection_ / "vesk1.ans")) << "the holder did not begin its pass";
    constexpr int kLatePairs = 5;
    PutPairs("q", kLatePairs);
    for (int i = 0; i < kLatePairs; ++i)
        delivered_.push_back("q" + std::to_string(i));
    pid_t waiter = Start(sides_[1], "waiter");

    RunResult held = Finish(holder, "holder");
    RunResult waited = Finish(waiter, "waiter");
    EXPECT_EQ(held.ExitCode, 0);
    EXPECT_EQ(held.Screen, Joined({CountBlock(0), SummaryBlock(kPairs)}));
    EXPECT_EQ(waited.ExitCode, 0);
    EXPECT_EQ(waited.Screen, Joined({WaitingFor(sides_[0].Holder), CountBlock(kPairs), SummaryBlock(kLatePairs)}));
    EXPECT_EQ(InstalledPairs(Contents(), 1), delivered_);
}

TEST_F(TwoMachines, PlantedLocksAreWaitedForOnBothMachinesUntilABreakAndNeverFollowed)
{
    const fs::path elsewhere = root_ / "elsewhere.lck";
    const fs::path nowhere = root_ / "nowhere.lck";
    const std::string windowsLock = Lock("Windows", "NODE-W", "", "4242 133000000000000000");
    std::ofstream(elsewhere, std::ios::binary) << windowsLock;
    const std::string full = Lock("Linux", "node-l", "b0075 4026531836", "12 34");
    struct Planted {
        const char* What;
        std::function<void(const fs::path& lock)> Plant;
        ScreenLines FirstLine;
    };
    auto content = [](const std::string& bytes) {
        return [bytes](const fs::path& lock) { std::ofstream(lock, std::ios::binary) << bytes; };
    };
    const Planted planted[] = {
        {"an empty file", content(""), WaitingForUnreadableLock()},
        {"a lock cut before its closing line", content(full.substr(0, full.size() - 5)), WaitingForUnreadableLock()},
        {"a lock with more after its closing line", content(full + "end\r\n"), WaitingForUnreadableLock()},
        {"a directory", [](const fs::path& lock) { fs::create_directory(lock); }, WaitingForUnreadableLock()},
        {"a link to a lock elsewhere", [&](const fs::path& lock) { fs::create_symlink(elsewhere, lock); },
         WaitingForUnreadableLock()},
        {"a link to nothing", [&](const fs::path& lock) { fs::create_symlink(nowhere, lock); },
         WaitingForUnreadableLock()},
        {"a Windows machine's lock", content(windowsLock), WaitingFor("NODE-W (Windows)")},
        {"a lock of a DOS machine without a name", content(Lock("DOS", "", "", "")),
         WaitingFor("an unnamed machine (DOS)")},
        // Not stale for machine A: another boot of its name.
        {"a lock of another machine of machine A's name",
         content(Lock("Linux", hostA_, "another-boot 1", "1 1")),
         WaitingFor(sides_[0].Holder)},
    };
    // Each in a folder of its own, all at once: a lock that cannot be read
    // is named only after some seconds.
    constexpr int kCases = sizeof planted / sizeof planted[0];
    struct Case {
        std::string Folder;
        Files Before;
        fs::path LinkBefore;
        pid_t Programs[2];
    };
    std::vector<Case> cases(kCases);
    for (int i = 0; i < kCases; ++i) {
        Case& one = cases[i];
        one.Folder = "case" + std::to_string(i);
        fs::path folder = collection_ / one.Folder;
        fs::create_directory(folder);
        std::ofstream(folder / "vesk.cfg") << "0";
        for (const char* name : {"a", "b", "c"}) {
            std::ofstream(folder / (std::string(name) + ".an-")) << "screen " << name;
            std::ofstream(folder / (std::string(name) + ".cf-")) << "config " << name;
        }
        planted[i].Plant(folder / "GLENT.LCK");
        one.Before = ContentsOf(folder);
        one.LinkBefore = LinkTarget(folder / "GLENT.LCK");
        for (int side = 0; side < 2; ++side) {
            Side there = sides_[side];
            there.Directory /= one.Folder;
            one.Programs[side] = Start(there, one.Folder + "-" + std::to_string(side));
        }
    }
    for (int i = 0; i < kCases; ++i) {
        for (int side = 0; side < 2; ++side) {
            EXPECT_EQ(FirstLine(cases[i].Programs[side], cases[i].Folder + "-" + std::to_string(side)),
                      planted[i].FirstLine[0])
                << planted[i].What << " on " << sides_[side].Holder;
        }
    }
    for (const Case& one : cases) {
        for (pid_t program : one.Programs)
            kill(program, SIGINT);
    }
    for (int i = 0; i < kCases; ++i) {
        const Case& one = cases[i];
        for (int side = 0; side < 2; ++side) {
            RunResult run = Finish(one.Programs[side], one.Folder + "-" + std::to_string(side));
            EXPECT_EQ(run.ExitCode, 255) << planted[i].What << " on " << sides_[side].Holder;
            EXPECT_EQ(run.Screen, Joined({planted[i].FirstLine, {"^C"}}))
                << planted[i].What << " on " << sides_[side].Holder;
        }
        // A link is left as it was, and what it leads to as well.
        EXPECT_EQ(ContentsOf(collection_ / one.Folder), one.Before) << planted[i].What;
        EXPECT_EQ(LinkTarget(collection_ / one.Folder / "GLENT.LCK"), one.LinkBefore) << planted[i].What;
    }
    EXPECT_EQ(ReadWhole(elsewhere), windowsLock);
    EXPECT_FALSE(fs::exists(nowhere));
}

}  // namespace
