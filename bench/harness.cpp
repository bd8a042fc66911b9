// Times glent against the floor, the Python script and the shell loop on
// fresh collections of N delivered pairs, interleaved and repeated, and
// prints a table of medians. Only the program's own run is timed.
//
//   harness GLENT FLOOR PYTHON_SCRIPT SHELL_LOOP PLOT_SCRIPT OUTPUT_DIR [N ...]
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Command goes to execvp word by word, and a first word without a slash is looked up on PATH.
// MostPairs is inclusive: the loop, with 5000, runs at 5000 pairs and sits out 10000.
struct Tool {
    std::string Name;
    std::vector<std::string> Command;
    long MostPairs;  // the slow ones are left out of the large runs
};

struct Sample {
    double Seconds;
    long PeakKiB;
};

// Mixed-case 8.3 stems, unique without regard to case; small unique payloads.
void MakeCollection(const fs::path& directory, long pairs)
{
    fs::create_directories(directory);
    std::ofstream(directory / "vesk.cfg") << "0";
    const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // The seed is fixed, so collections of one size get the same names in each repeat and for each
    // tool.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (long i = 0; i < pairs; ++i) {
        std::string stem;
        long rest = i;
        for (int position = 0; position < 8; ++position) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // Four letters come from the generator and four characters from i in base 36, lowest
            // digit first: i = 37 gives b, b, a, a. That tail alone keeps the stems apart, up to
            // 36^4 = 1,679,616 pairs.
            char c = letters[position < 4 ? (state >> 33) % 26 : rest % 36];
            if (position >= 4)
                rest /= 36;
            stem += (state >> 40) & 1 ? static_cast<char>(toupper(c)) : c;
        }
        std::string payload = "prompt " + std::to_string(i) + "\r\n";
        for (const char* extension : {".an-", ".cf-"}) {
            // O_EXCL turns a clash of names into an error instead of a collection with fewer pairs
            // than asked for.
            int fd = open((directory / (stem + extension)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0 || write(fd, payload.data(), payload.size()) < 0 || close(fd) != 0) {
                perror("making the collection");
                exit(1);
            }
        }
    }
}

// The time covers the fork, the exec, the run and its exit. An end other than exit status 0 stops
// the whole benchmark, so a failed run adds nothing to the medians.
Sample RunTool(const Tool& tool, const fs::path& directory)
{
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = fork();
    if (child == 0) {
        setsid();  // no terminal: glent's lines go to standard output
        // Standard error is left as it is, so that a tool's complaint is still seen.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& word : tool.Command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // _exit and not exit: the child holds a copy of the parent's stdio buffers, which exit
        // would flush a second time. A command that cannot be started shows as wait status 127 *
        // 256 = 32512.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // The usage is that of this child and the children it waited for. getrusage with
    // RUSAGE_CHILDREN would give the largest peak of the tools run so far.
    wait4(child, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s failed in %s (wait status %d)\n", tool.Name.c_str(), directory.c_str(), status);
        exit(1);
    }
    // The nanosecond difference may be negative and the sum still holds: from 1.9 s to 3.1 s is 2
    // - 0.8 = 1.2.
    return Sample{static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9,
                  usage.ru_maxrss};
}

// Every tool must have done the whole job, or its time means nothing. The
// count is 16 bits: 65,536 numbers, after which the names come round again,
// are taken, and the remaining pairs stay as delivered.
void CheckCollection(const Tool& tool, const fs::path& directory, long pairs)
{
    long installable = std::min(pairs, 65536L);
    std::ifstream countFile(directory / "vesk.cfg");
    std::string count;
    countFile >> count;
    long entries = 0;
    long delivered = 0;
    for (const auto& entry : fs::directory_iterator(directory)) {
        ++entries;
        std::string name = entry.path().filename().string();
        delivered += name.size() > 4 && name.compare(name.size() - 4, 4, ".an-") == 0;
    }
    // Renaming keeps the number of entries, so two per pair and vesk.cfg must remain, and a
    // leftover temporary file fails the check. The numbers run 1 to 32767, then -32768 up to 0:
    // 60000 pairs end at count -5536, while 100000 end at 0 with 34464 still delivered.
    bool whole = count == std::to_string(static_cast<int16_t>(installable)) && entries == 2 * pairs + 1 &&
                 delivered == pairs - installable && fs::exists(directory / "vesk1.ans") &&
                 fs::exists(directory / ("vesk" + std::to_string(static_cast<int16_t>(installable)) + ".cfg"));
    if (!whole) {
        fprintf(stderr, "%s left %s incomplete (count %s, %ld entries, %ld delivered)\n", tool.Name.c_str(),
                directory.c_str(), count.c_str(), entries, delivered);
        exit(1);
    }
}

// Sorts its own copy, so the caller's order stays. There must be at least one value: with none,
// middle - 1 would wrap around. An even number gives the mean of the middle two: 1, 2, 3, 10 give
// 2.5.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

bool CommandWorks(const std::string& command) { return system((command + " > /dev/null 2>&1").c_str()) == 0; }

// Instructions in user space for one run, from callgrind, which counts the
// same on a busy machine as on an idle one.
std::string Instructions(const Tool& tool, const fs::path& directory)
{
    std::string command = "cd '" + directory.string() + "' && valgrind --tool=callgrind --callgrind-out-file=/dev/null";
    for (const std::string& word : tool.Command)
        command += " '" + word + "'";
    // The order of the redirections matters: standard error goes to the pipe first, then standard
    // output is thrown away. The other way round both would be lost, and with them the total that
    // sed picks out.
    command += " 2>&1 >/dev/null | sed -n 's/.*Collected : //p'";
    FILE* pipe = popen(command.c_str(), "r");
    char line[64] = {0};
    // No line from sed means that no total was printed; the empty text becomes "n/a" below.
    if (pipe == nullptr || fgets(line, sizeof line, pipe) == nullptr)
        line[0] = '\0';
    if (pipe != nullptr)
        pclose(pipe);
    std::string count = line;
    while (!count.empty() && (count.back() == '\n' || count.back() == ' '))
        count.pop_back();
    return count.empty() ? "n/a" : count;
}

}  // namespace

