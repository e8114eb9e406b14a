#pragma once

#include <filesystem>
#include <string>

namespace vvtest {

// Keeps every test on loopback and away from the user's own settings and
// Firebird lock folder, whatever environment the binary was started in.
void prepareTestEnvironment();

// A fresh, private folder removed again when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

} // namespace vvtest
