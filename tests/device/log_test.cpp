// The device-library logger.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/log.h"
#include "tests/common/test_util.h"

namespace {

struct Message {
    std::string channel;
    int id;
    std::string text;
};
// Shared by the tests through capture(), so each clears it before it redirects.
std::vector<Message> g_messages;

// A null channel is stored as empty text, since a std::string can't be built from a null pointer.
int capture(const char* channel, int id, const char* text)
{
    g_messages.push_back({channel ? channel : "", id, text});
    return 1;
}

// A file that can't be opened reads as empty text, so a check that something is absent means
// little unless another check finds expected text.
std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A leading "number:" is taken off the formatted text and becomes the id: "12:Comm thread..."
// arrives as id 12 and "Comm thread...". A colon without a number before it leaves the text whole,
// with id 0.
TEST(Log, RedirectSplitsMessageIdAndCountsErrors)
{
    g_messages.clear();
    log_redirect(capture);
    log_write("COMM", "%d:Comm thread started (id=%d,ind=%d).\n", 12, 12, 12);
    log_write("COMM", "no number: here\n");
    // The counter runs for the whole process, so only the difference is compared.
    const int errors = log_num_errors.load();
    log_error("%d:failure\n", 7);
    log_error("again\n");
    log_redirect(nullptr);
    ASSERT_EQ(g_messages.size(), 4u);
    EXPECT_EQ(g_messages[0].id, 12);
    EXPECT_EQ(g_messages[0].text, "Comm thread started (id=12,ind=12).\n");
    EXPECT_EQ(g_messages[1].id, 0);
    EXPECT_EQ(g_messages[1].text, "no number: here\n");
    EXPECT_EQ(g_messages[2].channel, "ERROR");
    EXPECT_EQ(g_messages[2].id, 7);
    EXPECT_EQ(log_num_errors.load(), errors + 2);  // counted though nothing is shown
}

// Both channels name the same path, and both lines have to survive in it. The file is read only
// after log_close(), when everything has been written out.
TEST(Log, ChannelsSharingAFileWriteIntoItAndCloseOnce)
{
    vvtest::TempDir dir;
    const std::string path = dir.file("device.log");
    ASSERT_EQ(log_addlevel("NET", 1, 0, 0, 0, path.c_str()), 0);
    ASSERT_EQ(log_addlevel("SERIAL", 1, 0, 0, 0, path.c_str()), 0);
    log_write("NET", "first\n");
    log_write("SERIAL", "second\n");
    log_write("UNREGISTERED", "never\n");  // no channel: no output anywhere
    log_append("NET", "tail\n");
    EXPECT_EQ(log_close(), 0);
    const std::string content = read_file(path);
    // The space before the text separates it from the time stamp; log_append() writes its line
    // without one, so "tail" directly follows a line break.
    EXPECT_NE(content.find(" first\n"), std::string::npos);
    EXPECT_NE(content.find(" second\n"), std::string::npos);
    EXPECT_NE(content.find("\ntail\n"), std::string::npos);  // no time stamp
    EXPECT_EQ(content.find("never"), std::string::npos);
    // The directory doesn't exist, so the file can't be created and the channel is refused.
    EXPECT_EQ(log_addlevel("X", 1, 0, 0, 0, dir.file("missing/dir/x.log").c_str()), -1);
}

TEST(Log, FormatsOnlyWhatSomethingReceives)
{
    // "%n" stores how much was formatted: it stays untouched when the
    // message is skipped.
    vvtest::TempDir dir;
    // Registered but without a file, so by itself it has nothing that receives its messages.
    ASSERT_EQ(log_addlevel("QUIET", 0, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(log_addlevel("FILED", 1, 0, 0, 0, dir.file("filed.log").c_str()), 0);
    struct Case {
        const char* channel;
        bool redirected;
        bool formatted;
    };
    // A redirect receives messages of channels without a file and even of unregistered ones, so it
    // alone is enough to have them formatted.
    const Case cases[] = {
        {"UNREGISTERED", false, false}, {"QUIET", false, false}, {"FILED", false, true},
        {"UNREGISTERED", true, true},   {"QUIET", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.channel) + (c.redirected ? " redirected" : ""));
        g_messages.clear();
        log_redirect(c.redirected ? capture : nullptr);
        // %n can't store -1, so the value tells a skipped message from a formatted one, which
        // stores 3 for "abc".
        int written = -1;
        log_write(c.channel, "abc%n\n", &written);
        log_redirect(nullptr);
        EXPECT_EQ(written, c.formatted ? 3 : -1);
        EXPECT_EQ(g_messages.size(), c.redirected ? 1u : 0u);
    }
    // Counting doesn't depend on formatting: the error is counted although its text is never
    // built.
    const int errors = log_num_errors.load();
    int written = -1;
    log_error("abc%n\n", &written);
    EXPECT_EQ(written, -1);  // no error log, no display, no redirect
    EXPECT_EQ(log_num_errors.load(), errors + 1);
    EXPECT_EQ(log_close(), 0);
}

}  // namespace
