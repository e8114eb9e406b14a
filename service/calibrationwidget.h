#pragma once
// The assay calibration page: fetches a segment's assay method and its five
// calibration spectra, edits the method and its ROI windows, writes the
// method back, measures new calibration spectra, moves single files between
// the segment and the local disk and resets a segment to the default
// calibration.

#include <QSharedPointer>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/mainpage.h"
#include "service/calibrationfiles.h"

class CalibSpectDialog;
class DSPList;
class GraphPanel;
class QComboBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class Spectra;
class Stepper;
class Z29Protocol;
class Z71Protocol;

// The page's form: widgets named as the slots and tests look them up.
class Ui_CalibrationWidget {
public:
    QVBoxLayout* verticalLayout_2 = nullptr;
    QFrame* frame_2 = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QComboBox* comboBox_segment = nullptr;
    QPushButton* btn_get_calib = nullptr;
    QPushButton* btn_set_calib = nullptr;
    QPushButton* btn_move_conveyor = nullptr;
    QFrame* frame = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QGridLayout* gridLayout = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QWidget* widget_2 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;

    // Rows 1 to 3 of the grid: component 1 to 3.
    struct ComponentRow {
        QLineEdit* name = nullptr;
        QLineEdit* unit = nullptr;
        QLineEdit* value[3] = {};
        QLineEdit* corrFactor = nullptr;
        QLineEdit* detLimit = nullptr;
        QLineEdit* alarmLimit = nullptr;
    };
    ComponentRow comp[3];
    QLineEdit* calibBgValue[3] = {};
    QLineEdit* lineEdit_calib_bg_corr_factor = nullptr;
    QLineEdit* lineEdit_meas_time = nullptr;
    QLineEdit* lineEdit_calib_time = nullptr;
    QLineEdit* lineEdit_local_bg_time = nullptr;
    QPushButton* btn_load_from_file = nullptr;
    QPushButton* btn_save_to_file = nullptr;
    QPushButton* btn_factory_reset = nullptr;
    GraphPanel* graph[5] = {};  // graph1 .. graph5

    void setupUi(QWidget* CalibrationWidget);
};

class CalibrationWidget : public QWidget, public MainPage {
    Q_OBJECT
public:
    explicit CalibrationWidget(QWidget* parent = nullptr);
    ~CalibrationWidget() override;
    QWidget* widget() override { return this; }

    // Bus address of the selected segment (16..23), -1 when none is selected.
    int currentDspAddr() const;
    // 0 when copied; -1 no segment; otherwise the transfer's failure (its
    // message box has been shown).
    int downloadFileFromSegment(QString devicePath, QString localPath);
    // 0 when every block was written; otherwise the transfer's failure code
    // (-1: no segment selected). Reports nothing itself.
    int uploadFileToDevice(QString localPath, QString devicePath);
    // The six default files; true when all were written (failures reported).
    bool uploadDefault();
    // False (reported) when the assay engine would refuse a field (nothing
    // is then written) or the file cannot be written.
    bool saveCalibToFile(QString path);
    // 0, or -1 with the reason in `error` when the file is refused (the
    // editor and the ROI table are then unchanged). Shows nothing itself.
    int updateCalibFromFile(QString path, QString* error = nullptr);
    // Reports a file it refuses.
    void loadSpectrumData(QString path, QList<int>& counts, unsigned long long& liveTime,
                          unsigned long long& realTime);
    void showSpectrumGraph(QString devicePath, int panel);
    void fillComboDSP();
    void updateRoi(int component);
    void uploadSpectrumToSegment(QString devicePath, QString caption);
    void downloadSpectrumFromSegment(QString devicePath, QString caption);

