// Who a run on Linux says it is in the lock of a collection, and which
// locks it knows for those of a boot of its machine that has ended. The
// system's ids are given by the test through the backend's table of calls.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "../platform/dos.h"
#include "../platform/host_posix.h"
#include "known_installation.h"

namespace {

// The id is fed to the run through the given files, and the digest is what the lock must then
// show, so the two have to stay a matching pair. The cases below also spell this id out in
// capitals and with one wrong letter; those strings must change with it.
const char* const kMachineId = kKnownMachineId;
const char* const kDigest = kKnownInstallationDigest;
const char kBoot[] = "6c1e54a9-1b2f-4d3e-8a7b-0c9d8e7f6a5b";
const char kEndedBoot[] = "a1b2c3d4-e5f6-4789-8abc-def012345678";

// What the system's files hold for this run; a path not given reads as missing.
std::map<std::string, std::string> gSystemFiles;
std::string gFolder;

// Takes the place of open in the backend's table. A path in gSystemFiles is answered from the map,
// with ENOENT for the content "<missing>"; another path goes on to the real call. The content is
// first written to a real file, so that the backend gets a true descriptor to read and close.
int OpenGiven(const char* path, int flags, mode_t mode)
{
    auto given = gSystemFiles.find(path);
    if (given == gSystemFiles.end())
        return kRealHostSyscalls.Open(path, flags, mode);
    // The number is the path's place in the sorted map, which keeps the copies apart: with the
    // three ids set, /etc/machine-id is given0, boot_id given1 and D-Bus's id given2.
    std::string file = gFolder + "/given" + std::to_string(std::distance(gSystemFiles.begin(), given));
    if (given->second == "<missing>") {
        errno = ENOENT;
        return -1;
    }
    // O_TRUNC is needed because the next case writes the same copy again; a shorter id would
    // otherwise keep the tail of a longer one.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (write(fd, given->second.data(), given->second.size()) != static_cast<ssize_t>(given->second.size()))
        return -1;
    close(fd);
    return kRealHostSyscalls.Open(file.c_str(), flags, mode);
}

class HostIdentityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be an array and not a
        // pointer to a literal.
        char folder[] = "/tmp/glent-identity-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        gFolder = folder;
        gSystemFiles.clear();
        gHostSyscalls = kRealHostSyscalls;
        gHostSyscalls.Open = OpenGiven;
    }
    void TearDown() override
    {
        gHostSyscalls = kRealHostSyscalls;
        std::string command = "rm -rf " + gFolder;
        EXPECT_EQ(system(command.c_str()), 0);
    }

    // Identifies the run with these ids and gives the lock's instance line.
    static std::string InstanceWith(const std::string& machineId, const std::string& dbusId,
                                    const std::string& boot = std::string(kBoot) + "\n")
    {
        // All three are set on every call, so that no id of an earlier case stays behind. They
        // remain in the map afterwards, for a DosBootEnded that follows.
        gSystemFiles["/etc/machine-id"] = machineId;
        gSystemFiles["/var/lib/dbus/machine-id"] = dbusId;
        gSystemFiles["/proc/sys/kernel/random/boot_id"] = boot;
        DosRunner self;
        DosIdentifyRunner(self);
        return std::string(self.Instance.Chars, self.Instance.Length);
    }

    static std::string PidSpace()
    {
        // stat follows the link in /proc, so the number is the namespace's own inode and not the
        // link's. It is the last word of the instance line.
        struct stat info;
        EXPECT_EQ(stat("/proc/self/ns/pid", &info), 0);
        return std::to_string(info.st_ino);
    }

    static DosRunner Holder(const std::string& system, const std::string& machine, const std::string& instance)
    {
        DosRunner holder;
        holder.System = TextOf(system.c_str());
        holder.Machine = TextOf(machine.c_str());
        holder.Instance = TextOf(instance.c_str());
        holder.Process = TextOf("5 6");
        return holder;
    }

    static std::string HostName()
    {
        DosRunner self;
        DosIdentifyRunner(self);
        return self.Machine.Chars;
    }
};

