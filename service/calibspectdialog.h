#pragma once
// Measures one calibration spectrum of one segment: accumulates on every
// segment for the measuring time, shows the chosen segment's sum of its three
// detectors, writes it as a calibration spectrum file and asks whether the
// segment's spectrum is to be replaced. On yes it emits
// uploadCalibSpectToDevice with the file; the receiver does the upload.

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

class GraphPanel;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class Spectra;

class Ui_CalibSpectDialog {
public:
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* labelState = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    GraphPanel* graph = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* btnCancel = nullptr;

    void setupUi(QDialog* CalibSpectDialog);
};

class CalibSpectDialog : public QDialog {
    Q_OBJECT
public:
    // The longest measuring time: the file's times are the sums over three
    // detectors in microseconds, which must fit 32 bits.
    static constexpr int kMaxMeasTime = 1431;

    explicit CalibSpectDialog(QWidget* parent = nullptr);
    ~CalibSpectDialog() override;

    void setSpectra(QSharedPointer<Spectra> spectra);
    // True when the operator accepted the measured spectrum (the upload
    // signal has then been emitted and handled).
    bool execute(int measTime, int segment, QString title, QString fileName);

    // Writes a calibration spectrum file; false when it cannot be written.
    static bool saveSpect(QString fileName, qint64 liveTime, qint64 realTime, QList<double> counts);

signals:
    void uploadCalibSpectToDevice(QString sourceFile);

public slots:
    void onSpectraAll(int secNo, bool last);

private slots:
    void on_btnCancel_clicked();

private:
    void stopAndClear();

    Ui_CalibSpectDialog* ui;
    QSharedPointer<Spectra> m_spectra;
    int m_segment = -1;
    int m_measTime = 0;
    QString m_fileName;
    bool m_ask = true;
};
