#include "tests/common/test_util.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace vvtest {

void prepareTestEnvironment()
{
    setenv("VOSMIK_BROADCAST_TARGETS", "127.255.255.255", 0);
    // Settings of tests never touch the user's own configuration.
    if (!getenv("VV_TEST_KEEP_CONFIG")) {
        static TempDir config;
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    }
    if (!getenv("FIREBIRD_LOCK")) {
        static TempDir lock;
        setenv("FIREBIRD_LOCK", lock.path().c_str(), 1);
    }
    if (!getenv("XDG_RUNTIME_DIR")) {
        static TempDir runtime;  // mkdtemp makes it 0700, as Qt wants
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    }
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "vvtest-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace vvtest
