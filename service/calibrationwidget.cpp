/*
 * Runs the page that shows and edits the assay calibration of one segment. Get downloads the
 * method file into the text fields and m_roi, and the five spectra into the panels; Set checks the
 * fields, writes them to a temporary file and uploads it. The tables at the top tie grid rows,
 * object names, device paths and panels together, and methods rely on their order. Transfers take
 * the address parsed from the combo box text, so the segment list has to be filled first. The
 * dialog returns a measured spectrum by signal, and m_pendingKind says which it is.
 */
#include "service/calibrationwidget.h"

#include "analysis/input_file.h"
#include "analysis/temporary_folder.h"
#include "app/filedialogs.h"
#include "app/graphpanel.h"
#include "app/segment_messages.h"
#include "app/stepperwindow.h"
#include "params/params_dialog.h"
#include "protocols/device_calib_utils.h"
#include "protocols/dsp_list.h"
#include "protocols/spectra.h"
#include "protocols/stepper.h"
#include "protocols/z29_protocol.h"
#include "protocols/z71_protocol.h"
#include "resources/resources.h"
#include "service/calibspectdialog.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSpacerItem>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include <utility>

using namespace calibfiles;

namespace {

// Each calibration spectrum shown and each upload that failed. Off unless
// QT_LOGGING_RULES turns "vosmikview.calibration.debug" on.
Q_LOGGING_CATEGORY(lcCalibration, "vosmikview.calibration", QtInfoMsg)

constexpr int kProcessEventsMs = 90;
// One settings key serves the method and the spectrum dialogs alike, so they share the folder used
// last.
const char* const kPathKey = "MainWindow/upgrade path";

QLabel* centredLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLineEdit* lineEdit(const QString& name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

// The object name matters beyond styling: connectSlotsByName pairs a button with a slot called
// on_<name>_clicked, so renaming one without the other silently breaks the click.
QPushButton* button(const QString& name, const QString& text, QWidget* parent, int minWidth = 0)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    if (minWidth > 0)
        b->setMinimumWidth(minWidth);
    return b;
}

// Gives 0 to n - 1 as x values, so an axis made for the size of the counts fits them point by
// point.
QList<double> channelAxis(int n)
{
    QList<double> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = i;
    return x;
}

} // namespace

namespace {
// One calibration spectrum: its kind (1..5), row widgets, files and texts.
struct SpectrumRow {
    // Counts from 1, so the row of a kind is kRows[kind - 1]; uploadRow and downloadRow take the
    // 0-based index instead.
    int kind;
    // A pointer, because the path strings are constructed at start-up in another source file,
    // possibly after this table. It is followed only when a row is used.
    const QString* devicePath;
    const char* tempName;        // of a measured spectrum, in the page's private folder
    const char* title;           // of the calibration spectrum dialog
    const char* uploadCaption;
    const char* downloadCaption;
    int panelAfterUpload;        // -1: the panel changes only with the next Get calibration
    // Object names of the row's Edit (none for the backgrounds), Upload, Measure and Download buttons.
    const char* roiButton;
    const char* uploadButton;
    const char* measButton;
    const char* downloadButton;
};

// The order is fixed by its users: setupUi takes entries 0 to 2 for the component rows of the
// grid, 3 for the calibration background and 4 for the local background. QT_TRANSLATE_NOOP only
// marks the texts for translation; the translated text is fetched by tr() where it is used.
const SpectrumRow kRows[5] = {
    {1, &K_FILE, "cal_k.spc", QT_TRANSLATE_NOOP("CalibrationWidget", "Measuring spectrum for component 'K'"),
     QT_TRANSLATE_NOOP("CalibrationWidget", "Upload 'K' spectrum to segment"), QT_TRANSLATE_NOOP("CalibrationWidget", "Select path to save 'K' spectrum"), 0,
     "btn_roi_k_edit", "btn_k_upload", "btn_k_meas", "bnt_k_download"},
    {2, &U_FILE, "cal_u.spc", QT_TRANSLATE_NOOP("CalibrationWidget", "Measuring spectrum for component 'U'"),
     QT_TRANSLATE_NOOP("CalibrationWidget", "Upload 'U' spectrum to segment"), QT_TRANSLATE_NOOP("CalibrationWidget", "Select path to save 'U' spectrum"), 1,
     "btn_roi_u_edit", "btn_u_upload", "btn_u_meas", "btn_u_download"},
    {3, &TH_FILE, "cal_th.spc", QT_TRANSLATE_NOOP("CalibrationWidget", "Measuring spectrum for component 'Th'"),
     QT_TRANSLATE_NOOP("CalibrationWidget", "Upload 'Th' spectrum to segment"), QT_TRANSLATE_NOOP("CalibrationWidget", "Select path to save 'Th' spectrum"), 2,
     "btn_roi_th_edit", "btn_th_upload", "btn_th_meas", "btn_th_download"},
    {4, &CALIB_BG_FILE, "cal_calib.spc", QT_TRANSLATE_NOOP("CalibrationWidget", "Measuring spectrum for component 'Calib BG'"),
     QT_TRANSLATE_NOOP("CalibrationWidget", "Upload 'calib bg' spectrum to segment"), QT_TRANSLATE_NOOP("CalibrationWidget", "Select path to save 'calib bg' spectrum"),
     -1, nullptr, "bnt_calib_bg_upload", "bnt_calib_bg_meas", "btn_calib_bg_download"},
    {5, &LOCAL_BG_FILE, "cal_local.spc", QT_TRANSLATE_NOOP("CalibrationWidget", "Measuring spectrum for component 'Local BG'"),
     QT_TRANSLATE_NOOP("CalibrationWidget", "Upload 'local bg' spectrum to segment"), QT_TRANSLATE_NOOP("CalibrationWidget", "Select path to save 'local bg' spectrum"),
     -1, nullptr, "btn_local_bg_upload", "btn_local_bg_meas", "btn_local_bg_download"},
};

// The panels in the order Get calibration fills them, with their captions.
struct Panel {
    const QString* devicePath;
    const char* caption;
};
// Same order as kRows, so the panelAfterUpload values 0, 1 and 2 there mean the K, U and Th panels
// here.
const Panel kPanels[5] = {
    {&K_FILE, "K"}, {&U_FILE, "U"}, {&TH_FILE, "Th"}, {&CALIB_BG_FILE, "Calib BG"}, {&LOCAL_BG_FILE, "Local BG"},
};
const char* const kComponentNames[3][2] = {{"K", "%"}, {"U", "ppm"}, {"Th", "ppm"}};
// Captions of the grid's columns and of the three times.
const char* const kColumns[9] = {
    QT_TRANSLATE_NOOP("CalibrationWidget", "Comp. name"),   QT_TRANSLATE_NOOP("CalibrationWidget", "Unit"),
    QT_TRANSLATE_NOOP("CalibrationWidget", "Value 1"),      QT_TRANSLATE_NOOP("CalibrationWidget", "Value 2"),
    QT_TRANSLATE_NOOP("CalibrationWidget", "Value 3"),      QT_TRANSLATE_NOOP("CalibrationWidget", "Corr. factor"),
    QT_TRANSLATE_NOOP("CalibrationWidget", "Det. limit"),   QT_TRANSLATE_NOOP("CalibrationWidget", "Alarm limit"),
    QT_TRANSLATE_NOOP("CalibrationWidget", "ROI")};
// Indices into kColumns. Value 2 and Value 3 have no name of their own and are reached as
// Value1Column + 1 and + 2, which is why CorrFactorColumn is set to 5 by hand.
enum Column { NameColumn, UnitColumn, Value1Column, CorrFactorColumn = 5, DetLimitColumn, AlarmLimitColumn };
const char* const kCalibBgCaption = QT_TRANSLATE_NOOP("CalibrationWidget", "Calib BG");
const char* const kTimeCaptions[3] = {QT_TRANSLATE_NOOP("CalibrationWidget", "Measure Time [s]"),
                                      QT_TRANSLATE_NOOP("CalibrationWidget", "Calibration time [s]"),
                                      QT_TRANSLATE_NOOP("CalibrationWidget", "Local BG calibration time [s]")};
} // namespace

