// The whole tree of entries under a directory, to compare before and after
// a run: each entry's path, its kind, its bytes or a link's target, and its
// permission bits. Links are never followed.
#pragma once
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using FileTree = std::map<std::string, std::string>;

inline FileTree TreeOf(const std::filesystem::path& top)
{
    namespace fs = std::filesystem;
    FileTree tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
        fs::file_status status = entry.symlink_status();
        char bits[16];
        snprintf(bits, sizeof bits, "%04o ", static_cast<unsigned>(status.permissions()) & 07777u);
        std::string what;
        if (fs::is_symlink(status)) {
            what = "link to " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_directory(status)) {
            what = "directory";
        } else if (fs::is_regular_file(status)) {
            std::ifstream file(entry.path(), std::ios::binary);
            std::stringstream content;
            content << file.rdbuf();
            what = "file: " + content.str();
        } else {
            what = "special file";
        }
        tree[entry.path().lexically_relative(top).string()] = bits + what;
    }
    return tree;
}
