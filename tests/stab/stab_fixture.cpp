/*
 * Answers modal dialogs and paces the emulator's clock for the stabilisation tests. Spectra sent
 * by the emulator are compared, segment by segment, with the last sequence number the program
 * received, and this comparison decides when the clock may move on. A fixture builds the protocol
 * clients on top of it; begin() has to run first, since the other fixture methods use the objects
 * it creates.
 */
#include "tests/stab/stab_fixture.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cmath>

namespace stabtest {

Script::Script(Handler handler) : m_handler(std::move(handler)) { arm(); }

void Script::arm()
{
    m_driver.then([this](QWidget* modal) {
        // Registers the next answer before handling this modal, so one opened from inside the
        // handler finds an answer waiting.
        arm();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages << box->text();
            titles << box->windowTitle();
        }
        if (m_handler)
            m_handler(modal);
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            QPointer<QMessageBox> b = box;
            // The box is the timer's context, so a box destroyed earlier cancels the click; one
            // the handler has already closed fails the visibility test.
            QTimer::singleShot(boxDelayMs, box, [b] {
                if (b && b->isVisible()) {
                    if (QAbstractButton* ok = b->button(QMessageBox::Ok))
                        ok->click();
                    else
                        b->reject();
                }
            });
        }
    });
}

void clickLater(QAbstractButton* button)
{
    // A null button is ignored, so a child name that isn't found clicks nothing.
    if (button)
        QTimer::singleShot(0, button, &QAbstractButton::click);
}

void clickLater(QWidget* parent, const char* name)
{
    clickLater(parent->findChild<QAbstractButton*>(QString::fromLatin1(name)));
}

SpectraTaken::SpectraTaken(Z71Protocol& z71, const vemu::Emulator& emu)
{
    // Starts from the counts already sent, so earlier spectra don't count as outstanding.
    for (size_t s = 0; s < m_last.size(); ++s)
        m_last[s] = emu.spectraSent(int(s));
    connect(&z71, &Z71Protocol::spectraData, this, [this](std::shared_ptr<Z71_spect_event> e) {
        if (e && e->index < m_last.size())
            m_last[e->index] = e->sequence;
    });
}

bool SpectraTaken::all(const vemu::Emulator& emu) const
{
    for (size_t s = 0; s < m_last.size(); ++s)
        if (m_last[s] != emu.spectraSent(int(s)))
            return false;
    return true;
}

bool holdClock(vemu::Emulator& emu, const SpectraTaken& taken)
{
    // The rate goes to zero first; otherwise the counts being waited for would keep growing.
    emu.setEventRate(0);
    return vvtest::waitFor([&] { return taken.all(emu); }, 10000);
}

PacedClock::PacedClock(vemu::Emulator& emu, const SpectraTaken& taken, Spectra& spectra)
    : m_emu(emu), m_taken(taken)
{
    m_emu.setEventRate(0);
    // Counts at the moment of emission, while the queued count follows from the event loop; in
    // between, say 3 reported and 2 handled, tick() doesn't advance.
    connect(&spectra, &Spectra::spectraAll, this, [this] { ++m_reported; }, Qt::DirectConnection);
    // Queued, and connected after the code under test.
    connect(&spectra, &Spectra::spectraAll, this, [this] { ++m_handled; }, Qt::QueuedConnection);
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
}

void PacedClock::start()
{
    m_timer.start();
}

void PacedClock::tick()
{
    if (m_handled == m_reported && m_taken.all(m_emu))
        m_emu.advance(1);
}

void StabFixture::begin(double cs137Cps, double eventRate, vemu::Config config)
{
    config.eventRate = eventRate;
    config.cs137Cps = cs137Cps;
    startLogger(config);
    taken = std::make_unique<SpectraTaken>(*z71, *emu);
    dsp = QSharedPointer<DSPList>::create();
    dsp->setProtocols(z71);
    stepper = QSharedPointer<Stepper>::create();
    stepper->setProtocols(z71);
    ASSERT_TRUE(z71->setEvents(3));
    ASSERT_TRUE(vvtest::waitFor([&] { return dsp->isEnabledAndActive(0) && stepper->isCommOk(); }, 10000));
}

void StabFixture::holdClock()
{
    ASSERT_TRUE(stabtest::holdClock(*emu, *taken)) << "spectra sent never arrived";
}

void StabFixture::runClock(int seconds)
{
    emu->advance(seconds);
    ASSERT_TRUE(vvtest::waitFor([&] { return taken->all(*emu); }, 10000)) << "spectra sent never arrived";
}

void StabFixture::setHv(float a, float b, float c, int segment)
{
    float v[3] = {a, b, c};
    ASSERT_TRUE(z71->setHvDsp(16 + segment, v));
}

void StabFixture::setGain(float a, float b, float c, int segment)
{
    float v[3] = {a, b, c};
    ASSERT_TRUE(z71->setGainDsp(16 + segment, v));
}

double StabFixture::scale(int segment, int detector) const
{
    const Z71_params_det& d = emu->paramsDsp(segment).det[detector];
    // Gain acts linearly, voltage by its sixth power: gain 1 at 707 V gives 1.01^6, about 1.06.
    return d.gain * std::pow(d.bias / 700.0, 6.0);
}

} // namespace stabtest