// Builds the page from the outside in and hands each widget a parent, so Qt's object tree owns the
// widgets and this structure only points to them. Object names are set along the way, because the
// constructor connects slots by name afterwards.
void Ui_CalibrationWidget::setupUi(QWidget* page)
{
    page->setObjectName(QStringLiteral("CalibrationWidget"));
    page->resize(1162, 789);
    page->setWindowTitle(QStringLiteral("Form"));
    // Looks texts up in the CalibrationWidget context, the one named in the QT_TRANSLATE_NOOP
    // marks; another context would leave them untranslated.
    const auto tr = [](const char* text) { return CalibrationWidget::tr(text); };
    verticalLayout_2 = new QVBoxLayout(page);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));

    // Top row: segment, Get / Set calibration, conveyor.
    frame_2 = new QFrame(page);
    frame_2->setObjectName(QStringLiteral("frame_2"));
    frame_2->setFrameShape(QFrame::StyledPanel);
    frame_2->setFrameShadow(QFrame::Raised);
    horizontalLayout_4 = new QHBoxLayout(frame_2);
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    comboBox_segment = new QComboBox(frame_2);
    comboBox_segment->setObjectName(QStringLiteral("comboBox_segment"));
    comboBox_segment->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    comboBox_segment->setMinimumContentsLength(18);
    horizontalLayout_4->addWidget(comboBox_segment);
    horizontalLayout_4->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btn_get_calib = button(QStringLiteral("btn_get_calib"), tr("Get calibration"), frame_2);
    btn_set_calib = button(QStringLiteral("btn_set_calib"), tr("Set calibration"), frame_2);
    // Off until a calibration has been fetched; setEditorEnabled switches it together with the
    // editor frame.
    btn_set_calib->setEnabled(false);
    btn_move_conveyor = button(QStringLiteral("btn_move_conveyor"), tr("Move conveyor"), frame_2);
    horizontalLayout_4->addWidget(btn_get_calib);
    horizontalLayout_4->addWidget(btn_set_calib);
    horizontalLayout_4->addWidget(btn_move_conveyor);
    verticalLayout_2->addWidget(frame_2);

    // The editor.
    frame = new QFrame(page);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    verticalLayout = new QVBoxLayout(frame);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    gridLayout = new QGridLayout();
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(6, 6, 6, 6);
    for (int col = 0; col < 9; ++col)
        gridLayout->addWidget(centredLabel(tr(kColumns[col]), frame), 0, col);
    // The one caption spans columns 9 to 11, which hold the Upload, Measure and Download buttons
    // of each row.
    gridLayout->addWidget(centredLabel(tr("Spectrum"), frame), 0, 9, 1, 3);

    auto na = [&](int row, int col) { gridLayout->addWidget(centredLabel(tr("N/A"), frame), row, col); };
    auto spectrumButtons = [&](int row, const SpectrumRow& r) {
        gridLayout->addWidget(button(QString::fromLatin1(r.uploadButton), tr("Upload"), frame, 100), row, 9);
        gridLayout->addWidget(button(QString::fromLatin1(r.measButton), tr("Measure"), frame, 100), row, 10);
        gridLayout->addWidget(button(QString::fromLatin1(r.downloadButton), tr("Download"), frame, 100), row, 11);
    };
    // Component c sits in grid row c + 1, below the captions, and its names count from 1 as well:
    // the first value of U is lineEdit_comp_2_value1.
    for (int c = 0; c < 3; ++c) {
        const int row = c + 1;
        const QString prefix = QStringLiteral("lineEdit_comp_%1_").arg(c + 1);
        ComponentRow& r = comp[c];
        r.name = lineEdit(prefix + QStringLiteral("name"), frame);
        r.unit = lineEdit(prefix + QStringLiteral("unit"), frame);
        r.name->setText(QString::fromUtf8(kComponentNames[c][0]));
        r.unit->setText(QString::fromUtf8(kComponentNames[c][1]));
        // Read-only stops typing, not setText: a loaded method file still replaces the name and
        // the unit, and both are written back with it.
        r.name->setReadOnly(true);
        r.unit->setReadOnly(true);
        gridLayout->addWidget(r.name, row, 0);
        gridLayout->addWidget(r.unit, row, 1);
        for (int v = 0; v < 3; ++v) {
            r.value[v] = lineEdit(prefix + QStringLiteral("value%1").arg(v + 1), frame);
            gridLayout->addWidget(r.value[v], row, 2 + v);
        }
        r.corrFactor = lineEdit(prefix + QStringLiteral("corr_factor"), frame);
        r.detLimit = lineEdit(prefix + QStringLiteral("det_limit"), frame);
        r.alarmLimit = lineEdit(prefix + QStringLiteral("alarm_limit"), frame);
        gridLayout->addWidget(r.corrFactor, row, 5);
        gridLayout->addWidget(r.detLimit, row, 6);
        gridLayout->addWidget(r.alarmLimit, row, 7);
        const SpectrumRow& sr = kRows[c];
        gridLayout->addWidget(button(QString::fromLatin1(sr.roiButton), tr("Edit"), frame), row, 8);
        spectrumButtons(row, sr);
    }
    // Reached with the Tab key but not by a mouse click.
    comp[0].name->setFocusPolicy(Qt::TabFocus);

    gridLayout->addWidget(centredLabel(tr(kCalibBgCaption), frame), 4, 0);
    na(4, 1);
    for (int v = 0; v < 3; ++v) {
        calibBgValue[v] = lineEdit(QStringLiteral("lineEdit_calib_bg_value%1").arg(v + 1), frame);
        gridLayout->addWidget(calibBgValue[v], 4, 2 + v);
    }
    // For display only: the field is disabled and methodFields does not list it, so its 1 never
    // goes into a method file.
    lineEdit_calib_bg_corr_factor = lineEdit(QStringLiteral("lineEdit_calib_bg_corr_factor"), frame);
    lineEdit_calib_bg_corr_factor->setText(QStringLiteral("1"));
    lineEdit_calib_bg_corr_factor->setEnabled(false);
    gridLayout->addWidget(lineEdit_calib_bg_corr_factor, 4, 5);
    for (int col = 6; col <= 8; ++col)
        na(4, col);
    spectrumButtons(4, kRows[3]);

    gridLayout->addWidget(centredLabel(tr("Local BG"), frame), 5, 0);
    for (int col = 1; col <= 8; ++col)
        na(5, col);
    spectrumButtons(5, kRows[4]);
    verticalLayout->addLayout(gridLayout);

    // Times.
    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(6);
    horizontalLayout_2->setContentsMargins(6, 6, 6, 6);
    lineEdit_meas_time = lineEdit(QStringLiteral("lineEdit_meas_time"), frame);
    lineEdit_calib_time = lineEdit(QStringLiteral("lineEdit_calib_time"), frame);
    lineEdit_local_bg_time = lineEdit(QStringLiteral("lineEdit_local_bg_time"), frame);
    QLineEdit* const times[3] = {lineEdit_meas_time, lineEdit_calib_time, lineEdit_local_bg_time};
    for (int t = 0; t < 3; ++t) {
        horizontalLayout_2->addWidget(new QLabel(tr(kTimeCaptions[t]) + QLatin1Char(':'), frame));
        horizontalLayout_2->addWidget(times[t]);
    }
    verticalLayout->addLayout(horizontalLayout_2);

    // Method file and factory reset.
    horizontalLayout_3 = new QHBoxLayout();
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    btn_load_from_file = button(QStringLiteral("btn_load_from_file"), tr("Load From File"), frame);
    btn_save_to_file = button(QStringLiteral("btn_save_to_file"), tr("Save to file"), frame);
    btn_factory_reset = button(QStringLiteral("btn_factory_reset"), tr("Factory Reset"), frame);
    horizontalLayout_3->addWidget(btn_load_from_file);
    horizontalLayout_3->addWidget(btn_save_to_file);
    horizontalLayout_3->addWidget(btn_factory_reset);
    horizontalLayout_3->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addLayout(horizontalLayout_3);

    // The five spectra.
    widget_2 = new QWidget(frame);
    widget_2->setObjectName(QStringLiteral("widget_2"));
    widget_2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    horizontalLayout = new QHBoxLayout(widget_2);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(1);
    horizontalLayout->setContentsMargins(2, 2, 2, 2);
    // The panels follow kPanels, and the first three must stay K, U and Th, because
    // showSpectrumGraph picks them by these indices.
    for (int i = 0; i < 5; ++i) {
        auto* column = new QVBoxLayout();
        if (i < 3)
            column->setSpacing(2);
        graph[i] = new GraphPanel(widget_2);
        graph[i]->setObjectName(QStringLiteral("graph%1").arg(i + 1));
        column->addWidget(graph[i]);
        QLabel* caption = centredLabel(tr(kPanels[i].caption), widget_2);
        QFont f = caption->font();
        f.setPointSize(12);
        f.setBold(true);
        caption->setFont(f);
        column->addWidget(caption);
        horizontalLayout->addLayout(column);
    }
    // The stretch of 1 gives spare height to the spectra, so the rows of fields above keep their
    // natural height.
    verticalLayout->addWidget(widget_2, 1);
    verticalLayout_2->addWidget(frame, 1);

    // Row by row through the grid, then the times.
    QList<QWidget*> order;
    // Starts at row 1 to leave out the captions. Labels have no focus policy and are passed over,
    // so row 1 gives name, unit, the values, the limits, Edit and the three spectrum buttons in
    // that order.
    for (int row = 1; row < gridLayout->rowCount(); ++row)
        for (int col = 0; col < gridLayout->columnCount(); ++col)
            if (QLayoutItem* item = gridLayout->itemAtPosition(row, col); item && item->widget()
                && item->widget()->focusPolicy() != Qt::NoFocus)
                order << item->widget();
    order << lineEdit_meas_time << lineEdit_calib_time << lineEdit_local_bg_time;
    // setTabOrder links one pair at a time, so the chain has to be built from the front, each
    // widget with the one before it.
    for (int i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

// A missing temporary folder does not stop the page from opening: it is logged here, and
// newTempFile and measure show a message when they need the folder. The editor starts disabled and
// the panels start as flat lines of zeros until Get calibration fills them.
CalibrationWidget::CalibrationWidget(QWidget* parent)
    : QWidget(parent),
      ui(new Ui_CalibrationWidget),
      m_spectra(new Spectra(nullptr)),
      m_dialog(new CalibSpectDialog(nullptr))
{
    QString noFolder;
    m_tempDir = newTemporaryFolder(QStringLiteral("vosmikview"), &noFolder);
    if (!m_tempDir)
        qCWarning(lcCalibration) << "no temporary folder for the page's files:" << noFolder;
    vvInitResources();
    ui->setupUi(this);
    ui->frame->setEnabled(false);
    const QList<double> x = channelAxis(kSpectrumChannels);
    const QList<double> zeros(kSpectrumChannels, 0.0);
    for (GraphPanel* g : ui->graph) {
        // Five panels share the page's width: the cursor read-out above each
        // plot would need more room than a fifth of it.
        if (QWidget* info = g->findChild<QWidget*>(QStringLiteral("widget_info")))
            info->hide();
        // Fewer channel labels, so that they stay apart on a narrow plot.
        g->graph()->xAxis->ticker()->setTickCount(4);
        g->setData(x, zeros, 0);
        g->setLabelX(tr("channel"));
        g->setLabelY(tr("counts"));
        g->replot();
    }
    connect(m_dialog.data(), &CalibSpectDialog::uploadCalibSpectToDevice, this,
            &CalibrationWidget::uploadCalibSpectToDevice);
    // Has to follow setupUi, because it searches the children that exist at this moment for
    // matching object names.
    QMetaObject::connectSlotsByName(this);
}

// Frees the structure of pointers; the widgets themselves are children of the page and go with it.
CalibrationWidget::~CalibrationWidget()
{
    delete ui;
}

// After the move only m_dspList holds the list, so that member and not the parameter is passed on.
void CalibrationWidget::setDSPList(QSharedPointer<DSPList> dspList)
{
    m_dspList = std::move(dspList);
    m_spectra->setDSPList(m_dspList);
}

void CalibrationWidget::setStepper(QSharedPointer<Stepper> stepper)
{
    m_stepper = std::move(stepper);
}

// The dialog gets its spectra source here and not in the constructor, so call this before a
// measurement is started. Only the logger protocol goes to m_spectra; both are kept for the
// conveyor window.
void CalibrationWidget::setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger)
{
    m_common = std::move(common);
    m_logger = std::move(logger);
    m_spectra->setProtocols(m_logger);
    m_dialog->setSpectra(m_spectra);
}

