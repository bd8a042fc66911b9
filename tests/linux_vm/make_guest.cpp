// Makes the test machine's kernel and initramfs from Debian's cloud kernel
// package: the kernel unpacked from its bzImage where it is packed with
// LZ4 (qemu boots the ELF image through its PVH entry, which spares every
// boot the emulated unpacking) or else as it is, and an initramfs of busybox, the modules
// that the virtio disk and each filesystem or share need (in the order
// their .modinfo asks for), glent with the libraries ldd names, the cut
// preload, any further programs the tests run there, and the boot's
// /init. The archive is written here, in the kernel's own
// "newc" cpio format, so that it needs no root for its device node and
// no cpio program; uncompressed, since unpacking gzip costs the emulated
// machine more than the copy.
//
//   make_guest DEB BUSYBOX INIT PROGRAM PRELOAD OUTPUT_DIRECTORY [GUEST_PATH=PROGRAM...]
#include <elf.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path.string());
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string Run(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " + command);
    std::string output;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(command + " failed:\n" + output);
    return output;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A module's name as depends= gives it: file names may have '-' for '_'.
std::string ModuleName(std::string name)
{
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// The depends= line of a module's .modinfo section.
std::vector<std::string> DependsOf(const fs::path& module)
{
    std::string image = ReadFile(module);
    if (image.size() < sizeof(Elf64_Ehdr))
        throw std::runtime_error(module.string() + " is not an ELF file");
    auto header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    auto sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
    if (header->e_shoff + header->e_shnum * sizeof(Elf64_Shdr) > image.size() || header->e_shstrndx >= header->e_shnum)
        throw std::runtime_error(module.string() + " has no section table");
    const char* names = image.data() + sections[header->e_shstrndx].sh_offset;
    for (int i = 0; i < header->e_shnum; ++i) {
        if (std::string(names + sections[i].sh_name) != ".modinfo")
            continue;
        std::string info = image.substr(sections[i].sh_offset, sections[i].sh_size);
        std::vector<std::string> depends;
        for (size_t start = 0; start < info.size();) {
            size_t end = info.find('\0', start);
            if (end == std::string::npos)
                end = info.size();
            std::string entry = info.substr(start, end - start);
            if (entry.rfind("depends=", 0) == 0) {
                std::stringstream list(entry.substr(8));
                for (std::string name; std::getline(list, name, ',');)
                    if (!name.empty())
                        depends.push_back(ModuleName(name));
            }
            start = end + 1;
        }
        return depends;
    }
    throw std::runtime_error(module.string() + " has no .modinfo section");
}

// Each module after those it depends on.
void AddInLoadOrder(const std::string& name, const std::map<std::string, fs::path>& modules,
                    std::set<std::string>& placed, std::vector<std::string>& order)
{
    if (placed.count(name) != 0)
        return;
    auto found = modules.find(name);
    if (found == modules.end())
        throw std::runtime_error("the kernel package has no module " + name);
    placed.insert(name);
    for (const std::string& dependency : DependsOf(found->second))
        AddInLoadOrder(dependency, modules, placed, order);
    order.push_back(name);
}

// An LZ4 block, appended to out.
void UnpackLz4Block(const unsigned char* in, size_t size, std::string& out)
{
    size_t at = 0;
    auto length = [&](size_t value) {
        if (value == 15)
            for (unsigned char more = 255; more == 255 && at < size; value += more)
                more = in[at++];
        return value;
    };
    while (at < size) {
        unsigned char token = in[at++];
        size_t literals = length(token >> 4);
        if (literals > size - at)
            throw std::runtime_error("an LZ4 block runs past its end");
        out.append(reinterpret_cast<const char*>(in + at), literals);
        at += literals;
        if (at >= size)
            return;
        if (size - at < 2)
            throw std::runtime_error("an LZ4 block ends inside a match");
        size_t offset = in[at] | in[at + 1] << 8;
        at += 2;
        size_t match = length(token & 15) + 4;
        if (offset == 0 || offset > out.size())
            throw std::runtime_error("an LZ4 match reaches before its block");
        for (size_t from = out.size() - offset, i = 0; i < match; ++i)
            out.push_back(out[from + i]);
    }
}

// The ELF kernel inside a bzImage whose payload is in LZ4's legacy frame,
// as the boot protocol's header places it; "" for any other.
std::string UnpackedKernel(const std::string& image)
{
    auto little32 = [&](size_t at) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(image[at + i]);
        return value;
    };
    if (image.size() < 0x250 || image.compare(0x202, 4, "HdrS") != 0 || (little32(0x206) & 0xffff) < 0x208)
        return "";
    size_t start = (static_cast<unsigned char>(image[0x1f1]) + 1) * 512 + little32(0x248);
    size_t size = little32(0x24c);
    if (start + size > image.size() || size < 8 || little32(start) != 0x184c2102)
        return "";
    const auto* payload = reinterpret_cast<const unsigned char*>(image.data() + start);
    std::string kernel;
    // Blocks, each after its size; the payload's last four bytes give the unpacked size.
    for (size_t at = 4; at + 4 < size;) {
        size_t block = little32(start + at);
        at += 4;
        if (block > size - at)
            break;
        UnpackLz4Block(payload + at, block, kernel);
        at += block;
    }
    return kernel.compare(0, 4, "\x7f" "ELF") == 0 ? kernel : "";
}

// The shared libraries ldd names for a program, the dynamic loader among them.
std::vector<fs::path> LibrariesOf(const fs::path& program)
{
    std::string said = Run("ldd " + Quoted(program) + " 2>&1 || true");
    std::vector<fs::path> libraries;
    std::stringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        size_t arrow = line.find("=> ");
        size_t start = arrow != std::string::npos ? arrow + 3 : line.find('/');
        if (start == std::string::npos || start >= line.size() || line[start] != '/')
            continue;
        size_t end = line.find(' ', start);
        libraries.emplace_back(line.substr(start, end - start));
    }
    return libraries;
}

