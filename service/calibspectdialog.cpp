/*
 * Runs a timed measurement behind a modal dialog and turns its result into a calibration spectrum
 * file. execute() resets the state and the plot, starts the accumulator and blocks in exec().
 * Meanwhile the accumulator's spectraAll signals arrive through the event loop in onSpectraAll(),
 * which redraws the summed counts. The update marked as last saves the file and puts the question,
 * and the value given to done() becomes execute()'s result. setSpectra() has to come first, since
 * without an accumulator the dialog opens but nothing is measured.
 */
#include "service/calibspectdialog.h"

#include "app/graphpanel.h"
#include "protocols/spectra.h"
#include "service/calibrationfiles.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <array>

void Ui_CalibSpectDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("CalibSpectDialog"));
    dialog->resize(480, 450);
    dialog->setMinimumSize(350, 450);
    dialog->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    dialog->setModal(true);

    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    labelState = new QLabel(QStringLiteral("0/0"), dialog);
    labelState->setObjectName(QStringLiteral("labelState"));
    QFont stateFont(QStringLiteral("DejaVu Sans"), 15);
    stateFont.setBold(true);
    labelState->setFont(stateFont);
    labelState->setAlignment(Qt::AlignCenter);
    labelState->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    verticalLayout->addWidget(labelState);
    verticalLayout->addItem(new QSpacerItem(20, 9, QSizePolicy::Minimum, QSizePolicy::Fixed));

    verticalLayout_2 = new QVBoxLayout();
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    graph = new GraphPanel(dialog);
    graph->setObjectName(QStringLiteral("graph"));
    verticalLayout_2->addWidget(graph);
    verticalLayout->addLayout(verticalLayout_2);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    btnCancel = new QPushButton(QDialog::tr("Cancel"), dialog);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    QFont buttonFont = btnCancel->font();
    buttonFont.setPointSize(12);
    buttonFont.setBold(true);
    btnCancel->setFont(buttonFont);
    // Push buttons in a dialog are auto-default unless told otherwise; without these two calls
    // Enter would press Cancel and discard the running measurement.
    btnCancel->setAutoDefault(false);
    btnCancel->setDefault(false);
    horizontalLayout->addWidget(btnCancel);
    verticalLayout->addLayout(horizontalLayout);
}

CalibSpectDialog::CalibSpectDialog(QWidget* parent) : QDialog(parent), ui(new Ui_CalibSpectDialog)
{
    ui->setupUi(this);
    // Connects on_btnCancel_clicked() through the object name "btnCancel", so it must follow
    // setupUi(), and renaming either the button or the slot breaks the link.
    QMetaObject::connectSlotsByName(this);
}

CalibSpectDialog::~CalibSpectDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