// The list is rebuilt each time the page is shown, so it follows segments that came or went
// meanwhile. The earlier selection is not restored.
void CalibrationWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fillComboDSP();
}

// Inactive segments are left out, so an entry's position is not its segment number: with segments
// 1 and 3 active, position 1 is segment 3. currentDspAddr therefore reads the number back from the
// text, and a translation has to keep it as the second word.
void CalibrationWidget::fillComboDSP()
{
    ui->comboBox_segment->clear();
    if (!m_dspList)
        return;
    for (int i = 0; i < m_dspList->getNumDSPs(); ++i)
        if (m_dspList->isEnabledAndActive(i))
            ui->comboBox_segment->addItem(tr("Segment %1 - %2").arg(i + 1).arg(m_dspList->getDSPSerial(i)));
}

QString CalibrationWidget::segmentText() const
{
    return ui->comboBox_segment->currentText();
}

// "Segment 3 - 1234" splits into words of which the second is 3, and 3 + 15 gives address 18;
// segment 1 has address 16. Without a selection the result is -1, which callers test for.
int CalibrationWidget::currentDspAddr() const
{
    if (ui->comboBox_segment->currentIndex() < 0)
        return -1;
    const QStringList tokens = segmentText().split(QLatin1Char(' '));
    bool ok = false;
    const int n = tokens.size() > 1 ? tokens[1].toInt(&ok) : 0;
    return (ok ? n : 0) + 15;
}

