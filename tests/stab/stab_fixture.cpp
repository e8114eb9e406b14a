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

void StabFixture::begin(double cs137Cps, double eventRate, vemu::Config config)
{
    config.eventRate = eventRate;
    config.cs137Cps = cs137Cps;
    startLogger(config);
    dsp = QSharedPointer<DSPList>::create();
    dsp->setProtocols(z71);
    stepper = QSharedPointer<Stepper>::create();
    stepper->setProtocols(z71);
    ASSERT_TRUE(z71->setEvents(3));
    ASSERT_TRUE(vvtest::waitFor([&] { return dsp->isEnabledAndActive(0) && stepper->isCommOk(); }, 10000));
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