void CalibSpectDialog::setSpectra(QSharedPointer<Spectra> spectra)
{
    if (m_spectra == spectra)
        return;
    // The old accumulator is disconnected while m_spectra still points to it, so that it cannot go
    // on feeding this dialog.
    if (m_spectra)
        disconnect(m_spectra.data(), &Spectra::spectraAll, this, &CalibSpectDialog::onSpectraAll);
    m_spectra = std::move(spectra);
    // Handed over again on every connection: one connection per accumulator.
    if (m_spectra)
        connect(m_spectra.data(), &Spectra::spectraAll, this, &CalibSpectDialog::onSpectraAll,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
}

bool CalibSpectDialog::execute(int measTime, int segment, QString title, QString fileName)
{
    // Refused before any member changes. At the limit, 1431 s over three detectors give
    // 4,293,000,000 microseconds, just below the 32-bit maximum of 4,294,967,295; 1432 s would
    // exceed it.
    if (measTime < 1 || measTime > kMaxMeasTime) {
        QMessageBox::warning(parentWidget(), tr("Measuring time"),
                             tr("The measuring time must be a whole number of seconds from 1 to %1.")
                                 .arg(kMaxMeasTime));
        return false;
    }
    m_segment = segment;
    m_measTime = measTime;
    m_fileName = fileName;
    setWindowTitle(title);
    ui->labelState->setText(QStringLiteral("%1 / %2").arg(0).arg(measTime));
    if (m_spectra) {
        // Clearing comes before the start, so counts of an earlier measurement do not enter this
        // one.
        m_spectra->clear(-1, -1);
        m_spectra->startAccumulate(measTime, -1, -1);
    }
    // A flat zero curve replaces the plot of the previous run until the first update arrives.
    QList<double> x(kZ71Channels), y(kZ71Channels, 0.0);
    for (int i = 0; i < kZ71Channels; ++i)
        x[i] = i;
    ui->graph->setData(x, y, 0);
    ui->graph->replot();
    // Allows one closing question per run; onSpectraAll() takes it back.
    m_ask = true;
    return exec() != 0;
}

void CalibSpectDialog::onSpectraAll(int secNo, bool last)
{
    // m_segment is -1 until the first execute(), so an update that comes earlier is dropped here.
    if (m_segment < 0 || m_segment >= kZ71Segments || !m_spectra)
        return;
    std::array<QList<int>, kZ71Detectors> det;
    for (int d = 0; d < kZ71Detectors; ++d)
        m_spectra->getAccSpectraData(m_segment, d, det[d]);
    const int n = calibfiles::kSpectrumChannels;
    QList<double> x(n), y(n);
    for (int i = 0; i < n; ++i) {
        // Summed in 64 bits because three int counts can exceed 32: 3 x 2,000,000,000 is
        // 6,000,000,000. A detector whose list is shorter adds 0 for the channels it lacks.
        qint64 sum = 0;
        for (const QList<int>& counts : det)
            sum += i < counts.size() ? counts[i] : 0;
        x[i] = i;
        y[i] = double(sum);
    }
    ui->graph->setData(x, y, 0);
    ui->graph->replot();
    ui->labelState->setText(QStringLiteral("%1 / %2").arg(secNo).arg(m_measTime));
    if (!last)
        return;

    // Both times are totals over the detectors, like the counts, not the time of one detector.
    qint64 live = 0, real = 0;
    for (int d = 0; d < kZ71Detectors; ++d) {
        Z71_spect32 acc{};
        m_spectra->getAccSpectra(m_segment, d, acc);
        live += qint64(acc.liveTime);
        real += qint64(acc.realTime);
    }
    // Saved before the question, so the file exists even when the operator answers No.
    const bool written = saveSpect(m_fileName, live, real, y);
    if (!m_ask)
        return;
    // Cleared before a message box opens: the box runs its own event loop, in which another last
    // update could otherwise ask a second time.
    m_ask = false;
    if (!written) {
        QMessageBox::critical(this, tr("calibration completed"),
                              tr("Cannot write the calibration spectrum file %1.").arg(m_fileName));
        stopAndClear();
        done(0);
        return;
    }
    // Replacing overwrites the segment's calibration spectrum: Enter keeps it.
    const auto answer =
        QMessageBox::critical(this, tr("calibration completed"),
                              tr("Do you want to replace calibration spectrum with measured spectrum?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        // Emitted before done(1), so a directly connected receiver has finished by the time
        // execute() returns true.
        emit uploadCalibSpectToDevice(m_fileName);
        done(1);
    } else {
        stopAndClear();
        done(0);
    }
}

void CalibSpectDialog::on_btnCancel_clicked()
{
    stopAndClear();
    done(0);
}

// Stops first, so that a running accumulation cannot add counts after the clear. Without an
// accumulator it does nothing.
void CalibSpectDialog::stopAndClear()
{
    if (!m_spectra)
        return;
    m_spectra->stopAccumulate(-1, -1);
    m_spectra->clear(-1, -1);
}

// Writes plain text, one value per line: live time, real time, a fixed number of channels, then
// four closing zeros without a final line break. Missing channels are written as 0, surplus ones
// are left out, and fractions are cut, so 7.9 becomes 7.
bool CalibSpectDialog::saveSpect(QString fileName, qint64 liveTime, qint64 realTime, QList<double> counts)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray out;
    out += QByteArray::number(liveTime) + '\n';
    out += QByteArray::number(realTime) + '\n';
    for (int i = 0; i < calibfiles::kSpectrumChannels; ++i)
        out += QByteArray::number(qint64(i < counts.size() ? counts[i] : 0.0)) + '\n';
    out += "0.00\n0.00\n0.00\n0.00";
    // write() may only fill the buffer, so a full disk can show up as late as flush(); both must
    // succeed.
    const bool ok = file.write(out) == out.size();
    return file.flush() && ok;
}