// Shows the caller's text when nothing is selected, so a caller has only to return on false.
bool CalibrationWidget::segmentSelected(const QString& text)
{
    if (currentDspAddr() != -1)
        return true;
    QMessageBox::warning(this, tr("Segment error"), text);
    return false;
}

void CalibrationWidget::setEditorEnabled(bool on)
{
    ui->frame->setEnabled(on);
    ui->btn_set_calib->setEnabled(on);
}

// Creates the file at once, so its name is unique and taken. The caller owns it and has to delete
// it. An empty result means that the user has already seen the message.
QString CalibrationWidget::newTempFile()
{
    QTemporaryFile file(m_tempDir ? m_tempDir->filePath(QStringLiteral("XXXXXX.tmp")) : QString());
    // Without this the file would be deleted with the local object, before the caller could use
    // its name.
    file.setAutoRemove(false);
    if (!m_tempDir || !file.open()) {
        QMessageBox::critical(this, tr("Error calibration"), tr("Cannot create a temporary file."));
        return QString();
    }
    return file.fileName();
}

// --- Transfers --------------------------------------------------------------

int CalibrationWidget::downloadFileFromSegment(QString devicePath, QString localPath)
{
    DeviceCalibUtils utils(m_logger);
    // The limit depends on the path: the method file has its own and any other path gets the one
    // for spectra.
    const int result = utils.downloadFileFromSegment(currentDspAddr(), devicePath, localPath, fileLimit(devicePath));
    showSegmentDownloadError(result, currentDspAddr(), localPath);
    return result;
}