// The newc format: a header of hexadecimal fields, the name, the data, each
// padded to four bytes.
class Archive {
public:
    explicit Archive(const fs::path& path) : out_(path, std::ios::binary)
    {
        if (!out_)
            throw std::runtime_error("cannot write " + path.string());
    }

    void Directory(const std::string& name)
    {
        if (made_.insert(name).second)
            Entry(name, S_IFDIR | 0755, "", 0);
    }
    void File(const std::string& name, const std::string& content, unsigned mode)
    {
        Parents(name);
        Entry(name, S_IFREG | mode, content, 0);
    }
    void Device(const std::string& name, unsigned mode, unsigned major, unsigned minor)
    {
        Parents(name);
        Entry(name, mode, "", makedev(major, minor));
    }
    void Close()
    {
        Entry("TRAILER!!!", 0, "", 0);
        out_.close();
        if (!out_)
            throw std::runtime_error("the archive could not be written");
    }

private:
    void Parents(const std::string& name)
    {
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            Directory(name.substr(0, slash));
    }
    void Entry(const std::string& name, unsigned mode, const std::string& content, dev_t device)
    {
        char header[111];
        snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08zX%08X%08X%08X%08X%08zX%08X", ++inode, mode,
                 0u, 0u, S_ISDIR(mode) ? 2u : 1u, 0u, content.size(), 0u, 0u, major(device), minor(device),
                 name.size() + 1, 0u);
        out_.write(header, 110);
        out_.write(name.c_str(), static_cast<std::streamsize>(name.size() + 1));
        Pad(110 + name.size() + 1);
        out_.write(content.data(), static_cast<std::streamsize>(content.size()));
        Pad(content.size());
    }
    void Pad(size_t written)
    {
        static const char zeros[4] = {};
        out_.write(zeros, static_cast<std::streamsize>((4 - written % 4) % 4));
    }

    std::ofstream out_;
    std::set<std::string> made_;
    unsigned inode = 0;
};

// The modules each boot loads: the disk's first, then its filesystem's
// (ext4 is built in). vfat also needs the code page and character sets it
// mounts with (utf8 where an automounter asks for it), which no modprobe
// would load for it here. NTFS is the ntfs-3g program's, through FUSE. A share needs the
// network card and its client; SMB 3.1.1 signs and seals with algorithms
// that cifs only names as soft dependencies, so they are listed here.
const std::pair<const char*, std::vector<std::string>> kModuleGroups[] = {
    {"disk", {"virtio_pci", "virtio_blk"}},
    {"ext4", {}},
    {"xfs", {"xfs"}},
    {"btrfs", {"btrfs"}},
    {"vfat", {"vfat", "nls_cp437", "nls_ascii", "nls_utf8"}},
    {"exfat", {"exfat"}},
    {"ntfs", {"fuse"}},
    {"cifs", {"virtio_net", "gf128mul", "ghash_generic", "ctr", "gcm", "ccm", "cmac", "ecb", "sha512_generic",
              "cifs"}},
    {"nfs", {"virtio_net", "nfsv4"}},
};

