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
        arm();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages << box->text();
            titles << box->windowTitle();
        }
        if (m_handler)
            m_handler(modal);
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            QPointer<QMessageBox> b = box;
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
    if (button)
        QTimer::singleShot(0, button, &QAbstractButton::click);
}

void clickLater(QWidget* parent, const char* name)
{
    clickLater(parent->findChild<QAbstractButton*>(QString::fromLatin1(name)));
}

PacedClock::PacedClock(vemu::Emulator& emu, Spectra& spectra, int stride) : m_emu(emu), m_stride(stride)
{
    m_emu.setEventRate(0);
    // Queued, and connected after the code under test: each report reaches
    // the clock once the code under test has handled it.
    connect(&spectra, &Spectra::spectraAll, this, [this](int secNo, bool) { onReport(secNo); },
            Qt::QueuedConnection);
}

void PacedClock::start()
{
    if (m_started)
        return;
    m_started = true;
    m_sent += m_stride;
    m_emu.advance(m_stride);
}

void PacedClock::onReport(int secNo)
{
    if (!m_started || secNo < m_sent)
        return;
    m_sent += m_stride;
    m_emu.advance(m_stride);
}

void StabFixture::begin(double cs137Cps, double eventRate, vemu::Config config)
{
    config.eventRate = eventRate;
    config.cs137Cps = cs137Cps;
    startLogger(config);
    QObject::connect(z71.get(), &Z71Protocol::spectraData, &m_context, [this](std::shared_ptr<Z71_spect_event> e) {
        if (e && e->index < m_taken.size())
            m_taken[e->index] = e->sequence;
    });
    dsp = QSharedPointer<DSPList>::create();
    dsp->setProtocols(z71);
    stepper = QSharedPointer<Stepper>::create();
    stepper->setProtocols(z71);
    ASSERT_TRUE(z71->setEvents(3));
    ASSERT_TRUE(vvtest::waitFor([&] { return dsp->isEnabledAndActive(0) && stepper->isCommOk(); }, 10000));
}

bool StabFixture::allSpectraTaken() const
{
    for (size_t s = 0; s < m_taken.size(); ++s)
        if (m_taken[s] != emu->spectraSent(int(s)))
            return false;
    return true;
}

void StabFixture::holdClock()
{
    emu->setEventRate(0);
    ASSERT_TRUE(vvtest::waitFor([&] { return allSpectraTaken(); }, 10000)) << "spectra sent never arrived";
}

void StabFixture::runClock(int seconds)
{
    emu->advance(seconds);
    ASSERT_TRUE(vvtest::waitFor([&] { return allSpectraTaken(); }, 10000)) << "spectra sent never arrived";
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
    return d.gain * std::pow(d.bias / 700.0, 6.0);
}

} // namespace stabtest
