#pragma once
// An emulated core logger with a Cs-137 reference source, its protocol
// objects, segment list and conveyor controller, and a script that answers
// every modal widget the code under test opens.

#include <QAbstractButton>
#include <QMessageBox>
#include <QSharedPointer>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

#include "protocols/dsp_list.h"
#include "protocols/spectra.h"
#include "protocols/stepper.h"
#include "tests/common/modal_helper.h"
#include "tests/protocols/logger_fixture.h"

namespace stabtest {

// Answers each modal widget through `handler`, for as long as it lives. A
// dialog that becomes active again after a message box on top of it closed
// is handed over again. Message boxes are recorded and, unless the handler
// pressed a button itself, answered with Ok.
class Script {
public:
    using Handler = std::function<void(QWidget* modal)>;
    explicit Script(Handler handler = {});
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    QStringList messages;
    QStringList titles;
    // How long a message box stays open before Ok is pressed.
    int boxDelayMs = 0;
    QStringList unexpected() const { return m_driver.unexpected(); }

private:
    void arm();
    vvtest::ModalDriver m_driver{5};
    Handler m_handler;
};

// Clicks the button from the event loop.
void clickLater(QAbstractButton* button);
// The named child button of a widget, clicked from the event loop.
void clickLater(QWidget* parent, const char* name);

// The spectra the program gets from the instrument from now on, to know when
// it has taken every one the emulator sent.
class SpectraTaken : public QObject {
public:
    SpectraTaken(Z71Protocol& z71, const vemu::Emulator& emu);
    bool all(const vemu::Emulator& emu) const;

private:
    std::array<uint32_t, 8> m_last{};   // sequence of the last spectrum, per segment
};

// Stops the emulator's clock and waits until the program has taken every
// spectrum sent so far; false when some never arrived.
bool holdClock(vemu::Emulator& emu, const SpectraTaken& taken);

// Runs the emulator's clock by what the program has taken rather than by
// wall time: it holds the clock, and from start() on runs it one emulated
// second ahead whenever the program has taken every spectrum sent and the
// code under test has handled every report of the accumulator (a report
// reaches the clock after the code under test, also inside a message box the
// code under test opened). Each spectrum is then measured after everything
// the program did with the one before, however slowly the program runs.
class PacedClock : public QObject {
public:
    PacedClock(vemu::Emulator& emu, const SpectraTaken& taken, Spectra& spectra);
    void start();

private:
    void tick();

    vemu::Emulator& m_emu;
    const SpectraTaken& m_taken;
    QTimer m_timer;
    int m_reported = 0;   // reports the accumulator made
    int m_handled = 0;    // reports the code under test has handled
};

// A logger with a reference source; segment list and conveyor bound, events on.
class StabFixture : public vvtest::LoggerFixture {
protected:
    void SetUp() override {}
    void begin(double cs137Cps = 2000, double eventRate = 100, vemu::Config config = vvtest::quietLogger());
    // Stops the emulator's clock and waits until the program has taken every
    // spectrum sent so far, so that nothing measured before reaches what the
    // test starts next.
    void holdClock();
    // Runs the held clock `seconds` ahead and waits until the program has
    // taken the spectra of those seconds.
    void runClock(int seconds);

    // Detector values of segment 0 on the instrument.
    void setHv(float a, float b, float c, int segment = 0);
    void setGain(float a, float b, float c, int segment = 0);
    // The instrument's energy scale of one detector relative to nominal.
    double scale(int segment, int detector) const;

    QSharedPointer<DSPList> dsp;
    QSharedPointer<Stepper> stepper;
    std::unique_ptr<SpectraTaken> taken;
};

} // namespace stabtest
