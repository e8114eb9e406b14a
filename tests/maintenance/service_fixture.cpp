/*
 * Brings up the emulated logger with a segment list and a stepper bound to it, and condenses its
 * request log into sequences that tests can compare. begin() waits until the status has arrived,
 * then settles and clears the log, so a test counts only what it causes itself. Both log readers
 * drop adjacent repeats.
 */
#include "tests/maintenance/service_fixture.h"

#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QPointer>
#include <QTimer>

#include "app/filedialogs.h"

namespace servicetest {

Responder::Responder()
{
    setHandler([this](QWidget* modal) {
        if (qobject_cast<QMessageBox*>(modal))
            return;
        dialogs << QString::fromLatin1(modal->metaObject()->className());
        // The rejection is queued, not made inside the handler, and is dropped if the dialog is
        // destroyed first.
        if (auto* d = qobject_cast<QDialog*>(modal))
            QTimer::singleShot(0, d, &QDialog::reject);
    });
}

void ServiceFixture::begin(vemu::Config config, double eventRate)
{
    config.eventRate = eventRate;
    startLogger(config);
    dsp = QSharedPointer<DSPList>::create();
    dsp->setProtocols(z71);
    stepper = QSharedPointer<Stepper>::create();
    stepper->setProtocols(z71);
    ASSERT_TRUE(z71->setEvents(3));
    // An enabled segment whose serial is still empty keeps the wait going.
    ASSERT_TRUE(vvtest::waitFor(
        [&] {
            for (int i = 0; i < 8; ++i)
                if (dsp->isEnabledAndActive(i) && dsp->getDSPSerial(i).isEmpty())
                    return false;
            return dsp->getNumActiveEnabledDSPs() > 0 && stepper->isCommOk();
        },
        10000));
    settle();
    emu->clearReceived();
}

void ServiceFixture::settle()
{
    QDateTime clock;
    ASSERT_TRUE(z29->getTime(clock));
}

void ServiceFixture::TearDown()
{
    // The hooks are set through static calls and would outlive the test.
    FileDialogs::setOpenFileHook({});
    FileDialogs::setDirectoryHook({});
    LoggerFixture::TearDown();
}

std::vector<uint32_t> ServiceFixture::eventMasks() const
{
    std::vector<uint32_t> out;
    for (const auto& r : emu->received()) {
        if (r.id != kZ71CmdSetEvents || r.data.size() != 4)
            continue;
        // Low byte first: 03 00 00 00 is mask 3.
        const uint32_t mask = uint32_t(r.data[0]) | uint32_t(r.data[1]) << 8 | uint32_t(r.data[2]) << 16
                              | uint32_t(r.data[3]) << 24;
        if (out.empty() || out.back() != mask)   // a re-sent request is the same one
            out.push_back(mask);
    }
    return out;
}

std::vector<std::pair<int, int>> ServiceFixture::flashWrites(int node) const
{
    std::vector<std::pair<int, int>> out;
    for (const auto& r : emu->received()) {
        if (r.id != kZ71CmdWriteExtFlash || r.word != node || r.data.size() < 2)
            continue;
        // Two bytes of block number, low byte first, precede the data: 4098 bytes starting 01 00
        // give (1, 4096).
        const std::pair<int, int> block(int(r.data[0]) | int(r.data[1]) << 8, int(r.data.size()) - 2);
        if (out.empty() || out.back() != block)   // a re-sent block is the same one
            out.push_back(block);
    }
    return out;
}

} // namespace servicetest