    std::shared_ptr<Z29Protocol> commonProtocol() const { return m_common; }
    std::shared_ptr<Z71Protocol> loggerProtocol() const { return m_logger; }
    QSharedPointer<DSPList> dspList() const { return m_dspList; }
    QSharedPointer<Stepper> stepper() const { return m_stepper; }
    calibfiles::RoiTable roiTable() const { return m_roi; }
    CalibSpectDialog* calibSpectDialog() const { return m_dialog.data(); }
    QSharedPointer<Spectra> spectra() const { return m_spectra; }
    int pendingKind() const { return m_pendingKind; }
    QString pendingSpectrumPath() const { return m_pendingPath; }

signals:
    void calibrationChanged();

public slots:
    void setDSPList(QSharedPointer<DSPList> dspList) override;
    void setStepper(QSharedPointer<Stepper> stepper) override;
    void setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger) override;

    void on_btn_get_calib_clicked();
    void on_btn_set_calib_clicked();
    void on_btn_factory_reset_clicked();
    void on_btn_roi_k_edit_clicked() { updateRoi(0); }
    void on_btn_roi_u_edit_clicked() { updateRoi(1); }
    void on_btn_roi_th_edit_clicked() { updateRoi(2); }
    void on_btn_k_meas_clicked() { measure(1); }
    void on_btn_u_meas_clicked() { measure(2); }
    void on_btn_th_meas_clicked() { measure(3); }
    void on_bnt_calib_bg_meas_clicked() { measure(4); }
    void on_btn_local_bg_meas_clicked() { measure(5); }
    void on_btn_k_upload_clicked() { uploadRow(0); }
    void on_btn_u_upload_clicked() { uploadRow(1); }
    void on_btn_th_upload_clicked() { uploadRow(2); }
    void on_bnt_calib_bg_upload_clicked() { uploadRow(3); }
    void on_btn_local_bg_upload_clicked() { uploadRow(4); }
    void on_bnt_k_download_clicked() { downloadRow(0); }
    void on_btn_u_download_clicked() { downloadRow(1); }
    void on_btn_th_download_clicked() { downloadRow(2); }
    void on_btn_calib_bg_download_clicked() { downloadRow(3); }
    void on_btn_local_bg_download_clicked() { downloadRow(4); }
    void on_btn_load_from_file_clicked();
    void on_btn_save_to_file_clicked();
    void on_comboBox_segment_currentIndexChanged(int) {}
    void uploadCalibSpectToDevice(QString sourceFile);
    void on_btn_move_conveyor_clicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void measure(int kind);
    void uploadRow(int row);
    void downloadRow(int row);
    // Uploads (local, device) pairs to the selected segment; one error box
    // names every file that was not written. True when all were written.
    bool uploadFiles(const QList<QPair<QString, QString>>& files);
    bool segmentSelected(const QString& text);
    // The method the editor's fields make, or none when the assay engine
    // would refuse a field: a box then gives `refusal`, the field and the
    // engine's reason, and the field takes the focus with its text kept.
    std::optional<calibfiles::MethodText> editedMethod(const QString& refusal);
    // False (reported) when `path` cannot be written.
    bool writeMethod(const QString& path, const calibfiles::MethodText& method);
    void showSpectrumOnPanel(const QString& devicePath, GraphPanel* panel);
    QString chooseFile(bool save, const QString& caption, const QString& filter);
    QString newTempFile();
    QString segmentText() const;
    void setEditorEnabled(bool on);

    Ui_CalibrationWidget* ui;
    std::shared_ptr<Z29Protocol> m_common;
    std::shared_ptr<Z71Protocol> m_logger;
    QSharedPointer<DSPList> m_dspList;
    QSharedPointer<Spectra> m_spectra;
    QSharedPointer<Stepper> m_stepper;
    QSharedPointer<CalibSpectDialog> m_dialog;
    calibfiles::RoiTable m_roi{};
    int m_pendingKind = 0;
    QString m_pendingPath;
    // Every file the page writes for itself lives here (null when it could
    // not be made).
    std::unique_ptr<QTemporaryDir> m_tempDir;
};
