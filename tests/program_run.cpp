/*
 * Runs the built glent as a child process in a temporary directory and gathers its exit code, its
 * output and what it leaves on the disk. SetUp makes that directory with the collection inside,
 * the other methods work under these two paths, and TearDown removes them. A run forks, redirects
 * descriptors in the child and execs; the parent reaps it through WaitForExit and only then reads
 * the output file back. OnEachFilesystem lays a mount over the collection before the test and has
 * to take it off before the directory goes.
 */
#include "program_run.h"

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The program a run starts, in the child once its environment is set: where
// glent is linked statically it loads no preloaded library, so a run given
// kill_shim's settings runs GLENT_KILLABLE_PROGRAM, glent with kill_shim
// linked in.
const char* ProgramOfThisRun()
{
    // Reads the calling process's own environment, so the answer is right only in the child, after
    // its settings are put in place.
    bool shimmed = getenv("GLENT_KILL_CALL") != nullptr || getenv("GLENT_SLOW_CALL") != nullptr;
    return shimmed && GLENT_KILLABLE_PROGRAM[0] != '\0' ? GLENT_KILLABLE_PROGRAM : GLENT_PROGRAM;
}

}  // namespace

void ProgramTest::SetUp()
{
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/glent-e2e-XXXXXX";
    root_ = mkdtemp(pattern);
    collection_ = root_ / "collection";
    fs::create_directory(collection_);
}

void ProgramTest::TearDown() { fs::remove_all(root_); }

void ProgramTest::Put(const std::string& name, const std::string& content)
{
    // The temporary stream is closed at the end of the statement, so the bytes are written out
    // before Put returns.
    std::ofstream(collection_ / name, std::ios::binary) << content;
}

void ProgramTest::PutPairs(const std::string& prefix, int count)
{
    // Numbers start at 0: prefix "P" and count 2 give P0 and P1, with "config P1" in P1.cf-.
    for (int i = 0; i < count; ++i) {
        std::string name = prefix + std::to_string(i);
        Put(name + ".an-", "screen " + name);
        Put(name + ".cf-", "config " + name);
    }
}

std::string ReadWhole(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

Files ContentsOf(const fs::path& folder)
{
    // sshfs keeps a file that is removed while open under a hidden name
    // until the close reaches the server, a moment after the program that
    // closed it may have ended: the listing waits for that to pass.
    Files files;
    // At most 200 looks 10 ms apart, about two seconds; after that the listing is returned with
    // the hidden names still in it.
    for (int look = 0; look < 200; ++look) {
        files.clear();
        bool passing = false;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            passing = passing || name.rfind(".fuse_hidden", 0) == 0;
            files[name] = entry.is_directory() ? "<directory>" : ReadWhole(entry.path());
        }
        if (!passing)
            break;
        usleep(10000);
    }
    return files;
}

Files ProgramTest::Contents() { return ContentsOf(collection_); }

RunResult ProgramTest::RunOnTerminal(const WhileRunning& whileRunning)
{
    fs::path output = root_ / "stdout.txt";
    int terminal = -1;
    // The child gets the new terminal as its standard input, output and error; the parent holds
    // the other end in `terminal`.
    pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        if (chdir(collection_.c_str()) == 0)
            execl(ProgramOfThisRun(), "glent", "ignored", "arguments", static_cast<char*>(nullptr));
        // _exit keeps the forked copy of the test program from running its exit handlers or
        // flushing its buffers a second time.
        _exit(127);
    }
    std::string screen;
    char buffer[4096];
    for (;;) {
        ssize_t count = read(terminal, buffer, sizeof buffer);
        if (count > 0) {
            screen.append(buffer, static_cast<size_t>(count));
            // The callback gets all text since the start, not just the last read, since a read may
            // end in the middle of a line.
            if (whileRunning && !whileRunning(screen, terminal, child))
                break;
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the program has closed the terminal
        }
    }
    // Closing comes before the wait: it hangs up the terminal, and a program still waiting for a
    // key there could otherwise keep WaitForExit waiting forever.
    close(terminal);
    RunResult run;
    run.ExitCode = WaitForExit(child);
    run.Screen = SplitLines(screen, "\r\n");
    run.StandardOutput = ReadWhole(output);
    return run;
}

