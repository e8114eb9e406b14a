#pragma once
// The small file system every unit of the core logger keeps (assay method
// and calibration spectra on the segments): folders, files, and one open
// file at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vemu {

class UnitFiles {
public:
    UnitFiles();

    // Every operation answers with a status byte (kStatus* of emulator.h).
    uint8_t createDir(const std::string& path);
    uint8_t removeDir(const std::string& path);
    uint8_t open(const std::string& path, int mode);
    uint8_t close();
    uint8_t read(uint32_t offset, uint32_t length, std::vector<uint8_t>& out);
    uint8_t write(uint32_t offset, const uint8_t* data, uint32_t length, uint32_t& written);
    uint8_t seek(uint32_t position);
    uint8_t remove(const std::string& path);
    uint8_t info(const std::string& path, uint32_t& size, bool& isDir) const;

    // Direct access for the emulator's own set-up and for tests.
    void put(const std::string& path, const std::vector<uint8_t>& data);
    // A file of `size` zero bytes kept as a hole (a sparse file), so that a
    // file as large as the wire's 32-bit sizes allow costs no memory; a
    // write that opens it replaces it. get() gives the bytes stored, none.
    void putSparse(const std::string& path, uint32_t size);
    std::optional<std::vector<uint8_t>> get(const std::string& path) const;
    bool hasOpenFile() const { return !openPath_.empty(); }

    // "/a//b/" -> "/a/b"; empty when the path is not absolute or has "." parts.
    static std::string normalise(const std::string& path);

private:
    static std::string parentOf(const std::string& path);

    std::set<std::string> dirs_;
    std::map<std::string, std::vector<uint8_t>> files_;
    std::map<std::string, uint32_t> holes_;   // zero bytes after those stored
    std::string openPath_;
    bool openForWrite_ = false;
    uint32_t position_ = 0;
};

} // namespace vemu
