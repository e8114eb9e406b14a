#pragma once
// Helpers of the application shell tests: an emulated core logger on
// loopback, connection strings, waiting in the event loop, a clean settings
// store per test.

#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <memory>

#include "tests/emulator/emulator.h"

namespace apptest {

// Runs the event loop until `done` holds or `timeoutMs` passes.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000);
// Runs the event loop for `ms` milliseconds.
void spin(int ms);

// "NETW" connection string of 127.0.0.1:port.
QString netConnString(uint16_t port, const char* host = "127.0.0.1");

// An emulated core logger on a free loopback port (discovery as asked).
std::unique_ptr<vemu::Emulator> startLogger(bool discovery = false);

// A loopback port on which nothing listens.
uint16_t closedPort();

// A database server answers on 127.0.0.1:3050 (then a local file is not
// reached through the embedded engine).
bool databaseServerListening();

// A current measurement database in the local file `path`, made through the
// embedded engine.
void makeLocalDatabase(const QString& path);

// Every test starts with an empty settings store and ordinary defaults.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace apptest
