/*
 * Keeps one unit's files in memory: folder names in a set, file bytes in a map, and the length of
 * a sparse file's zero run in a second map, all keyed by normalised path. Methods given a raw path
 * normalise it first, so different spellings meet the same key. read() and write() take no path:
 * they work on the file that open() selected, until close() lets it go.
 */
#include "tests/emulator/unit_files.h"

#include "tests/emulator/emulator.h"

#include <algorithm>

namespace vemu {

namespace {
constexpr uint32_t kMaxFileSize = 16u << 20;   // the units' flash is small
}

UnitFiles::UnitFiles()
{
    // The root has to exist from the start: open() in write mode looks up the parent folder, which
    // for "/x" is "/".
    dirs_.insert("/");
}

// Rebuilds the path part by part, so repeated and trailing slashes vanish; "//" leaves no parts
// and becomes "/". An empty result marks a bad path, which callers must test for.
std::string UnitFiles::normalise(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return {};
    std::string out;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/')
            ++i;
        const size_t end = std::min(path.find('/', i), path.size());
        if (end > i) {
            const std::string part = path.substr(i, end - i);
            if (part == "." || part == "..")
                return {};
            out += "/" + part;
        }
        i = end;
    }
    return out.empty() ? "/" : out;
}

// Expects a normalised path: "/a/b" gives "/a", and "/a" gives "/". Without a slash the text would
// come back unchanged, and the loop in createDir() would never reach "/".
std::string UnitFiles::parentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

uint8_t UnitFiles::createDir(const std::string& raw)
{
    const std::string path = normalise(raw);
    if (path.empty() || files_.count(path))
        return kStatusBadRequest;
    // Missing parent folders are made on the way, as "mkdir -p" would.
    for (std::string p = path; p != "/"; p = parentOf(p)) {
        if (files_.count(p))
            return kStatusBadRequest;
        dirs_.insert(p);
    }
    return kStatusOk;
}

uint8_t UnitFiles::removeDir(const std::string& raw)
{
    const std::string path = normalise(raw);
    if (path.empty() || path == "/")
        return kStatusBadRequest;
    if (!dirs_.count(path))
        return kStatusNotFound;
    // The trailing slash keeps siblings apart: for "/a" the prefix "/a/" matches "/a/x" but
    // neither "/ab" nor "/a" itself.
    const std::string prefix = path + "/";
    auto under = [&](const std::string& p) { return p.compare(0, prefix.size(), prefix) == 0; };
    if (std::any_of(files_.begin(), files_.end(), [&](const auto& f) { return under(f.first); })
        || std::any_of(dirs_.begin(), dirs_.end(), under))
        return kStatusRefused;   // not empty
    dirs_.erase(path);
    return kStatusOk;
}

// Mode 1 reads an existing file; mode 10 writes, and needs the parent folder to exist already.
uint8_t UnitFiles::open(const std::string& raw, int mode)
{
    const std::string path = normalise(raw);
    if (path.empty() || (mode != 1 && mode != 10))
        return kStatusBadRequest;
    if (!openPath_.empty())
        return kStatusRefused;   // one open file per unit
    if (dirs_.count(path))
        return kStatusBadRequest;
    if (mode == 1) {
        if (!files_.count(path))
            return kStatusNotFound;
    } else {
        if (!dirs_.count(parentOf(path)))
            return kStatusNotFound;
        files_[path].clear();   // write mode creates or truncates
        // A leftover hole would still count towards the size of the file just emptied.
        holes_.erase(path);
    }
    openPath_ = path;
    openForWrite_ = mode == 10;
    position_ = 0;
    return kStatusOk;
}

uint8_t UnitFiles::close()
{
    // Closing with no open file is harmless: transfers start with a close.
    openPath_.clear();
    openForWrite_ = false;
    position_ = 0;
    return kStatusOk;
}

