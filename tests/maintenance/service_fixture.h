#pragma once
// The emulated core logger with the program's segment list and conveyor
// controller bound and the program's event mask set, plus a responder that
// answers every modal widget the code under test opens.

#include <QAbstractButton>
#include <QMessageBox>
#include <QSharedPointer>
#include <QStringList>

#include <functional>

#include "protocols/dsp_list.h"
#include "protocols/stepper.h"
#include "tests/common/modal_helper.h"
#include "tests/common/test_util.h"
#include "tests/protocols/logger_fixture.h"

namespace servicetest {

// Answers each modal widget for as long as it lives: message boxes are
// recorded and answered with Ok; any other dialog goes to `onDialog`
// (rejected when there is none) and its class name is recorded.
class Responder {
public:
    Responder();
    std::function<void(QWidget* dialog)> onDialog;
    QStringList messages;
    QStringList titles;
    QStringList dialogs;
    QStringList unexpected() const { return m_driver.unexpected(); }

private:
    void arm();
    vvtest::ModalDriver m_driver{5};
};

class ServiceFixture : public vvtest::LoggerFixture {
protected:
    void SetUp() override {}
    void TearDown() override;
    // Starts the logger, binds the segment list and the conveyor, sets the
    // program's event mask (3) and waits for the segments' status.
    void begin(vemu::Config config = vvtest::quietLogger(), double eventRate = 100);

    // 8412 masks the logger received, in order.
    std::vector<uint32_t> eventMasks() const;
    // (block number, data length) of every 8102 the node received.
    std::vector<std::pair<int, int>> flashWrites(int node) const;

    QSharedPointer<DSPList> dsp;
    QSharedPointer<Stepper> stepper;
    vvtest::TempDir dir;
};

// Saves a picture of the widget under $VV_SCREENSHOT_DIR, when that is set.
bool screenshot(QWidget* w, const QString& name);

} // namespace servicetest
