// What the packages hand a user: the files `cmake --install` puts down, the
// zips' members, the texts for DOS and Windows users, and the manual page.
// They look at the build tree they were built in, or at the one named by
// GLENT_PACKAGED_BUILD (with GLENT_PACKAGED_WINDOWS_EXE, the glent.exe that
// build was given).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Modes = std::map<std::string, std::string>;  // name, permission bits in octal

struct PackagedBuild {
    fs::path Directory;
    fs::path DosExe;      // empty when the build makes no GLENT.EXE
    fs::path WindowsExe;  // empty when the build was given no glent.exe
    bool WindowsExeBuiltHere = false;  // not one made elsewhere and given to the build
};

PackagedBuild TheBuild()
{
    PackagedBuild build;
    const char* directory = getenv("GLENT_PACKAGED_BUILD");
    build.Directory = directory != nullptr ? directory : GLENT_BUILD_DIR;
    if (GLENT_DOS_BUILT)
        build.DosExe = build.Directory / "GLENT.EXE";
    const char* windowsExe = getenv("GLENT_PACKAGED_WINDOWS_EXE");
    build.WindowsExe = directory != nullptr ? (windowsExe != nullptr ? windowsExe : "") : GLENT_WINDOWS_EXE;
    build.WindowsExeBuiltHere = directory == nullptr && GLENT_WINDOWS_BUILT;
    return build;
}

const std::string kVersion = GLENT_VERSION;

