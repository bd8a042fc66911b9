// Every file call of the Linux backend takes only plain names of the
// current directory: a path, ".", "..", an empty name or one with a NUL
// inside its length is refused with 3 before it reaches the system, and
// nothing inside or outside the directory changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "../platform/dos.h"
#include "file_tree.h"
#include "host_directory.h"

namespace {

namespace fs = std::filesystem;

Text255 NameOfBytes(const std::string& bytes)
{
    Text255 name;
    TextClear(name);
    TextAppendBytes(name, bytes.data(), static_cast<uint16_t>(bytes.size()));
    return name;
}

// The collection is a directory of the temporary one, with a directory
// beside it that no name may reach.
class PlainNamesOnly : public TemporaryDirectoryTest {
protected:
    void SetUp() override
    {
        TemporaryDirectoryTest::SetUp();
        fs::create_directory("outside");
        Put("outside/victim.an-", "outside screen");
        Put("outside/victim.cf-", "outside config");
        fs::create_directory("collection");
        fs::current_path("collection");
        HostForgetDirectory();
        Put("vesk.cfg", "5");
        PutPair("a.an-", "a.cf-", "a");
        fs::create_directory("sub");
        Put("sub/victim.an-", "inner screen");
    }
};

TEST_F(PlainNamesOnly, NameThatIsNoPlainNameIsRefusedAndTouchesNothing)
{
    const std::string absolute = (directory_ / "outside" / "victim.an-").string();
    const struct {
        const char* What;
        Text255 Name;
    } names[] = {
        {"empty", NameOfBytes("")},
        {"the directory itself", NameOfBytes(".")},
        {"the directory above", NameOfBytes("..")},
        {"the root", NameOfBytes("/")},
        {"a path into a directory below", NameOfBytes("sub/victim.an-")},
        {"a path out of the directory", NameOfBytes("../outside/victim.an-")},
        {"an absolute path", NameOfBytes(absolute)},
        {"a NUL inside its length", NameOfBytes(std::string("vesk.cfg\0.an-", 13))},
    };
    const struct {
        const char* What;
        std::function<DosStatus(const Text255&)> Call;
    } calls[] = {
        {"open", [](const Text255& name) { DosHandle handle = -1; return DosOpenRead(name, handle); }},
        {"create new", [](const Text255& name) { DosHandle handle = -1; return DosCreateNew(name, handle); }},
        {"delete", DosDelete},
        {"rename from it", [](const Text255& name) { return DosRename(name, TextOf("renamed.an-")); }},
        {"rename to it", [](const Text255& name) { return DosRename(TextOf("a.an-"), name); }},
        {"look up", DosLookUp},
        {"check a replace", DosCheckReplace},
        {"replace with it", [](const Text255& name) { return DosReplace(name, TextOf("vesk.cfg")); }},
        {"replace it", [](const Text255& name) { return DosReplace(TextOf("a.an-"), name); }},
        {"search", [](const Text255& name) { DosSearch search; return DosFindFirst(name, kAttrAnyEntry, search); }},
    };
    const FileTree before = TreeOf(directory_);
    for (const auto& name : names) {
        for (const auto& call : calls) {
            EXPECT_EQ(call.Call(name.Name), 3) << call.What << ", " << name.What;
            EXPECT_EQ(TreeOf(directory_), before) << call.What << ", " << name.What;
        }
    }
}

}  // namespace