// Shows no message of its own; uploadFiles collects the failures and reports them.
int CalibrationWidget::uploadFileToDevice(QString localPath, QString devicePath)
{
    const int address = currentDspAddr();
    if (address == -1)
        return -1;
    DeviceCalibUtils utils(m_logger);
    return utils.uploadFileToDevice(address, localPath, devicePath);
}

// Goes on after a failure and names the failed paths in a single message, so two failures among
// six files give one message box and the other four are still stored. True only when each upload
// returned UploadOk.
bool CalibrationWidget::uploadFiles(const QList<QPair<QString, QString>>& files)
{
    if (!segmentSelected(tr("No segment active!")))
        return false;
    QStringList failed;
    for (const auto& [local, device] : files) {
        const int result = uploadFileToDevice(local, device);
        if (result != DeviceCalibUtils::UploadOk) {
            qCDebug(lcCalibration) << "upload of" << local << "to" << device << "failed:" << result;
            failed << device;
        }
    }
    if (failed.isEmpty())
        return true;
    QMessageBox::critical(this, tr("Device Error"),
                          tr("Cannot write %1 on %2.").arg(failed.join(QStringLiteral(", ")), segmentText()));
    return false;
}

bool CalibrationWidget::uploadDefault()
{
    if (!segmentSelected(tr("No segment active!")))
        return false;
    // The folder comes before the files that go into it. Without a logger protocol this step is
    // skipped and the uploads are left to report their own result.
    if (m_logger)
        m_logger->createDir(currentDspAddr(), QString::fromLatin1(DeviceCalibUtils::kUploadDir));
    // The local names are resource paths beginning with ":/", which Qt opens like ordinary files,
    // so the defaults take the same route as files from disk.
    QList<QPair<QString, QString>> files;
    for (const DefaultFile& f : kDefaultCalibration)
        files.append({QString::fromLatin1(f.resource), *f.devicePath});
    return uploadFiles(files);
}

// --- Method and spectrum files ----------------------------------------------

namespace {
// A text field of the editor, with the caption a message names it by
// ("Value 2 of U", "Measure Time [s]").
struct MethodField {
    QLineEdit* edit;
    QString caption;
};

// The editor's text fields in the order of the method file's text lines.
QList<MethodField> methodFields(const Ui_CalibrationWidget* ui)
{
    const auto tr = [](const char* text) { return CalibrationWidget::tr(text); };
    const auto of = [&tr](int column, const char* row) {
        return CalibrationWidget::tr("%1 of %2").arg(tr(kColumns[column]), tr(row));
    };
    QList<MethodField> out;
    for (int c = 0; c < 3; ++c)
        out << MethodField{ui->comp[c].name, of(NameColumn, kComponentNames[c][0])}
            << MethodField{ui->comp[c].unit, of(UnitColumn, kComponentNames[c][0])};
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 3; ++v)
            out << MethodField{ui->comp[c].value[v], of(Value1Column + v, kComponentNames[c][0])};
    for (int v = 0; v < 3; ++v)
        out << MethodField{ui->calibBgValue[v], of(Value1Column + v, kCalibBgCaption)};
    for (const auto& [column, edit] : {std::pair{CorrFactorColumn, &Ui_CalibrationWidget::ComponentRow::corrFactor},
                                       std::pair{DetLimitColumn, &Ui_CalibrationWidget::ComponentRow::detLimit},
                                       std::pair{AlarmLimitColumn, &Ui_CalibrationWidget::ComponentRow::alarmLimit}})
        for (int c = 0; c < 3; ++c)
            out << MethodField{ui->comp[c].*edit, of(column, kComponentNames[c][0])};
    QLineEdit* const times[3] = {ui->lineEdit_meas_time, ui->lineEdit_calib_time, ui->lineEdit_local_bg_time};
    for (int t = 0; t < 3; ++t)
        out << MethodField{times[t], tr(kTimeCaptions[t])};
    return out;
}
} // namespace

