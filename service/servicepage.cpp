/*
 * Shows one centred notice and keeps the shared objects handed to it, storing them without calling
 * them.
 */
#include "service/servicepage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "protocols/dsp_list.h"
#include "protocols/stepper.h"
#include "protocols/z29_protocol.h"
#include "protocols/z71_protocol.h"

ServicePage::ServicePage(const QString& notice, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel(notice, this);
    label_->setObjectName(QStringLiteral("label_unavailable"));
    label_->setAlignment(Qt::AlignCenter);
    // font() gives a copy, so the changed font has to be set back on the label.
    QFont f = label_->font();
    f.setPointSize(14);
    label_->setFont(f);
    layout->addWidget(label_);
}

// Defined here, where the included headers make the types behind the shared pointers complete.
ServicePage::~ServicePage() = default;

void ServicePage::setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger)
{
    common_ = std::move(common);
    logger_ = std::move(logger);
}

void ServicePage::setStepper(QSharedPointer<Stepper> stepper)
{
    stepper_ = std::move(stepper);
}

void ServicePage::setDSPList(QSharedPointer<DSPList> dspList)
{
    dspList_ = std::move(dspList);
}
