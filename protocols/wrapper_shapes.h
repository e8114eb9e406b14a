#pragma once
// The shapes of protocol-object wrappers over command functions: the
// function is called with the bound connection id, the caller's arguments
// and the wait flag 1; the wrapper's result is true when the status is 0.

#include <QString>

#include <cstring>

#include "device/command_table.h"

namespace wrap {

inline constexpr int kWait = 1;

template <auto& Command, class... Args> bool run(int conn, Args... args)
{
    return Command(conn, args..., kWait) == 0;
}

// A reply of type Raw straight into the caller's variable (the command
// clears its reply buffer, so a failed call leaves 0 there).
template <auto& Command, class Raw, class Out> bool runInto(int conn, Out& out)
{
    Raw reply{};
    const bool ok = run<Command>(conn, &reply);
    out = Out(reply);
    return ok;
}

// A version text of N bytes: the text up to its first zero byte, as UTF-8;
// empty after a failure.
template <auto& Command, std::size_t N> QString versionText(int conn)
{
    ctab::Text<N> reply{};
    if (!run<Command>(conn, &reply))
        return {};
    const char* text = reinterpret_cast<const char*>(reply.bytes);
    return QString::fromUtf8(text, qsizetype(strnlen(text, N)));
}

} // namespace wrap