std::optional<MethodText> CalibrationWidget::editedMethod(const QString& refusal)
{
    const QList<MethodField> fields = methodFields(ui);
    MethodText method;
    for (const MethodField& f : fields)
        method.fields << f.edit->text();
    method.roi = m_roi;
    QString why;
    const int refused = refusedField(method, &why);
    if (refused < 0)
        return method;
    QMessageBox::critical(this, tr("Error calibration"),
                          tr("%1\n%2: %3\nNothing was written; the fields keep your edits.")
                              .arg(refusal, fields[refused].caption, why));
    fields[refused].edit->setFocus();
    fields[refused].edit->selectAll();
    return std::nullopt;
}

bool CalibrationWidget::writeMethod(const QString& path, const MethodText& method)
{
    if (writeMethodFile(path, method))
        return true;
    QMessageBox::critical(this, tr("Error calibration"), tr("Cannot write the method file %1.").arg(path));
    return false;
}

// The check runs first, so a refused method leaves the file at path as it was.
bool CalibrationWidget::saveCalibToFile(QString path)
{
    const std::optional<MethodText> method = editedMethod(tr("The method was not saved to %1:").arg(path));
    return method && writeMethod(path, *method);
}

// Returns 0, or -1 with the reason if the caller passed a place for it. The fields and m_roi
// change only after the whole file has been read, so a refused file never leaves a mixture of old
// and new values.
int CalibrationWidget::updateCalibFromFile(QString path, QString* error)
{
    MethodText method;
    QString reason;
    if (!readMethodFile(path, method, &reason)) {
        if (error)
            *error = reason;
        return -1;
    }
    const QList<MethodField> fields = methodFields(ui);
    for (int i = 0; i < fields.size(); ++i)
        fields[i].edit->setText(method.fields.value(i));
    m_roi = method.roi;
    return 0;
}

// After a failure counts is empty and the times keep the caller's values, so callers initialise
// them and can go on to draw an empty curve.
void CalibrationWidget::loadSpectrumData(QString path, QList<int>& counts, unsigned long long& liveTime,
                                         unsigned long long& realTime)
{
    QString error;
    if (!readSpectrumFile(path, counts, liveTime, realTime, &error))
        QMessageBox::critical(this, tr("Error calibration"), tr("Cannot read the spectrum file.\n%1").arg(error));
    qCDebug(lcCalibration) << "name:" << path << " lv:" << liveTime << " ct:" << realTime;
}

void CalibrationWidget::showSpectrumOnPanel(const QString& devicePath, GraphPanel* panel)
{
    // A file of its own per download, so a failed download reads as empty.
    const QString local = newTempFile();
    if (local.isEmpty())
        return;
    downloadFileFromSegment(devicePath, local);
    QList<int> counts;
    unsigned long long live = 0, real = 0;
    loadSpectrumData(local, counts, live, real);
    QFile::remove(local);
    // Sized by the counts that were read, so both axes have equal length even when a refused file
    // gave none.
    QList<double> y(counts.size());
    for (int i = 0; i < counts.size(); ++i)
        y[i] = counts[i];
    panel->setSpectParams(live, real, 3.0f);
    panel->setData(channelAxis(int(counts.size())), y, 0);
    panel->replot();
}

// Covers the three component panels only; the two backgrounds are drawn by
// on_btn_get_calib_clicked.
void CalibrationWidget::showSpectrumGraph(QString devicePath, int panel)
{
    if (panel < 0 || panel > 2)
        return;
    showSpectrumOnPanel(devicePath, ui->graph[panel]);
}

// --- Get, Set, Factory reset ------------------------------------------------

