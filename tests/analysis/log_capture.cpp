/*
 * Routes log lines to the LogCapture constructed last through one file-wide pointer, since the
 * redirect takes a plain function.
 */
#include "log_capture.h"

#include "device/log.h"

namespace vvtest {

namespace {

LogCapture* g_active = nullptr;

int capture(const char* channel, int, const char* text)
{
    if (g_active)
        g_active->add(channel, text);
    return 1;
}

} // namespace

LogCapture::LogCapture()
{
    g_active = this;
    log_redirect(capture);
}

LogCapture::~LogCapture()
{
    // Stops the redirect for any other live capture too, so captures must not overlap.
    log_redirect(nullptr);
    g_active = nullptr;
}

int LogCapture::count(const std::string& channel, const std::string& fragment) const
{
    int n = 0;
    for (const auto& [ch, text] : messages_)
        if (ch == channel && text.find(fragment) != std::string::npos)
            ++n;
    return n;
}

} // namespace vvtest
