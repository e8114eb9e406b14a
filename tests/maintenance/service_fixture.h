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
#include "tests/stab/stab_fixture.h"
#include "tests/common/test_util.h"
#include "tests/protocols/logger_fixture.h"

namespace servicetest {

// Answers each modal widget for as long as it lives (the stabilisation
// tests' script): message boxes are recorded and answered with Ok; any
// other dialog is recorded by class name and rejected.
class Responder : public stabtest::Script {
public:
    Responder();
    QStringList dialogs;
};

class ServiceFixture : public vvtest::LoggerFixture {
protected:
    void SetUp() override {}
    void TearDown() override;
    // Starts the logger, binds the segment list and the conveyor, sets the
    // program's event mask (3) and waits for the segments' status.
    void begin(vemu::Config config = vvtest::quietLogger(), double eventRate = 100);

    // Every request sent so far has reached the logger and every answer to
    // it has come back: the log holds every frame sent (a request sent again
    // after a time-out included), and a late answer to an earlier request can
    // no longer be taken for the answer to a later one. One round trip of a
    // request that no code under test sends (the clock), behind them all,
    // does it: the logger takes and answers requests in order.
    void settle();

    // 8412 masks the logger received, in order, repeats of one mask counted
    // once (a request sent again after a late reply is not told apart).
    std::vector<uint32_t> eventMasks() const;
    // (block number, data length) of every 8102 the node received, a re-sent
    // block counted once.
    std::vector<std::pair<int, int>> flashWrites(int node) const;

    QSharedPointer<DSPList> dsp;
    QSharedPointer<Stepper> stepper;
    vvtest::TempDir dir;
};

} // namespace servicetest