std::string Read(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The little-endian number of the given size at a place in a file's bytes
// (ELF for ARM and x86, and PE, are little-endian); 0 past the end.
uint64_t Number(const std::string& bytes, uint64_t at, size_t size)
{
    uint64_t value = 0;
    if (at + size > bytes.size())
        return 0;
    for (size_t i = size; i-- > 0;)
        value = value << 8 | static_cast<uint8_t>(bytes[static_cast<size_t>(at) + i]);
    return value;
}

// Whether a Linux program needs no library of the system it runs on: an
// ELF program with no program interpreter (PT_INTERP).
bool LinkedStatically(const fs::path& program)
{
    std::string elf = Read(program);
    if (elf.size() < 52 || elf.compare(0, 4, "\x7f" "ELF") != 0)
        return false;
    bool wide = elf[4] == 2;
    uint64_t table = wide ? Number(elf, 32, 8) : Number(elf, 28, 4);
    uint64_t entrySize = Number(elf, wide ? 54 : 42, 2);
    uint64_t count = Number(elf, wide ? 56 : 44, 2);
    for (uint64_t i = 0; i < count; ++i) {
        if (Number(elf, table + i * entrySize, 4) == 3)
            return false;
    }
    return count > 0;
}

struct CommandResult {
    int ExitCode = -1;
    std::string Output;  // standard output and standard error together
};

CommandResult RunCommand(const std::string& command)
{
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    for (size_t count; (count = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.Output.append(buffer, count);
    int status = pclose(pipe);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool CommandExists(const std::string& command) { return RunCommand("command -v " + command).ExitCode == 0; }

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// A name DOS shows whole: 8.3, in upper case.
bool IsDosName(const std::string& name)
{
    size_t dot = name.find('.');
    return dot >= 1 && dot <= 8 && name.size() - dot - 1 <= 3 &&
           name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.") == std::string::npos &&
           name.find('.', dot + 1) == std::string::npos;
}

// Where a text stops being plain DOS text that any editor or TYPE shows
// whole: printable ASCII, every line ending in CR LF and at most maxColumns
// long, at most maxLines lines. Empty when it keeps to that.
std::string DosTextProblem(const std::string& text, size_t maxColumns, size_t maxLines = SIZE_MAX)
{
    if (text.size() < 2 || text.substr(text.size() - 2) != "\r\n")
        return "the last line has no CR LF";
    size_t lineNumber = 1;
    size_t column = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            ++at;
            ++lineNumber;
            column = 0;
            continue;
        }
        if (byte < 0x20 || byte > 0x7E)
            return "line " + std::to_string(lineNumber) + ": byte " + std::to_string(byte) +
                   " is not printable ASCII";
        if (++column > maxColumns)
            return "line " + std::to_string(lineNumber) + " is longer than " + std::to_string(maxColumns) +
                   " characters";
    }
    size_t lines = lineNumber - 1;
    if (lines > maxLines)
        return std::to_string(lines) + " lines, more than " + std::to_string(maxLines);
    return "";
}

// The zips' 8.3 names: a stem and the version's digits, GLENT100.ZIP for
// DOS and GLENW100.ZIP for Windows at 1.0.0; more digits shorten GLEN.
std::string ZipName(char system)
{
    std::string digits;
    for (char c : kVersion) {
        if (c != '.')
            digits += c;
    }
    size_t kept = digits.size() < 7 ? std::min<size_t>(4, 7 - digits.size()) : 0;
    return std::string("GLEN").substr(0, kept) + system + digits + ".ZIP";
}

struct Zip {
    std::string Name;
    std::string System;                       // as the zip's description names it
    std::map<std::string, fs::path> Members;  // name in the zip, the build's file
};

// The zips the build makes for DOS and Windows users.
std::vector<Zip> TheZips(const PackagedBuild& build)
{
    std::vector<Zip> zips;
    fs::path staged = build.Directory / "packaging";
    if (!build.DosExe.empty())
        zips.push_back({ZipName('T'), "DOS",
                        {{"GLENT.EXE", build.DosExe},
                         {"GLENT.TXT", staged / "dos/GLENT.TXT"},
                         {"FILE_ID.DIZ", staged / "dos/FILE_ID.DIZ"}}});
    if (!build.WindowsExe.empty())
        zips.push_back({ZipName('W'), "Windows",
                        {{"glent.exe", build.WindowsExe},
                         {"README.TXT", staged / "windows/README.TXT"},
                         {"FILE_ID.DIZ", staged / "windows/FILE_ID.DIZ"}}});
    return zips;
}

class Packaging : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/glent-packaging-XXXXXX";
        root_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Installs the build into a folder of the test, as a packager does.
    CommandResult Install(const std::string& prefix)
    {
        return RunCommand("DESTDIR=" + Quoted(root_) + " " + GLENT_CMAKE + " --install " + Quoted(build_.Directory) +
                   " --prefix " + prefix);
    }

    // Unpacks one of the build's zips into a folder of the test named after it.
    CommandResult Unzip(const std::string& zip, fs::path* unpacked)
    {
        *unpacked = root_ / zip;
        fs::create_directory(*unpacked);
        return RunCommand("cd " + Quoted(*unpacked) + " && " + GLENT_CMAKE + " -E tar xf " +
                          Quoted(build_.Directory / "packages" / zip));
    }

    // Each of the build's zips, unpacked, for check to look at.
    void ForEachUnpackedZip(const std::vector<Zip>& zips, const std::function<void(const Zip&, const fs::path&)>& check)
    {
        for (const Zip& zip : zips) {
            SCOPED_TRACE(zip.Name);
            fs::path unpacked;
            CommandResult unzip = Unzip(zip.Name, &unpacked);
            ASSERT_EQ(unzip.ExitCode, 0) << unzip.Output;
            check(zip, unpacked);
        }
    }

    // Every entry under a directory with its permission bits.
    static Modes TreeModes(const fs::path& top)
    {
        Modes modes;
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            struct stat info;
            lstat(entry.path().c_str(), &info);
            std::string name = fs::relative(entry.path(), top).string();
            char octal[8];
            snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(info.st_mode & 07777));
            modes[entry.is_directory() ? name + "/" : name] = octal;
        }
        return modes;
    }

    fs::path root_;
    PackagedBuild build_ = TheBuild();
};

