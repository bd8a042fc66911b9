// The least work any correct tool must do to number N delivered pairs: one
// listing of the directory and two no-replace renames per pair, with the
// names formed directly (no case folding, no sorting), then the count file
// through a temporary file and one rename. The yardstick for glent. The
// listing is read whole before the first rename: an entry renamed while the
// directory is read may be found again or another passed over (POSIX leaves
// it open), and a tool that keeps its pairs whole across a cut must know
// them before it renames any. The count is 16 bits, as the collection's
// count file holds it, so past 65,536 prompts the numbers come round again
// and the new names are taken. Where the filesystem has no no-replace
// rename (NFS), a link and the removal of the old name are the least that
// never replaces.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

bool gNoRenameNoReplace = false;

int RenameNeverReplacing(const char* from, const char* to)
{
    if (!gNoRenameNoReplace) {
        if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return -1;
        gNoRenameNoReplace = true;
    }
    if (link(from, to) != 0)
        return -1;
    return unlink(from);
}

}  // namespace

int main()
{
    char text[32] = {0};
    int fd = open("vesk.cfg", O_RDONLY);
    if (fd < 0 || read(fd, text, sizeof text - 1) < 0)
        return 1;
    close(fd);
    int16_t count = static_cast<int16_t>(strtol(text, nullptr, 10));
    long added = 0;

    DIR* directory = opendir(".");
    if (directory == nullptr)
        return 1;
    std::vector<std::string> screens;
    while (dirent* entry = readdir(directory)) {
        size_t length = strlen(entry->d_name);
        if (length >= 4 && strcmp(entry->d_name + length - 4, ".an-") == 0)
            screens.emplace_back(entry->d_name);
    }
    closedir(directory);
    for (const std::string& found : screens) {
        char companion[300], screen[32], config[32];
        snprintf(companion, sizeof companion, "%.*s.cf-", static_cast<int>(found.size() - 4), found.c_str());
        int16_t number = static_cast<int16_t>(count + 1);
        snprintf(screen, sizeof screen, "vesk%d.ans", number);
        snprintf(config, sizeof config, "vesk%d.cfg", number);
        if (RenameNeverReplacing(found.c_str(), screen) != 0)
            continue;
        if (RenameNeverReplacing(companion, config) != 0) {
            RenameNeverReplacing(screen, found.c_str());
            continue;
        }
        count = number;
        ++added;
    }

    int length = snprintf(text, sizeof text, "%d", count);
    fd = open("vesk.cfg.new", O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || write(fd, text, static_cast<size_t>(length)) != length || fsync(fd) != 0 || close(fd) != 0)
        return 1;
    if (rename("vesk.cfg.new", "vesk.cfg") != 0)
        return 1;
    int here = open(".", O_RDONLY | O_DIRECTORY);
    fsync(here);
    close(here);
    printf("%ld prompts have been added to your collection.\n", added);
    return 0;
}
