/*
 * Rebuilds the disk states a power cut could have left from a log of one run's writes.
 * ReadWriteLog turns the log into a list of entries, without their data but with the place of it
 * in the file; the later steps address entries by their index in that list and read the data from
 * the log again. FlushesOf and SampledCrashPoint choose a flush and some of the writes after it,
 * and BuildCrashImage replays that choice over a copy of the disk as it was before the run.
 * Functions that can fail return the problem in words, or "" on success.
 */
#include "write_log.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kLogMagic = 0x6a736677736872ULL;
constexpr uint64_t kLogVersion = 1;

// The lowest byte comes first, so the loop starts at the top one: 01 02 and six zeros give 0x0201,
// 513. The caller must have eight bytes there.
uint64_t Little64(const unsigned char* bytes)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// Closes a descriptor on every way out.
struct Descriptor {
    int Fd;
    explicit Descriptor(int fd) : Fd(fd) {}
    ~Descriptor()
    {
        // A failed open leaves -1 here, which must not be closed.
        if (Fd >= 0)
            close(Fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// A short read, as at the end of the file, counts as a failure, so the buffer is whole whenever
// this gives true.
bool ReadAt(int fd, void* buffer, size_t size, uint64_t offset)
{
    return pread(fd, buffer, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// An entry that has the flush flag but also carries sectors is treated as a write, not as a crash
// point.
bool IsFlush(const LoggedWrite& entry) { return (entry.Flags & kLogFlush) != 0 && entry.Sectors == 0; }

}  // namespace

// The target starts empty and receives data only where the source has some, so holes stay holes
// and read as zeros.
std::string CopySparse(const fs::path& from, const fs::path& to)
{
    Descriptor source(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    Descriptor target(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (source.Fd < 0 || target.Fd < 0)
        return "cannot copy " + from.string() + " to " + to.string() + ": " + strerror(errno);
    off_t size = lseek(source.Fd, 0, SEEK_END);
    // Only the parts that hold data: a disk image is mostly holes.
    for (off_t data = lseek(source.Fd, 0, SEEK_DATA); data >= 0 && data < size;) {
        off_t hole = lseek(source.Fd, data, SEEK_HOLE);
        if (hole < 0)
            hole = size;
        for (off_t at = data; at < hole;) {
            // The call moves the offsets it is given, so it gets copies; at moves on only by what
            // was really copied, which may be less than asked.
            off_t in = at;
            off_t out = at;
            ssize_t copied = copy_file_range(source.Fd, &in, target.Fd, &out, static_cast<size_t>(hole - at), 0);
            // Between two filesystems (a disk and /dev/shm) the kernel may refuse.
            if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
                std::vector<char> buffer(1 << 20);
                ssize_t got = pread(source.Fd, buffer.data(), std::min<size_t>(buffer.size(), hole - at), at);
                copied = got > 0 && pwrite(target.Fd, buffer.data(), got, at) == got ? got : -1;
            }
            // Zero counts as a failure too: the loop would never advance on it.
            if (copied <= 0)
                return "cannot copy " + from.string() + ": " + strerror(errno);
            at += copied;
        }
        data = lseek(source.Fd, hole, SEEK_DATA);
    }
    // A hole at the end is never written, so the length has to be set: an image of 1 GiB whose
    // data ends at 300 MiB would otherwise be 300 MiB long.
    if (ftruncate(target.Fd, size) != 0)
        return "cannot size " + to.string() + ": " + strerror(errno);
    return "";
}

std::string ReadWriteLog(const fs::path& path, WriteLog& log)
{
    Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Fd < 0)
        return "cannot open the write log " + path.string() + ": " + strerror(errno);
    unsigned char super[28];
    if (!ReadAt(file.Fd, super, sizeof super, 0))
        return "the write log " + path.string() + " has no superblock";
    if (Little64(super) != kLogMagic || Little64(super + 8) != kLogVersion)
        return "the write log " + path.string() + " is not in the dm-log-writes format";
    uint64_t recorded = Little64(super + 16);
    uint32_t sectorSize = static_cast<uint32_t>(super[24] | super[25] << 8 | super[26] << 16 | super[27] << 24);
    // Must be a power of two from 512 up. Zero would also keep the loop below from advancing.
    if (sectorSize < 512 || (sectorSize & (sectorSize - 1)) != 0)
        return "the write log's sector size is " + std::to_string(sectorSize);
    log = WriteLog{path, sectorSize, {}};
    off_t size = lseek(file.Fd, 0, SEEK_END);
    // The superblock counts the entries up to the last flush; entries after
    // it (the last writes before qemu ended) follow to the end of the file.
    uint64_t offset = sectorSize;
    // Each entry is a header in a sector of its own, then its data. With sectors of 512 bytes the
    // first header is at 512 and its data at 1024; if it has 8 sectors, the next header is at
    // 5120.
    while (offset + sectorSize <= static_cast<uint64_t>(size)) {
        unsigned char header[32];
        if (!ReadAt(file.Fd, header, sizeof header, offset))
            return "the write log cannot be read at " + std::to_string(offset);
        LoggedWrite entry{Little64(header), Little64(header + 8), Little64(header + 16), offset + sectorSize};
        if ((entry.Flags & ~(kLogFlush | kLogFua | kLogDiscard | kLogMark)) != 0) {
            if (log.Entries.size() >= recorded)
                break;  // past the counted ones: what follows is not an entry
            return "entry " + std::to_string(log.Entries.size()) + " of the write log has flags " +
                   std::to_string(entry.Flags);
        }
        // A discard names a range of sectors but has no data in the log, so the next header
        // follows at once.
        uint64_t data = (entry.Flags & kLogDiscard) != 0 ? 0 : entry.Sectors * sectorSize;
        if (entry.DataOffset + data > static_cast<uint64_t>(size))
            break;  // cut short as qemu ended
        log.Entries.push_back(entry);
        offset = entry.DataOffset + data;
    }
    // Catches a log that broke off among the counted entries, where the loop just stops.
    if (log.Entries.size() < recorded)
        return "the write log counts " + std::to_string(recorded) + " entries and holds " +
               std::to_string(log.Entries.size());
    return "";
}

// The indexes come in ascending order, which a binary search over them relies on.
std::vector<size_t> FlushesOf(const WriteLog& log)
{
    std::vector<size_t> flushes;
    for (size_t i = 0; i < log.Entries.size(); ++i)
        if (IsFlush(log.Entries[i]))
            flushes.push_back(i);
    return flushes;
}

// Looks at each write by itself, so text split over two writes is not found. The number of entries
// means "none", also when the log cannot be opened.
size_t FirstWriteHolding(const WriteLog& log, const std::string& text)
{
    Descriptor file(open(log.Path.c_str(), O_RDONLY | O_CLOEXEC));
    for (size_t i = 0; file.Fd >= 0 && i < log.Entries.size(); ++i) {
        const LoggedWrite& entry = log.Entries[i];
        if ((entry.Flags & kLogDiscard) != 0 || entry.Sectors == 0)
            continue;
        std::string data(entry.Sectors * log.SectorSize, '\0');
        if (ReadAt(file.Fd, data.data(), data.size(), entry.DataOffset) && data.find(text) != std::string::npos)
            return i;
    }
    return log.Entries.size();
}

std::string CrashPoint::Describe() const
{
    std::ostringstream text;
    text << "just after the flush at entry " << Flush;
    if (AlsoLanded.empty()) {
        text << ", nothing since";
    } else {
        text << ", of the writes since then entries";
        // The offsets count from the flush: flush 40 with offsets 1 and 3 names entries 41 and 43.
        for (size_t offset : AlsoLanded)
            text << " " << Flush + offset;
    }
    return text.str();
}

// Draws from the caller's generator, so the same seed gives the same samples only if the calls
// come in the same order.
CrashPoint SampledCrashPoint(const WriteLog& log, size_t flush, std::mt19937_64& random)
{
    CrashPoint point{flush, {}};
    std::bernoulli_distribution landed(0.5);
    // Stops at the next flush, which is a crash point of its own. A write with the FUA flag is
    // always kept, since the disk reports it done only once it is durable; any other entry lands
    // or not by an even chance.
    for (size_t i = flush + 1; i < log.Entries.size() && !IsFlush(log.Entries[i]); ++i)
        if ((log.Entries[i].Flags & kLogFua) != 0 || landed(random))
            point.AlsoLanded.push_back(i - flush);
    return point;
}

// Replays in log order, so that where writes overlap the later one wins. A point whose flush is
// the number of entries replays the whole log. On failure the image stays half built.
std::string BuildCrashImage(const WriteLog& log, const fs::path& before, const fs::path& image,
                            const CrashPoint& point)
{
    std::string copied = CopySparse(before, image);
    if (!copied.empty())
        return copied;
    Descriptor source(open(log.Path.c_str(), O_RDONLY | O_CLOEXEC));
    // Opened without O_TRUNC, which would empty the copy just made.
    Descriptor target(open(image.c_str(), O_WRONLY | O_CLOEXEC));
    if (source.Fd < 0 || target.Fd < 0)
        return "cannot open the write log or " + image.string();
    std::vector<char> data;
    auto apply = [&](const LoggedWrite& entry) {
        if (entry.Sectors == 0)
            return true;
        data.assign(entry.Sectors * log.SectorSize, '\0');
        // A discarded range reads back as zeros here, as it may on a disk.
        if ((entry.Flags & kLogDiscard) == 0 && !ReadAt(source.Fd, data.data(), data.size(), entry.DataOffset))
            return false;
        return pwrite(target.Fd, data.data(), data.size(), static_cast<off_t>(entry.Sector * log.SectorSize)) ==
               static_cast<ssize_t>(data.size());
    };
    // With flush 40 this applies entries 0 to 39; the flush itself has no data to apply.
    for (size_t i = 0; i < point.Flush && i < log.Entries.size(); ++i)
        if (!apply(log.Entries[i]))
            return "cannot apply entry " + std::to_string(i) + " of the write log to " + image.string();
    for (size_t offset : point.AlsoLanded)
        if (point.Flush + offset >= log.Entries.size() || !apply(log.Entries[point.Flush + offset]))
            return "cannot apply entry " + std::to_string(point.Flush + offset) + " of the write log";
    return "";
}
