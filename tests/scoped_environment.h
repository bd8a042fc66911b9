// Settings of the test's own environment, for the programs it starts, taken
// out again at the end of the scope.
#pragma once
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& settings)
    {
        for (const auto& [name, value] : settings) {
            setenv(name.c_str(), value.c_str(), 1);
            names_.push_back(name);
        }
    }
    ~ScopedEnvironment()
    {
        for (const std::string& name : names_)
            unsetenv(name.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::string> names_;
};