void CalibrationWidget::on_btn_get_calib_clicked()
{
    const QString method = newTempFile();
    if (method.isEmpty())
        return;
    // Deletes the downloaded method on each way out below, including the early returns.
    const auto removeMethod = qScopeGuard([&method] { QFile::remove(method); });
    if (!segmentSelected(tr("No segment found")))
        return;

    // Seven positions: 1 for the method and 2 to 6 for the five spectra. The empty button text
    // leaves out a Cancel button, and without auto-close the window stays until the function
    // returns and destroys it.
    QProgressDialog progress(tr("Downloading measure method ..."), QString(), 0, 6, this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.show();
    QCoreApplication::processEvents(QEventLoop::AllEvents, kProcessEventsMs);
    // The transfers run in this function without returning to the event loop, so the window is
    // repainted only because events are handled here, for at most 90 ms a step.
    auto step = [&progress](int value) {
        progress.setValue(value);
        QCoreApplication::processEvents(QEventLoop::AllEvents, kProcessEventsMs);
    };

    step(1);
    bool haveMethod = downloadFileFromSegment(METHOD_FILE, method) == 0;
    if (!haveMethod) {
        const auto answer = QMessageBox::critical(
            this, tr("Error calibration"),
            tr("Cannot read calibration from %1.\nDo you want to upload default method?").arg(segmentText()),
            QMessageBox::Yes | QMessageBox::No);
        // Declining still opens the editor, so a method can be typed in or loaded from a file, but
        // the spectra are not fetched.
        if (answer != QMessageBox::Yes) {
            setEditorEnabled(true);
            return;
        }
        // The result of the upload is not used; whether the method can now be downloaded decides.
        uploadDefault();
        haveMethod = downloadFileFromSegment(METHOD_FILE, method) == 0;
    }
    // A method that still could not be read leaves the editor as it was.
    QString error;
    if (haveMethod && updateCalibFromFile(method, &error) != 0)
        QMessageBox::critical(this, tr("Error calibration"),
                              tr("Cannot read calibration from %1:\n%2\nThe page keeps what it showed.")
                                  .arg(segmentText(), error));

    // Runs even when the method could not be read, since each spectrum is a file of its own.
    for (int i = 0; i < 5; ++i) {
        step(2 + i);
        showSpectrumOnPanel(*kPanels[i].devicePath, ui->graph[i]);
    }
    setEditorEnabled(true);
}

void CalibrationWidget::on_btn_set_calib_clicked()
{
    if (!segmentSelected(tr("No segment active!")))
        return;
    // A method the assay engine would refuse never reaches the segment.
    const std::optional<MethodText> edited = editedMethod(tr("Calibration not saved to %1:").arg(segmentText()));
    if (!edited)
        return;
    const QString method = newTempFile();
    if (method.isEmpty())
        return;
    const auto removeMethod = qScopeGuard([&method] { QFile::remove(method); });
    // Locks the editor and the Set button while the file is on its way. After success they stay
    // locked here; on_btn_get_calib_clicked opens them again.
    setEditorEnabled(false);
    // The upload is not tried when the local file could not be written. Either failure has shown
    // its own message.
    if (!writeMethod(method, *edited) || !uploadFiles({{method, METHOD_FILE}})) {
        // Nothing was stored: the edits stay in the editor for another try.
        setEditorEnabled(true);
        return;
    }
    QMessageBox::warning(this, tr("Calibration"), tr("Calibration save to %1").arg(segmentText()));
    emit calibrationChanged();
}

// Removes the six files before sending the defaults, so a default that fails to upload leaves its
// place empty, not filled with the old file. The page is not read again here and keeps showing its
// values until the next Get calibration.
void CalibrationWidget::on_btn_factory_reset_clicked()
{
    if (!segmentSelected(tr("No segment active!")))
        return;
    const int address = currentDspAddr();
    if (m_logger)
        for (const QString* path : {&METHOD_FILE, &K_FILE, &U_FILE, &TH_FILE, &LOCAL_BG_FILE, &CALIB_BG_FILE})
            m_logger->removeFile(address, *path);
    uploadDefault();
}

// --- ROI editor -------------------------------------------------------------

void CalibrationWidget::updateRoi(int component)
{
    if (component < 0 || component > 2)
        return;
    static const char* const titles[3] = {QT_TRANSLATE_NOOP("CalibrationWidget", " Component K - ROI"), QT_TRANSLATE_NOOP("CalibrationWidget", " Component U - ROI"),
                                          QT_TRANSLATE_NOOP("CalibrationWidget", " Component Th - ROI")};
    ParamsDialog dialog(tr(titles[component]), QString(), 0, nullptr);
    // The caption doubles as the key of the value, so adding and reading a limit must build it in
    // the same way: window 0 gives Roi1_low and Roi1_high.
    auto caption = [](int window, bool high) {
        return QStringLiteral("Roi%1_%2").arg(window + 1).arg(high ? QStringLiteral("high") : QStringLiteral("low"));
    };
    // A reference, so the assignments below change the page's table directly; on Cancel the
    // function returns before any of them.
    auto& windows = m_roi[component];
    for (int w = 0; w < kWindows; ++w) {
        dialog.addParam(caption(w, false), QString(), double(windows[w].low), 0, 9999, 2);
        dialog.addParam(caption(w, true), QString(), double(windows[w].high), 0, 9999, 2);
    }
    if (dialog.exec() != QDialog::Accepted)
        return;
    for (int w = 0; w < kWindows; ++w) {
        RoiWindow& r = windows[w];
        r.low = dialog.value(caption(w, false), QString(), r.low).toFloat();
        r.high = dialog.value(caption(w, true), QString(), r.high).toFloat();
        // Reversed limits are put in order and not rejected: 1500 and 1300 become 1300 and 1500,
        // with a warning naming the window.
        if (r.low > r.high) {
            std::swap(r.low, r.high);
            QMessageBox::warning(this, tr("Roi error"), tr("Error in ROI %1!").arg(w + 1));
        }
    }
}

// --- Measuring and single spectra -------------------------------------------

void CalibrationWidget::measure(int kind)
{
    const SpectrumRow& row = kRows[kind - 1];
    if (!m_tempDir) {
        QMessageBox::critical(this, tr("Error calibration"), tr("Cannot create a temporary file."));
        return;
    }
    // Path and kind are stored before the dialog starts, because its upload signal carries only a
    // file name and uploadCalibSpectToDevice needs the kind to choose the target.
    m_pendingPath = m_tempDir->filePath(QString::fromLatin1(row.tempName));
    m_pendingKind = row.kind;
    // Every spectrum, the local background's too, is measured for the calibration time.
    const int measTime = ui->lineEdit_calib_time->text().toInt();
    const int address = currentDspAddr();
    // Turns the address into a 0-based segment index: address 18 is segment 3 and gives 2. Without
    // a selection -1 is passed on.
    const int segment = address == -1 ? -1 : address - 16;
    m_dialog->execute(measTime, segment, tr(row.title), m_pendingPath);
}

// Reached by the dialog's signal; a kind outside 1 to 5 means that no measurement was started, and
// the call does nothing. The calibration is then fetched again, so the panels show what the
// segment holds, and method edits that were not set are replaced by the segment's.
void CalibrationWidget::uploadCalibSpectToDevice(QString sourceFile)
{
    if (m_pendingKind < 1 || m_pendingKind > 5)
        return;
    uploadFiles({{sourceFile, *kRows[m_pendingKind - 1].devicePath}});
    on_btn_get_calib_clicked();
}

// An empty result means the dialog was cancelled; the remembered folder is then left alone. The
// setting holds a folder, not the file.
QString CalibrationWidget::chooseFile(bool save, const QString& caption, const QString& filter)
{
    QSettings settings;
    const QString start = settings.value(QString::fromLatin1(kPathKey)).toString();
    const QString file = save ? FileDialogs::getSaveFileName(this, caption, start, filter)
                              : FileDialogs::getOpenFileName(this, caption, start, filter);
    // The next file dialog starts in the chosen file's folder.
    if (!file.isEmpty())
        settings.setValue(QString::fromLatin1(kPathKey), QFileInfo(file).absolutePath());
    return file;
}

void CalibrationWidget::uploadSpectrumToSegment(QString devicePath, QString caption)
{
    const QString file = chooseFile(false, caption, QStringLiteral("*.spc"));
    if (file.isEmpty())
        return;
    // The segment gets a copy taken from a plain file within a spectrum
    // file's bound, so that a fifo or a device never holds up the page.
    QByteArray data;
    QString error;
    if (!readInputFile(file, kSpectrumFileLimit, &data, &error, QStringLiteral("a spectrum file can be"))) {
        QMessageBox::critical(this, tr("Error calibration"), tr("Cannot read the spectrum file.\n%1").arg(error));
        return;
    }
    const QString copy = newTempFile();
    if (copy.isEmpty())
        return;
    const auto removeCopy = qScopeGuard([&copy] { QFile::remove(copy); });
    QFile out(copy);
    // write() can succeed while bytes still wait in the buffer, so flush() is checked as well;
    // otherwise a full disk could send a cut spectrum to the segment.
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.flush()) {
        QMessageBox::critical(this, tr("Error calibration"), tr("Cannot create a temporary file."));
        return;
    }
    // Closed before the upload opens the copy by name; the guard deletes it once uploadFiles has
    // returned.
    out.close();
    uploadFiles({{copy, devicePath}});
}