uint8_t UnitFiles::read(uint32_t offset, uint32_t length, std::vector<uint8_t>& out)
{
    out.clear();
    if (openPath_.empty())
        return kStatusNotFound;
    // The entry exists while the file is open, because remove() refuses the open path.
    const std::vector<uint8_t>& f = files_[openPath_];
    const auto hole = holes_.find(openPath_);
    const uint64_t size = f.size() + (hole == holes_.end() ? 0 : hole->second);
    if (offset < size) {
        // Cuts the read at the end of the file: with 10 bytes stored, offset 8 and length 5 give 2
        // bytes. An offset at or past the end gives kStatusOk with no bytes.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, size - offset));
        // Zeros first, then the stored bytes over them, so whatever falls in the hole reads as
        // zero.
        out.assign(n, 0);
        if (offset < f.size())
            std::copy_n(f.begin() + offset, std::min<size_t>(n, f.size() - offset), out.begin());
    }
    position_ = offset + static_cast<uint32_t>(out.size());
    return kStatusOk;
}

uint8_t UnitFiles::write(uint32_t offset, const uint8_t* data, uint32_t length, uint32_t& written)
{
    written = 0;
    if (openPath_.empty())
        return kStatusNotFound;
    if (!openForWrite_)
        return kStatusRefused;
    // The sum is taken in 64 bits, since offset 0xFFFFFFFF plus length 2 would wrap to 1 and pass.
    // Once it is within the limit, the 32-bit sums below cannot overflow.
    if (static_cast<uint64_t>(offset) + length > kMaxFileSize)
        return kStatusBadRequest;
    std::vector<uint8_t>& f = files_[openPath_];
    if (f.size() < offset + length)
        f.resize(offset + length, 0);   // a gap before the offset reads as zeros
    std::copy(data, data + length, f.begin() + offset);
    written = length;
    position_ = offset + length;
    return kStatusOk;
}

uint8_t UnitFiles::seek(uint32_t position)
{
    if (openPath_.empty())
        return kStatusNotFound;
    position_ = position;
    return kStatusOk;
}

uint8_t UnitFiles::remove(const std::string& raw)
{
    const std::string path = normalise(raw);
    if (path.empty())
        return kStatusBadRequest;
    // Folders are not in files_, so naming one here also ends in kStatusNotFound.
    if (!files_.count(path))
        return kStatusNotFound;
    if (path == openPath_)
        return kStatusRefused;
    files_.erase(path);
    holes_.erase(path);
    return kStatusOk;
}

uint8_t UnitFiles::info(const std::string& raw, uint32_t& size, bool& isDir) const
{
    const std::string path = normalise(raw);
    size = 0;
    isDir = false;
    if (path.empty())
        return kStatusBadRequest;
    if (dirs_.count(path)) {
        isDir = true;
        return kStatusOk;
    }
    auto it = files_.find(path);
    if (it == files_.end())
        return kStatusNotFound;
    const auto hole = holes_.find(path);
    size = static_cast<uint32_t>(it->second.size() + (hole == holes_.end() ? 0 : hole->second));
    return kStatusOk;
}

void UnitFiles::put(const std::string& raw, const std::vector<uint8_t>& data)
{
    const std::string path = normalise(raw);
    if (path.empty() || path == "/")
        return;
    createDir(parentOf(path));
    files_[path] = data;
    holes_.erase(path);
}

void UnitFiles::putSparse(const std::string& raw, uint32_t size)
{
    put(raw, {});
    const std::string path = normalise(raw);
    // put() ignores a bad path without a word, so the hole is recorded only if the file is there.
    // It has to come after put(), which erases any hole.
    if (files_.count(path))
        holes_[path] = size;
}

std::optional<std::vector<uint8_t>> UnitFiles::get(const std::string& raw) const
{
    auto it = files_.find(normalise(raw));
    if (it == files_.end())
        return std::nullopt;
    return it->second;
}

} // namespace vemu