pid_t ProgramTest::StartWithoutTerminal(int standardOutput, const int* startPipe,
                                        const std::vector<std::string>& environment)
{
    return StartWithoutTerminal({collection_, nullptr}, standardOutput, startPipe, environment);
}

pid_t ProgramTest::StartWithoutTerminal(const RunPlace& place, int standardOutput, const int* startPipe,
                                        const std::vector<std::string>& environment)
{
    // A given Fork has to answer as fork does: 0 in the new process, its id in the caller.
    pid_t child = place.Fork ? place.Fork() : fork();
    if (child == 0) {
        setsid();  // no controlling terminal, as under cron
        // putenv keeps the pointer itself, so the loop goes by reference: the strings have to live
        // until the exec.
        for (const std::string& setting : environment)
            putenv(const_cast<char*>(setting.c_str()));
        dup2(standardOutput, STDOUT_FILENO);
        if (startPipe != nullptr) {
            // The child inherited the write end too; while it held that open, the read below would
            // never see the end of the pipe.
            close(startPipe[1]);
            char byte;
            while (read(startPipe[0], &byte, 1) > 0) {
            }
            close(startPipe[0]);
        }
        if (chdir(place.Directory.c_str()) == 0)
            execl(ProgramOfThisRun(), "glent", static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

RunResult ProgramTest::RunWithoutTerminal(const std::vector<std::string>& environment)
{
    return RunWithoutTerminal({collection_, nullptr}, environment);
}

RunResult ProgramTest::RunWithoutTerminal(const RunPlace& place, const std::vector<std::string>& environment)
{
    fs::path output = root_ / "stdout.txt";
    // Close-on-exec drops this descriptor in the program, while the copy dup2 makes on standard
    // output stays open.
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    RunResult run;
    run.ExitCode = WaitForExit(StartWithoutTerminal(place, out, nullptr, environment));
    close(out);
    run.StandardOutput = ReadWhole(output);
    run.Screen = SplitLines(run.StandardOutput, "\n");
    return run;
}

pid_t StartTool(const std::vector<std::string>& arguments, const fs::path& log, const std::function<bool()>& prepare)
{
    pid_t child = fork();
    if (child == 0) {
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        // Runs after the redirection, so whatever prepare prints lands in the log as well.
        if (prepare && !prepare())
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // execv does not search PATH, so the first argument has to be the path of the tool.
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

int RunTool(const std::vector<std::string>& arguments, const fs::path& log, std::string& said)
{
    int exitCode = WaitForExit(StartTool(arguments, log));
    said = ReadWhole(log);
    return exitCode;
}

void OnEachFilesystem::SetUp()
{
    // Comes first because the mount needs collection_ to exist. A skip further down leaves
    // mounted_ false, and TearDown then only removes the directory.
    ProgramTest::SetUp();
    if (GetParam() == Filesystem::Local)
        return;
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a FUSE filesystem here needs root";
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "there is no /dev/fuse";
    std::vector<std::string> mount;
    if (GetParam() == Filesystem::Fat) {
        if (std::string(GLENT_FUSEFAT).empty() || std::string(GLENT_MKFS_VFAT).empty())
            GTEST_SKIP() << "fusefat or mkfs.vfat is missing: apt-get install fusefat dosfstools";
        fs::path image = root_ / "fat16.img";
        std::string said;
        // mkfs.vfat counts in blocks of 1024 bytes, so 16384 makes an image of 16 MiB.
        ASSERT_EQ(RunTool({GLENT_MKFS_VFAT, "-C", "-F", "16", image.string(), "16384"}, root_ / "mkfs.log", said), 0)
            << said;
        mount = {GLENT_FUSEFAT, "-o", "rw+", image.string(), collection_.string()};
    } else {
        if (std::string(GLENT_BINDFS).empty())
            GTEST_SKIP() << "bindfs is missing: apt-get install bindfs";
        fs::path source = root_ / "source";
        fs::create_directory(source);
        mount = {GLENT_BINDFS, source.string(), collection_.string()};
    }
    std::string said;
    int exitCode = RunTool(mount, root_ / "mount.log", said);
    struct stat above, below;
    // An exit code of 0 is not enough: only a differing device number shows that the collection is
    // a mount of its own.
    mounted_ = exitCode == 0 && stat(root_.c_str(), &above) == 0 && stat(collection_.c_str(), &below) == 0 &&
               above.st_dev != below.st_dev;
    if (!mounted_)
        GTEST_SKIP() << "could not mount (" << mount[0] << ", exit " << exitCode << "): " << said;
}

void OnEachFilesystem::TearDown()
{
    if (mounted_ && umount2(collection_.c_str(), 0) != 0) {
        // A busy mount is detached lazily: it leaves the tree now and ends once its last user is
        // gone.
        EXPECT_EQ(umount2(collection_.c_str(), MNT_DETACH), 0) << "the mount stays at " << collection_;
    }
    ProgramTest::TearDown();
}

const char* FilesystemName(Filesystem filesystem)
{
    switch (filesystem) {
    case Filesystem::Local:
        return "Local";
    case Filesystem::Fat:
        return "Fusefat";
    case Filesystem::Bind:
        return "Bindfs";
    }
    return "Unknown";
}

// GoogleTest finds this by argument type and so prints the parameter by name.
void PrintTo(Filesystem filesystem, std::ostream* out) { *out << FilesystemName(filesystem); }

int WaitForExit(pid_t program)
{
    int status = 0;
    while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit codes end at 255, so the two ranges cannot meet: a program ended by SIGKILL (9) gives
    // 1009.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

ScreenLines SplitLines(const std::string& text, const std::string& lineEnd)
{
    ScreenLines lines;
    size_t start = 0;
    // With "\r\n" as line end, "a\r\nb" gives "a" and then "b<no line end>"; empty text gives no
    // lines. lineEnd must not be empty, or start would never move on.
    for (size_t end; (end = text.find(lineEnd, start)) != std::string::npos; start = end + lineEnd.size())
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start) + "<no line end>");
    return lines;
}

std::vector<std::string> InstalledPairs(const Files& files, int firstNumber)
{
    std::vector<std::string> names;
    auto countFile = files.find("vesk.cfg");
    if (countFile == files.end()) {
        ADD_FAILURE() << "no vesk.cfg";
        return names;
    }
    int count = std::stoi(countFile->second);
    for (int number = firstNumber; number <= count; ++number) {
        std::string base = "vesk" + std::to_string(number);
        auto screen = files.find(base + ".ans");
        auto companion = files.find(base + ".cfg");
        // The 7 skips "screen ": a screen file holding "screen P1" needs "config P1" beside it.
        // The end() checks stand first because the later ones dereference the iterators.
        if (screen == files.end() || companion == files.end() || screen->second.rfind("screen ", 0) != 0 ||
            companion->second != "config " + screen->second.substr(7)) {
            ADD_FAILURE() << base << " is not a whole pair";
            continue;
        }
        names.push_back(screen->second.substr(7));
    }
    // With firstNumber 8 and a count of 9 this expects 1 + 2 * 2 = 5 files; with a count of 7,
    // just the count file.
    EXPECT_EQ(files.size(), 1 + 2 * static_cast<size_t>(count - firstNumber + 1))
        << "the directory holds more than the count file and the installed pairs";
    return names;
}