// Timed rounds fill the medians, the medians become the table and the data file, and callgrind and
// gnuplot add their parts only where they are installed. A failed run exits at once and leaves the
// scratch directory behind with the collection it failed on.
int main(int argc, char** argv)
{
    if (argc < 7) {
        fprintf(stderr, "usage: harness GLENT FLOOR PYTHON_SCRIPT SHELL_LOOP PLOT_SCRIPT OUTPUT_DIR [N ...]\n");
        return 2;
    }
    // Each tool runs inside its collection, so its path must not be relative.
    auto absolute = [](const char* path) { return fs::absolute(path).string(); };
    std::vector<Tool> tools = {
        {"glent", {absolute(argv[1])}, LONG_MAX},
        {"floor", {absolute(argv[2])}, LONG_MAX},
        {"python", {"python3", absolute(argv[3])}, LONG_MAX},
        {"loop", {"bash", absolute(argv[4])}, 5000},
    };
    std::string plotScript = absolute(argv[5]);
    fs::path output = argv[6];
    fs::create_directories(output);
    std::vector<long> sizes = {1000, 5000, 10000, 20000, 60000, 100000};
    if (argc > 7) {
        sizes.clear();
        // Each N must be at least 1, as CheckCollection asks for vesk1.ans.
        for (int i = 7; i < argc; ++i)
            sizes.push_back(atol(argv[i]));
    }

    // On the same filesystem as the system's temporary directory.
    const char* temporary = getenv("TMPDIR");
    std::string base = std::string(temporary != nullptr ? temporary : "/tmp") + "/glent-bench-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable copy that ends in a null.
    std::vector<char> templateName(base.begin(), base.end());
    templateName.push_back('\0');
    fs::path scratch = mkdtemp(templateName.data());

    // median seconds by size and tool; glent's largest peak by size
    std::map<long, std::map<std::string, double>> medians;
    std::map<long, long> glentPeakKiB;
    for (long pairs : sizes) {
        // Odd numbers of repeats, so that each median is a time that was really measured: 7 at
        // 1000 pairs, 5 at 20000, 3 at 60000.
        int repeats = pairs >= 50000 ? 3 : pairs >= 20000 ? 5 : 7;
        std::map<std::string, std::vector<double>> seconds;
        for (int repeat = 0; repeat < repeats; ++repeat) {
            // Interleaved, with the order turned each round.
            for (size_t turn = 0; turn < tools.size(); ++turn) {
                // Round 0 starts with glent, round 1 with floor, and so on, so that a drift in the
                // machine's speed does not fall on the same tool each time.
                const Tool& tool = tools[(turn + repeat) % tools.size()];
                // A tool passed over gets no entry in seconds, and so none in medians; the table
                // tests for that with count.
                if (pairs > tool.MostPairs)
                    continue;
                fs::path directory = scratch / "collection";
                // A run uses its collection up, so the next one needs a new one. The sync writes
                // the new files out beforehand, to keep that work out of the timed run.
                fs::remove_all(directory);
                MakeCollection(directory, pairs);
                sync();
                Sample sample = RunTool(tool, directory);
                CheckCollection(tool, directory, pairs);
                seconds[tool.Name].push_back(sample.Seconds);
                if (tool.Name == "glent")
                    glentPeakKiB[pairs] = std::max(glentPeakKiB[pairs], sample.PeakKiB);
            }
        }
        for (const auto& [name, values] : seconds)
            medians[pairs][name] = Median(values);
        fprintf(stderr, "%ld pairs done\n", pairs);
    }

    std::ostringstream table;
    table << "| pairs | glent ms | floor ms | python ms | loop ms | glent/floor | python/floor | loop/glent "
             "| glent us/pair | floor us/pair | glent peak MiB |\n";
    table << "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    std::ofstream data(output / "time-per-pair.dat");
    data << "# pairs glent floor python loop (microseconds per pair)\n";
    for (long pairs : sizes) {
        auto& m = medians[pairs];
        // The test with count comes first because m[name] would add a missing tool with a time of
        // 0, and later tests would then find it.
        auto ms = [&](const char* name) {
            char cell[32];
            if (m.count(name))
                snprintf(cell, sizeof cell, "%.1f", m[name] * 1000);
            else
                snprintf(cell, sizeof cell, "-");
            return std::string(cell);
        };
        // Microseconds per pair: 0.5 s for 10000 pairs is 50.
        auto perPair = [&](const char* name) { return m.count(name) ? m[name] * 1e6 / static_cast<double>(pairs) : 0.0; };
        char loopRatio[32] = "-";
        if (m.count("loop"))
            snprintf(loopRatio, sizeof loopRatio, "%.1f", m["loop"] / m["glent"]);
        char row[512];
        snprintf(row, sizeof row, "| %ld | %s | %s | %s | %s | %.3f | %.3f | %s | %.2f | %.2f | %.1f |\n", pairs,
                 ms("glent").c_str(), ms("floor").c_str(), ms("python").c_str(), ms("loop").c_str(),
                 m["glent"] / m["floor"], m["python"] / m["floor"], loopRatio, perPair("glent"),
                 perPair("floor"), static_cast<double>(glentPeakKiB[pairs]) / 1024.0);
        table << row;
        data << pairs << ' ' << perPair("glent") << ' ' << perPair("floor") << ' ' << perPair("python") << ' ';
        // The mark keeps the fifth column filled where the loop did not run; a 0 would read as a
        // measured time.
        if (m.count("loop"))
            data << perPair("loop");
        else
            data << '?';
        data << '\n';
    }
    // Closed here because gnuplot runs while this stream is still in scope, and rows left in its
    // buffer would not be in the file.
    data.close();

    for (long large : {60000L, 100000L}) {
        if (!medians.count(10000) || !medians.count(large))
            continue;
        // A ratio of 1.00 means that time grows in step with the pairs. With 0.1 s at 10000 (10 us
        // each) and 0.72 s at 60000 (12 us each) it is 1.20.
        double ratio = (medians[large]["glent"] / static_cast<double>(large)) / (medians[10000]["glent"] / 10000);
        char line[128];
        snprintf(line, sizeof line, "%sglent's time per pair at %ld pairs is %.2f times that at 10000.\n",
                 large == 60000 ? "\n" : "", large, ratio);
        table << line;
    }

    if (CommandWorks("command -v valgrind")) {
        long pairs = 10000;
        table << "\nInstructions in user space for one run of " << pairs << " pairs (callgrind):\n";
        for (const char* name : {"glent", "floor"}) {
            // The result is used without a test for the end, so the names in this loop must be
            // among those in tools.
            const Tool& tool = *std::find_if(tools.begin(), tools.end(), [&](const Tool& t) { return t.Name == name; });
            fs::path directory = scratch / "collection";
            fs::remove_all(directory);
            MakeCollection(directory, pairs);
            table << "- " << name << ": " << Instructions(tool, directory) << "\n";
        }
    }
    fs::remove_all(scratch);

    std::ofstream(output / "results.md") << table.str();
    printf("%s", table.str().c_str());

    if (CommandWorks("command -v gnuplot")) {
        // The double quotes are for the shell and the single quotes inside them for gnuplot, which
        // gets the output directory as its variable results. A plot that fails does not change the
        // exit status, as the results are already written.
        std::string plot = "gnuplot -e \"results='" + output.string() + "'\" '" + plotScript + "'";
        if (system(plot.c_str()) == 0)
            printf("\nPlot: %s\n", (output / "time-per-pair.png").c_str());
    }
    return 0;
}