TEST_F(Packaging, InstallPutsDownTheProgramItsPageAndItsDocumentsOnly)
{
    // Directories must come out rwxr-xr-x also for a build run under a
    // group-writable umask.
    mode_t savedMask = umask(0002);
    CommandResult install = Install("/usr/local");
    umask(savedMask);
    ASSERT_EQ(install.ExitCode, 0) << install.Output;

    Modes expected = {
        {"usr/", "0755"},
        {"usr/local/", "0755"},
        {"usr/local/bin/", "0755"},
        {"usr/local/bin/glent", "0755"},
        {"usr/local/share/", "0755"},
        {"usr/local/share/doc/", "0755"},
        {"usr/local/share/doc/glent/", "0755"},
        {"usr/local/share/doc/glent/README.gz", "0644"},
        {"usr/local/share/doc/glent/changelog.gz", "0644"},
        {"usr/local/share/doc/glent/copyright", "0644"},
        {"usr/local/share/man/", "0755"},
        {"usr/local/share/man/man1/", "0755"},
        {"usr/local/share/man/man1/glent.1.gz", "0644"},
    };
    fs::path share = root_ / "usr/local/share/glent";
    if (!build_.DosExe.empty() || !build_.WindowsExe.empty())
        expected["usr/local/share/glent/"] = "0755";
    if (!build_.DosExe.empty()) {
        expected["usr/local/share/glent/dos/"] = "0755";
        expected["usr/local/share/glent/dos/GLENT.EXE"] = "0644";
        expected["usr/local/share/glent/dos/GLENT.TXT"] = "0644";
    }
    if (!build_.WindowsExe.empty()) {
        expected["usr/local/share/glent/windows/"] = "0755";
        expected["usr/local/share/glent/windows/glent.exe"] = "0644";
        expected["usr/local/share/glent/windows/README.TXT"] = "0644";
    }
    if (LinkedStatically(build_.Directory / "glent")) {
        expected["usr/local/share/lintian/"] = "0755";
        expected["usr/local/share/lintian/overrides/"] = "0755";
        expected["usr/local/share/lintian/overrides/glent"] = "0644";
    }
    EXPECT_EQ(TreeModes(root_), expected);

    // The programs and their texts are the zips' very files.
    if (!build_.DosExe.empty()) {
        EXPECT_EQ(Read(share / "dos/GLENT.EXE"), Read(build_.DosExe));
        EXPECT_EQ(Read(share / "dos/GLENT.TXT"), Read(build_.Directory / "packaging/dos/GLENT.TXT"));
    }
    if (!build_.WindowsExe.empty()) {
        EXPECT_EQ(Read(share / "windows/glent.exe"), Read(build_.WindowsExe));
        EXPECT_EQ(Read(share / "windows/README.TXT"), Read(build_.Directory / "packaging/windows/README.TXT"));
    }
}

// The users' README sends them to the DOS and Windows programs: every such
// path it names is installed, and every installed one is named.
TEST_F(Packaging, UsersReadmeNamesTheProgramsForOtherSystemsThatAreInstalled)
{
    CommandResult install = Install("/usr");
    ASSERT_EQ(install.ExitCode, 0) << install.Output;
    CommandResult readme = RunCommand("gzip -dc " + Quoted(root_ / "usr/share/doc/glent/README.gz"));
    ASSERT_EQ(readme.ExitCode, 0) << readme.Output;
    EXPECT_NE(readme.Output.find("Version " + kVersion + "."), std::string::npos) << "the version is missing";

    std::set<std::string> named;
    const std::string kShare = "/usr/share/glent/";
    for (size_t at = 0; (at = readme.Output.find(kShare, at)) != std::string::npos;) {
        size_t end = readme.Output.find_first_of(" \n", at);
        named.insert(readme.Output.substr(at + 1, end - at - 1));
        at = end;
    }
    std::set<std::string> programs;
    if (fs::exists(root_ / "usr/share/glent")) {
        for (const auto& entry : fs::recursive_directory_iterator(root_ / "usr/share/glent")) {
            std::string extension = entry.path().extension().string();
            if (extension == ".EXE" || extension == ".exe")
                programs.insert(fs::relative(entry.path(), root_).string());
        }
    }
    EXPECT_EQ(named, programs);
}

