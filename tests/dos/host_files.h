// What the tests of GLENT.EXE, in DOSBox and on FreeDOS, do alike on the
// host: files read and written whole, lines without their trailing
// blanks, and a test's name made from the words that say what it does.
#pragma once
#include <ctype.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline std::string Read(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

inline void Write(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string TrimRight(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// "between the two renames of pair 15" is BetweenTheTwoRenamesOfPair15.
inline std::string TestNameOfWords(const char* words)
{
    std::string name;
    bool wordStart = true;
    for (const char* c = words; *c != '\0'; ++c) {
        if (*c == ' ') {
            wordStart = true;
        } else if (isalnum(static_cast<unsigned char>(*c))) {
            name += wordStart ? static_cast<char>(toupper(*c)) : *c;
            wordStart = false;
        }
    }
    return name;
}