void CalibrationWidget::downloadSpectrumFromSegment(QString devicePath, QString caption)
{
    const QString file = chooseFile(true, caption, QStringLiteral("*.spc"));
    if (file.isEmpty())
        return;
    downloadFileFromSegment(devicePath, file);
}

// row is the 0-based index into kRows. For the components the spectrum is read back from the
// segment, also after a cancelled or failed upload, so the panel shows what is stored there and
// not what was sent. Background rows carry -1 and leave their panel alone.
void CalibrationWidget::uploadRow(int row)
{
    if (!segmentSelected(tr("No segment active!")))
        return;
    const SpectrumRow& r = kRows[row];
    uploadSpectrumToSegment(*r.devicePath, tr(r.uploadCaption));
    if (r.panelAfterUpload >= 0)
        showSpectrumGraph(*r.devicePath, r.panelAfterUpload);
}

// The file goes straight to the chosen place; downloadFileFromSegment reports the result.
void CalibrationWidget::downloadRow(int row)
{
    if (!segmentSelected(tr("No segment active!")))
        return;
    const SpectrumRow& r = kRows[row];
    downloadSpectrumFromSegment(*r.devicePath, tr(r.downloadCaption));
}

// Fills the editor only; the segment keeps its method until Set calibration is used.
void CalibrationWidget::on_btn_load_from_file_clicked()
{
    const QString file = chooseFile(false, tr("Select file with measure method"), QStringLiteral("*.txt"));
    if (file.isEmpty())
        return;
    QString error;
    if (updateCalibFromFile(file, &error) != 0)
        QMessageBox::critical(this, tr("Error calibration"),
                              tr("Cannot load the method file:\n%1\nThe page keeps what it showed.").arg(error));
}

void CalibrationWidget::on_btn_save_to_file_clicked()
{
    // Refused before a file is chosen, so that none is asked for in vain.
    const std::optional<MethodText> method = editedMethod(tr("The method was not saved to a file:"));
    if (!method)
        return;
    const QString file = chooseFile(true, tr("Select file with measure method"), QStringLiteral("*.txt"));
    if (file.isEmpty())
        return;
    // Writes the method as it was checked, before the file dialog opened. writeMethod shows the
    // message if it fails.
    writeMethod(file, *method);
}

// The window gets the stepper and the protocols as they are at this click, and they have to be set
// before execute.
void CalibrationWidget::on_btn_move_conveyor_clicked()
{
    StepperWindow window(this);
    window.setStepper(m_stepper);
    window.setProtocols(m_common, m_logger);
    window.execute();
}
