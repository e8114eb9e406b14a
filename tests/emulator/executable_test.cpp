// The stand-alone vosmik-emulator as run.sh starts it.

#include "tests/emulator/raw_client.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs the emulator with the arguments; reads its "listening" line.
class EmulatorProcess {
public:
    // Starts the child with its standard output on a pipe. If the pipe or the spawn fails, pid_
    // stays at or returns to -1, which the tests check before going on.
    explicit EmulatorProcess(std::vector<std::string> args)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        args.insert(args.begin(), VV_EMULATOR_BINARY);
        std::vector<char*> argv;
        // argv points into the strings of args, so args must not change between here and the
        // spawn.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, VV_EMULATOR_BINARY, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its write end, or firstLine would never see end of file when
        // the child exits without printing.
        close(out[1]);
        out_ = fdopen(out[0], "r");
    }
    ~EmulatorProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_)
            fclose(out_);
    }
    // Blocks until a line arrives or the child closes its output, so it also waits for the start.
    // The result is empty if nothing came.
    std::string firstLine()
    {
        char line[256] = {};
        return out_ && fgets(line, sizeof line, out_) ? line : "";
    }
    // Stops it as a terminal or run.sh would; its exit code.
    int terminate()
    {
        int status = -1;
        kill(pid_, SIGTERM);
        waitpid(pid_, &status, 0);
        // The child has been reaped, so the destructor must not signal this pid again.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

} // namespace

TEST(EmulatorExecutableTest, ServesUntilTerminated)
{
    // Port 0 lets the system choose, so the real port is read from the printed line.
    EmulatorProcess p({"--port", "0", "--no-discovery", "--segments", "0-1,5", "--serial", "O71-EXE001"});
    ASSERT_GT(p.pid(), 0);
    const std::string line = p.firstLine();
    unsigned port = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "vosmik-emulator: listening on 127.0.0.1:%u", &port), 1) << line;

    vemu::test::RawClient client;
    ASSERT_TRUE(client.connect(static_cast<uint16_t>(port)));
    auto serial = client.request(8007, 1);
    ASSERT_TRUE(serial);
    // The 8-byte field cuts "O71-EXE001" after eight characters.
    EXPECT_EQ(vemu::wire::fieldText(serial->data.data(), serial->data.size()), "O71-EXE0");
    // Segment n answers at word 16 + n, so 21 is segment 5 and 18 is segment 2.
    EXPECT_TRUE(client.request(8401, 21)) << "segment 5 is on the bus";
    EXPECT_FALSE(client.request(8401, 18, {}, 300)) << "segment 2 is not";
    EXPECT_EQ(p.terminate(), 0);
}

TEST(EmulatorExecutableTest, RefusesBadArguments)
{
    for (const char* bad : {"--port=1", "--segments", "--event-rate"}) {
        std::vector<std::string> args = {bad};
        // The other two options take a value, and "x" is not a valid one.
        if (std::string(bad) != "--port=1")
            args.push_back("x");
        EmulatorProcess p(args);
        ASSERT_GT(p.pid(), 0);
        int status = 0;
        waitpid(p.pid(), &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << bad;
    }
}