// Debian wants them compressed at the best level and without a time stamp,
// so that the same text always gives the same bytes.
TEST_F(Packaging, PageAndChangelogAreCompressedTheWayDebianWants)
{
    CommandResult install = Install("/usr");
    ASSERT_EQ(install.ExitCode, 0) << install.Output;
    const struct {
        const char* Installed;
        const char* Built;
    } kDocuments[] = {
        {"usr/share/man/man1/glent.1.gz", "packaging/glent.1"},
        {"usr/share/doc/glent/README.gz", "packaging/README"},
        {"usr/share/doc/glent/changelog.gz", "packaging/changelog"},
    };
    for (const auto& document : kDocuments) {
        SCOPED_TRACE(document.Installed);
        std::string compressed = Read(root_ / document.Installed);
        ASSERT_GE(compressed.size(), 10u);
        EXPECT_EQ(compressed.substr(0, 2), "\x1f\x8b");
        EXPECT_EQ(compressed.substr(4, 4), std::string(4, '\0')) << "a time stamp in the gzip header";
        EXPECT_EQ(compressed[3] & 0x08, 0) << "a file name in the gzip header";
        EXPECT_EQ(compressed[8], 2) << "not compressed at the best level";
        CommandResult text = RunCommand("gzip -dc " + Quoted(root_ / document.Installed));
        EXPECT_EQ(text.ExitCode, 0);
        EXPECT_EQ(text.Output, Read(build_.Directory / document.Built));
    }
    // Debian takes the package's version from the changelog's first entry as well.
    std::vector<std::string> changelog = Lines(Read(build_.Directory / "packaging/changelog"));
    ASSERT_FALSE(changelog.empty());
    EXPECT_EQ(changelog[0], "glent (" + kVersion + ") unstable; urgency=medium");
}

// The texts DOS and Windows users read: any editor or TYPE shows them whole.
TEST_F(Packaging, TextsForDosAndWindowsKeepToPlainDosText)
{
    const fs::path kTexts[] = {
        build_.Directory / "packaging/dos/GLENT.TXT",
        build_.Directory / "packaging/windows/README.TXT",
    };
    for (const fs::path& path : kTexts) {
        SCOPED_TRACE(path.string());
        EXPECT_TRUE(IsDosName(path.filename().string())) << "not an 8.3 name in upper case";
        std::string text = Read(path);
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.find("Version " + kVersion + "."), std::string::npos) << "the version is missing";
        EXPECT_EQ(DosTextProblem(text, 79), "");
    }
}

// "15,066 bytes": the size as the texts write it.
std::string SizeInBytes(const fs::path& program)
{
    std::string digits = std::to_string(fs::file_size(program));
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits + " bytes";
}

TEST_F(Packaging, TextsForDosAndWindowsGiveTheSizeOfTheirProgram)
{
    std::string dosText = Read(build_.Directory / "packaging/dos/GLENT.TXT");
    std::string windowsText = Read(build_.Directory / "packaging/windows/README.TXT");
    // A line break may fall inside "N bytes" in the text.
    for (std::string* text : {&dosText, &windowsText}) {
        for (size_t at; (at = text->find("\r\n")) != std::string::npos;)
            text->replace(at, 2, " ");
    }
    if (!build_.DosExe.empty()) {
        EXPECT_NE(dosText.find(SizeInBytes(build_.DosExe)), std::string::npos)
            << "GLENT.TXT does not say GLENT.EXE's size, " << SizeInBytes(build_.DosExe);
    }
    // The small stand-in another test gives the build is not the program the text is about.
    if (build_.WindowsExeBuiltHere) {
        EXPECT_NE(windowsText.find(SizeInBytes(build_.WindowsExe)), std::string::npos)
            << "README.TXT does not say glent.exe's size, " << SizeInBytes(build_.WindowsExe);
    }
}