// A further program for the guest: where it goes there, and where it is here.
struct GuestProgram {
    std::string Place;
    fs::path Source;
};

void MakeGuest(const fs::path& deb, const fs::path& busybox, const fs::path& init, const fs::path& program,
               const fs::path& preload, const fs::path& output, const std::vector<GuestProgram>& more)
{
    fs::path unpacked = output / "kernel-package";
    fs::remove_all(unpacked);
    fs::create_directories(unpacked);
    Run("dpkg-deb -x " + Quoted(deb) + " " + Quoted(unpacked) + " 2>&1");

    fs::path kernel;
    for (const auto& entry : fs::directory_iterator(unpacked / "boot"))
        if (entry.path().filename().string().rfind("vmlinuz-", 0) == 0)
            kernel = entry.path();
    if (kernel.empty())
        throw std::runtime_error(deb.string() + " holds no boot/vmlinuz-*");
    std::map<std::string, fs::path> modules;
    for (const auto& entry : fs::recursive_directory_iterator(unpacked / "lib/modules"))
        if (entry.path().extension() == ".ko")
            modules[ModuleName(entry.path().stem().string())] = entry.path();

    fs::path archivePath = output / "initramfs.cpio";
    Archive archive(archivePath);
    for (const char* directory : {"dev", "etc", "mnt", "proc", "sys", "tmp"})
        archive.Directory(directory);
    // The kernel opens it for /init's standard input and output.
    archive.Device("dev/console", S_IFCHR | 0600, 5, 1);
    archive.File("init", ReadFile(init), 0755);
    archive.File("bin/busybox", ReadFile(busybox), 0755);
    archive.File("bin/glent", ReadFile(program), 0755);
    archive.File("lib/glent-cut.so", ReadFile(preload), 0755);
    std::vector<fs::path> users = {busybox, program, preload};
    for (const GuestProgram& extra : more) {
        archive.File(extra.Place, ReadFile(extra.Source), 0755);
        users.push_back(extra.Source);
    }
    std::set<fs::path> libraries;
    for (const fs::path& user : users)
        for (const fs::path& library : LibrariesOf(user))
            libraries.insert(library);
    for (const fs::path& library : libraries)
        archive.File(library.relative_path().string(), ReadFile(library), 0755);

    std::set<std::string> placed;
    std::set<std::string> stored;
    for (const auto& [group, wanted] : kModuleGroups) {
        // Each boot loads the disk's group and one filesystem's: a module
        // of both is loaded with the disk.
        std::set<std::string> groupPlaced = std::string(group) == "disk" ? std::set<std::string>() : placed;
        std::vector<std::string> order;
        for (const std::string& name : wanted)
            AddInLoadOrder(name, modules, groupPlaced, order);
        std::string list;
        for (const std::string& name : order) {
            list += name + "\n";
            if (stored.insert(name).second)
                archive.File("lib/modules/glent/" + name + ".ko", ReadFile(modules[name]), 0644);
        }
        if (std::string(group) == "disk")
            placed = groupPlaced;
        archive.File("lib/modules/glent/" + std::string(group), list, 0644);
    }
    archive.Close();
    std::string elf = UnpackedKernel(ReadFile(kernel));
    std::ofstream(output / "kernel", std::ios::binary) << (elf.empty() ? ReadFile(kernel) : elf);
    fs::remove_all(unpacked);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 7) {
        fprintf(stderr, "usage: %s DEB BUSYBOX INIT PROGRAM PRELOAD OUTPUT_DIRECTORY [GUEST_PATH=PROGRAM...]\n",
                argv[0]);
        return 2;
    }
    std::vector<GuestProgram> more;
    for (int i = 7; i < argc; ++i) {
        std::string argument = argv[i];
        size_t equals = argument.find('=');
        if (equals == std::string::npos || equals == 0 || argument[0] == '/') {
            fprintf(stderr, "make_guest: %s is not GUEST_PATH=PROGRAM\n", argv[i]);
            return 2;
        }
        more.push_back({argument.substr(0, equals), argument.substr(equals + 1)});
    }
    try {
        fs::create_directories(argv[6]);
        MakeGuest(argv[1], argv[2], argv[3], argv[4], argv[5], argv[6], more);
    } catch (const std::exception& error) {
        fprintf(stderr, "make_guest: %s\n", error.what());
        return 1;
    }
    return 0;
}
