#pragma once
// Collects the analysis library's trace lines through the logger's redirect
// for the lifetime of the object.

#include <string>
#include <vector>

namespace vvtest {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Messages of one channel whose text contains the fragment.
    int count(const std::string& channel, const std::string& fragment) const;
    const std::vector<std::pair<std::string, std::string>>& messages() const { return messages_; }
    void add(const char* channel, const char* text) { messages_.emplace_back(channel ? channel : "", text ? text : ""); }

private:
    std::vector<std::pair<std::string, std::string>> messages_;
};

} // namespace vvtest