// What a DOS machine or a BBS's file area lists: each zip's whole name,
// with the version, and not the same for DOS and Windows.
TEST_F(Packaging, ZipsHaveNamesDosShowsWhole)
{
    std::vector<Zip> zips = TheZips(build_);
    if (zips.empty())
        GTEST_SKIP() << "this build makes neither GLENT.EXE nor glent.exe";
    std::set<std::string> names;
    for (const Zip& zip : zips) {
        SCOPED_TRACE(zip.Name);
        EXPECT_TRUE(IsDosName(zip.Name)) << "not an 8.3 name in upper case";
        EXPECT_TRUE(fs::is_regular_file(build_.Directory / "packages" / zip.Name)) << "the zip is missing";
        names.insert(zip.Name);
    }
    EXPECT_EQ(names.size(), zips.size()) << "the zips for DOS and Windows have the same name";
}

TEST_F(Packaging, ZipsHoldExactlyTheProgramItsTextAndTheirDescription)
{
    std::vector<Zip> zips = TheZips(build_);
    if (zips.empty())
        GTEST_SKIP() << "this build makes neither GLENT.EXE nor glent.exe";

    ForEachUnpackedZip(zips, [](const Zip& zip, const fs::path& unpacked) {
        std::set<std::string> names;
        for (const auto& [name, mode] : TreeModes(unpacked))
            names.insert(name);
        std::set<std::string> expectedNames;
        for (const auto& [name, source] : zip.Members)
            expectedNames.insert(name);
        EXPECT_EQ(names, expectedNames);
        for (const auto& [name, source] : zip.Members)
            EXPECT_EQ(Read(unpacked / name), Read(source)) << name << " differs from " << source;
    });
}

// FILE_ID.DIZ is what a BBS shows as the zip's description when it is
// uploaded: at most 10 lines of at most 45 columns, plain DOS text.
TEST_F(Packaging, ZipsDescribeThemselvesTheWayABbsTakesIt)
{
    std::vector<Zip> zips = TheZips(build_);
    if (zips.empty())
        GTEST_SKIP() << "this build makes neither GLENT.EXE nor glent.exe";

    ForEachUnpackedZip(zips, [](const Zip& zip, const fs::path& unpacked) {
        std::string description = Read(unpacked / "FILE_ID.DIZ");
        ASSERT_FALSE(description.empty()) << "no FILE_ID.DIZ";
        EXPECT_EQ(DosTextProblem(description, 45, 10), "");
        std::string firstLine = description.substr(0, description.find("\r\n"));
        EXPECT_NE(firstLine.find("GLENT"), std::string::npos) << firstLine;
        EXPECT_NE(firstLine.find(kVersion), std::string::npos) << "the version is missing: " << firstLine;
        EXPECT_NE(firstLine.find(" " + zip.System + " "), std::string::npos) << firstLine;
    });
}

// What Windows shows under the file's Properties, Details: the version
// resource's strings, UTF-16 keys each followed by its value.
TEST_F(Packaging, WindowsProgramCarriesItsNameVersionAndDescription)
{
    if (!build_.WindowsExeBuiltHere)
        GTEST_SKIP() << "this build does not make glent.exe itself";
    std::string program = Read(build_.WindowsExe);
    auto wide = [](const std::string& text) {
        std::string bytes;
        for (char c : text)
            bytes += std::string{c, '\0'};
        return bytes;
    };
    auto value = [&](const std::string& key) {
        size_t at = program.find(wide(key) + std::string(2, '\0'));
        if (at == std::string::npos)
            return std::string("(no " + key + ")");
        at += 2 * key.size();
        while (at + 1 < program.size() && program[at] == '\0' && program[at + 1] == '\0')
            at += 2;
        std::string text;
        for (; at + 1 < program.size() && (program[at] != '\0' || program[at + 1] != '\0'); at += 2)
            text += program[at];
        return text;
    };
    EXPECT_EQ(value("ProductName"), "GLENT");
    EXPECT_EQ(value("ProductVersion"), kVersion);
    EXPECT_EQ(value("FileVersion"), kVersion);
    EXPECT_EQ(value("FileDescription").rfind("GLENT, installer of newly delivered prompts", 0), 0u)
        << value("FileDescription");
}