TEST_F(HostIdentityTest, TheLockNamesTheInstallationByItsDigestAloneAndTheBoot)
{
    const std::string boot = std::string(" ") + kBoot + " " + PidSpace();
    const std::string id = std::string(kMachineId) + "\n";
    struct Case {
        const char* What;
        std::string MachineId;
        std::string DbusId;
        std::string Instance;
    };
    // An id is accepted with 32 hexadecimal digits in either case, not all zeros, and nothing on a
    // second line. Where neither file gives one, the first word is "unknown", while boot and
    // namespace stay. substr(1) leaves 31 digits.
    const Case cases[] = {
        {"systemd's machine id", id, "<missing>", kDigest + boot},
        {"the same in capitals", "0F1E2D3C4B5A69788796A5B4C3D2E1F0\n", "<missing>", kDigest + boot},
        {"D-Bus's, where systemd's is missing", "<missing>", id, kDigest + boot},
        {"D-Bus's, where systemd's is not yet made", "uninitialized\n", id, kDigest + boot},
        {"none", "<missing>", "<missing>", "unknown" + boot},
        {"an empty one", "", "", "unknown" + boot},
        {"one digit short", std::string(kMachineId).substr(1) + "\n", "<missing>", "unknown" + boot},
        {"a letter that is no digit", "0g1e2d3c4b5a69788796a5b4c3d2e1f0\n", "<missing>", "unknown" + boot},
        {"all zeros", std::string(32, '0') + "\n", "<missing>", "unknown" + boot},
        {"a second line", id + "x\n", "<missing>", "unknown" + boot},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InstanceWith(c.MachineId, c.DbusId), c.Instance) << c.What;
    // Without a usable boot id the namespace is dropped as well: the line has two words instead of
    // three.
    EXPECT_EQ(InstanceWith(id, "<missing>", "<missing>"), std::string(kDigest) + " unknown");
    EXPECT_EQ(InstanceWith(id, "<missing>", "not a boot id\n"), std::string(kDigest) + " unknown");
}

// Only a lock of this host and installation from another boot: a
// container of this boot (another pid namespace), another installation or
// one that is unknown, another machine or system are not of an ended boot.
TEST_F(HostIdentityTest, ALockIsOfAnEndedBootOnlyWithThisHostAndInstallationAndAnotherBoot)
{
    const std::string host = HostName();
    const std::string pids = PidSpace();
    const std::string id = std::string(kMachineId) + "\n";
    const std::string ended = std::string(kDigest) + " " + kEndedBoot + " " + pids;
    struct Case {
        const char* What;
        DosRunner Holder;
        bool Ended;
    };
    // For another installation the digest's first character becomes 1 and the rest is taken from
    // kDigest + 1, so that one digit differs. That row holds only while the digest does not itself
    // begin with 1.
    const Case cases[] = {
        {"another boot", Holder("Linux", host, ended), true},
        {"another boot, in a container of it", Holder("Linux", host, std::string(kDigest) + " " + kEndedBoot + " 4026532500"), true},
        {"this boot, in a container", Holder("Linux", host, std::string(kDigest) + " " + kBoot + " 4026532500"), false},
        {"this boot", Holder("Linux", host, std::string(kDigest) + " " + kBoot + " " + pids), false},
        {"another installation", Holder("Linux", host, std::string("1") + (kDigest + 1) + " " + kEndedBoot + " " + pids), false},
        {"an installation that is unknown", Holder("Linux", host, std::string("unknown ") + kEndedBoot + " " + pids), false},
        {"another host", Holder("Linux", host + "2", ended), false},
        {"another system", Holder("Windows", host, ended), false},
        {"a lock of an older GLENT", Holder("Linux", host, std::string(kEndedBoot) + " " + pids), false},
        {"a boot id in capitals", Holder("Linux", host, std::string(kDigest) + " A1B2C3D4-E5F6-4789-8ABC-DEF012345678 " + pids), false},
        {"no pid namespace", Holder("Linux", host, std::string(kDigest) + " " + kEndedBoot), false},
        {"more after it", Holder("Linux", host, ended + " 1"), false},
    };
    // Gives this run the installation and boot that the holders are compared with.
    InstanceWith(id, "<missing>");
    for (const Case& c : cases)
        EXPECT_EQ(DosBootEnded(c.Holder), c.Ended) << c.What;

    // Without its own installation or boot a run cannot tell.
    InstanceWith("<missing>", "<missing>");
    // Both sides say "unknown" here, and that does not count as the same installation.
    EXPECT_FALSE(DosBootEnded(Holder("Linux", host, "unknown " + std::string(kEndedBoot) + " " + pids)));
    EXPECT_FALSE(DosBootEnded(cases[0].Holder));
    // Now the installation is known again but the boot is not, so the holder's boot cannot be
    // called a different one.
    InstanceWith(id, "<missing>", "<missing>");
    EXPECT_FALSE(DosBootEnded(cases[0].Holder));
}

}  // namespace
