#pragma once
// The Qt application of a test or benchmark binary: the offscreen platform
// unless another is asked for, and the tests' environment (settings, lock
// and runtime folders of the run's own) set up before it starts.

#include <QApplication>

#include <memory>

namespace vvtest {

std::unique_ptr<QApplication> makeTestApplication(int& argc, char** argv, const char* applicationName);

} // namespace vvtest