// A statically linked glent (armhf's) is one on purpose, and lintian is
// told so, with the reason, for that tag and that file alone; a glent
// linked with the system's libraries overrides nothing.
TEST_F(Packaging, LintianIsToldWhyTheProgramIsLinkedStaticallyAndOfNothingElse)
{
    CommandResult install = Install("/usr");
    ASSERT_EQ(install.ExitCode, 0) << install.Output;
    fs::path overrides = root_ / "usr/share/lintian/overrides/glent";
    if (!LinkedStatically(build_.Directory / "glent")) {
        EXPECT_FALSE(fs::exists(root_ / "usr/share/lintian")) << "a program linked with the system's libraries";
        return;
    }
    std::vector<std::string> comments, lines;
    for (const std::string& line : Lines(Read(overrides)))
        (line.rfind("#", 0) == 0 ? comments : lines).push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"glent: statically-linked-binary [usr/bin/glent]"}));
    EXPECT_FALSE(comments.empty()) << "the override does not say why";
}

// What Windows checks before it starts a program: glent.exe is a console
// program for 32-bit x86, which 32-bit and 64-bit Windows run, and asks
// for no Windows later than 7 (6.1).
TEST_F(Packaging, WindowsProgramStartsOn32BitWindows7)
{
    if (!build_.WindowsExeBuiltHere)
        GTEST_SKIP() << "this build does not make glent.exe itself";
    std::string program = Read(build_.WindowsExe);
    ASSERT_EQ(program.substr(0, 2), "MZ");
    uint64_t header = Number(program, 0x3c, 4);
    ASSERT_LT(header, program.size());
    ASSERT_EQ(program.substr(static_cast<size_t>(header), 4), std::string("PE\0\0", 4));
    EXPECT_EQ(Number(program, header + 4, 2), 0x14cu) << "not a program for 32-bit x86 (i386)";
    uint64_t optional = header + 24;
    EXPECT_EQ(Number(program, optional, 2), 0x10bu) << "not a PE32 optional header";
    uint64_t subsystemVersion = Number(program, optional + 48, 2) << 16 | Number(program, optional + 50, 2);
    EXPECT_LE(subsystemVersion, 6u << 16 | 1u) << "asks for a Windows later than 7";
    EXPECT_EQ(Number(program, optional + 68, 2), 3u) << "not a console program";
}

TEST_F(Packaging, ManualPageRendersWithoutAWarning)
{
    if (!CommandExists("groff"))
        GTEST_SKIP() << "groff is not installed: apt-get install groff-base";
    CommandResult render = RunCommand("groff -man -ww -z " + Quoted(build_.Directory / "packaging/glent.1"));
    EXPECT_EQ(render.ExitCode, 0);
    EXPECT_EQ(render.Output, "");
}

TEST_F(Packaging, ManualPageHasTheVersionAndEverySection)
{
    std::vector<std::string> sections;
    std::string title;
    std::string nameLine;
    std::vector<std::string> lines = Lines(Read(build_.Directory / "packaging/glent.1"));
    for (size_t at = 0; at < lines.size(); ++at) {
        if (lines[at].rfind(".TH ", 0) == 0)
            title = lines[at];
        if (lines[at].rfind(".SH ", 0) == 0) {
            std::string heading = lines[at].substr(4);
            if (heading.size() >= 2 && heading.front() == '"' && heading.back() == '"')
                heading = heading.substr(1, heading.size() - 2);
            sections.push_back(heading);
            if (heading == "NAME" && at + 1 < lines.size())
                nameLine = lines[at + 1];
        }
    }
    EXPECT_NE(title.find("\"glent " + kVersion + "\""), std::string::npos) << title;
    EXPECT_EQ(sections, (std::vector<std::string>{"NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "EXIT STATUS",
                                                  "DIAGNOSTICS", "SIGNALS", "NOTES", "EXAMPLES", "SEE ALSO"}));
    // What apropos and whatis index.
    EXPECT_EQ(nameLine.rfind("glent \\- ", 0), 0u) << nameLine;
}

}  // namespace
