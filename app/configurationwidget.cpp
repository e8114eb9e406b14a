/*
 * Loads the stored preferences each time the page is shown and writes each one back at its own
 * moment: the calibration type on hiding, the others from their buttons and boxes. The data folder
 * may hold %NAME% references, which are expanded for display and comparison while the setting
 * keeps them as written. An accepted access code changes the mode of the session and also leaves a
 * matching token in the persistent settings.
 */
#include "app/configurationwidget.h"

#include <QHostInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>

#include "app/filedialogs.h"
#include "app/permissions.h"
#include "app/stylesheets.h"
#include "params/session_settings.h"
#include "ui_configurationwidget.h"

QString& resolveEnv(QString& text)
{
    // A reference holds at least one character and neither blanks nor percent signs, so "%%" and
    // the lone sign in "50% of" are left alone.
    static const QRegularExpression reference(QStringLiteral("%[^\\s%]+%"));
    qsizetype from = 0;
    for (;;) {
        const QRegularExpressionMatch m = reference.match(text, from);
        if (!m.hasMatch())
            break;
        const QString name = m.captured(0).mid(1, m.capturedLength(0) - 2);
        const QByteArray key = name.toUtf8();
        // An unset variable stays in the text as written. In "%foo%HOME%" with foo unset, the
        // match ends at 5 and the search resumes at 4, where %HOME% is then found.
        if (!qEnvironmentVariableIsSet(key.constData())) {
            from = m.capturedEnd(0) - 1;  // the closing sign may open the next reference
            continue;
        }
        const QString value = QString::fromUtf8(qgetenv(key.constData()));
        text.replace(m.capturedStart(0), m.capturedLength(0), value);
        // Continuing behind the inserted value keeps it from being expanded again; a variable
        // whose value contains its own reference would otherwise loop forever.
        from = m.capturedStart(0) + value.size();
    }
    return text;
}

ConfigurationWidget::ConfigurationWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui_ConfigurationWidget)
{
    ui->setupUi(this);
    // The order of these items is the theme number: the index is stored as Colors/ColorTheme and
    // passed to setStylesheets, so reordering them would change the meaning of saved settings.
    ui->comboBox->addItem(tr("Dark and orange scheme"));
    ui->comboBox->addItem(tr("Dark and blue scheme"));
    ui->comboBox->addItem(tr("Light scheme"));
}

ConfigurationWidget::~ConfigurationWidget()
{
    delete ui;
}

void ConfigurationWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QSettings settings;
    ui->comboBox_2->setCurrentIndex(settings.value(QStringLiteral("EnergyCalibType"), 0).toInt());
    ui->comboBox->setCurrentIndex(int(settings.value(QStringLiteral("Colors/ColorTheme"), 0u).toUInt()));
    ui->edit_web_source->setText(
        settings.value(QStringLiteral("Application/WebSource"), QString::fromLatin1(kDefaultWebSource))
            .toString());
    // An empty DataDir stands for the current folder; the radio buttons have no setting of their
    // own.
    const QString dataDir = settings.value(QStringLiteral("DataDir")).toString();
    if (!dataDir.isEmpty()) {
        ui->btn_browse->setEnabled(true);
        ui->radioButton_path->setChecked(true);
        ui->lineEdit_path->setEnabled(true);
        // resolveEnv changes its argument, so it works on a copy.
        QString shown = dataDir;
        ui->lineEdit_path->setText(resolveEnv(shown));
    } else {
        ui->radioButton_current->setChecked(true);
        ui->lineEdit_path->setEnabled(false);
        ui->lineEdit_path->clear();
        ui->btn_browse->setEnabled(false);
    }
    ui->current_privileges_->setText(
        Permissions::label(SessionSettings::value(SessionSettings::kModeKey, 1).toInt()));
    // The slot stores the Qt check state, which is 2 for a ticked box, so the test is for nonzero
    // and not for 1.
    ui->checkBoxBoreholeGraph->setChecked(settings.value(QStringLiteral("ExportBoreholeGraph"), 0).toInt() != 0);
}

void ConfigurationWidget::hideEvent(QHideEvent* event)
{
    // The calibration choice has no button; it is saved whenever the page goes out of sight.
    QSettings().setValue(QStringLiteral("EnergyCalibType"), ui->comboBox_2->currentIndex());
    QWidget::hideEvent(event);
}

void ConfigurationWidget::on_btn_set_theme_clicked()
{
    const int index = ui->comboBox->currentIndex();
    QSettings().setValue(QStringLiteral("Colors/ColorTheme"), uint(index));
    Stylesheets().setStylesheets(index);
    emit stylesheetChanged(false);
}

void ConfigurationWidget::on_pushButton_clicked()
{
    QSettings().setValue(QStringLiteral("Application/WebSource"), ui->edit_web_source->text());
}

void ConfigurationWidget::on_btn_unlock_mode__clicked()
{
    const QString code = ui->new_passphrase_->text();
    // Emptied before the check, so the code does not stay in the field whether it is accepted or
    // not.
    ui->new_passphrase_->clear();
    QSettings settings;
    const QString codes[3] = {
        settings.value(QStringLiteral("Application/OrdinaryCode"), QStringLiteral("pilk")).toString(),
        settings.value(QStringLiteral("Application/ElevatedCode"), QStringLiteral("Kor374.")).toString(),
        settings.value(QStringLiteral("Application/HighestCode"), QStringLiteral("8371")).toString(),
    };
    const int modes[3] = {Permissions::Ordinary, Permissions::Elevated, Permissions::Highest};
    // 0 means that no code matched, so the mode values must be nonzero. The search stops at the
    // first match: if two codes are set alike, the one earlier in the list decides.
    int mode = 0;
    for (int i = 0; i < 3 && !mode; ++i)
        if (code == codes[i])
            mode = modes[i];
    if (!mode) {
        QMessageBox::warning(this, tr("Error"), tr("Incorrect password"), QMessageBox::Ok);
        return;
    }
    ui->current_privileges_->setText(Permissions::label(mode));
    SessionSettings::setValue(SessionSettings::kModeKey, mode);
    // The token follows the mode the session now holds. For the ordinary mode it is the text "not
    // set", which overwrites a token left by a higher mode.
    const int now = SessionSettings::value(SessionSettings::kModeKey, 1).toInt();
    const QString host = QHostInfo::localHostName();
    QString token = QStringLiteral("not set");
    if (now == Permissions::Elevated)
        token = Permissions::elevatedToken(host);
    else if (now == Permissions::Highest)
        token = Permissions::highestToken(host);
    settings.setValue(QStringLiteral("Application/Privileges"), token);
    // Writes the token out at once instead of leaving it to Qt's delayed saving.
    settings.sync();
}

void ConfigurationWidget::on_btn_browse_clicked()
{
    const QString folder = FileDialogs::getExistingDirectory(
        this, tr("Select directory for exporting/saving data"), ui->lineEdit_path->text());
    // An empty result means the user cancelled; field and setting stay as they were.
    if (folder.isEmpty())
        return;
    ui->lineEdit_path->setText(folder);
    QSettings settings;
    if (ui->radioButton_path->isChecked()) {
        // Compares expanded paths so that choosing the same folder again keeps a stored reference.
        // With %HOME%/data stored, picking that very folder writes nothing; another folder
        // replaces the setting with a plain path.
        QString stored = settings.value(QStringLiteral("DataDir")).toString();
        if (resolveEnv(stored) != folder)
            settings.setValue(QStringLiteral("DataDir"), folder);
    } else {
        settings.setValue(QStringLiteral("DataDir"), QString());
    }
}

void ConfigurationWidget::on_radioButton_path_clicked()
{
    // Nothing is stored yet: DataDir is written once a folder has been picked in
    // on_btn_browse_clicked.
    ui->btn_browse->setEnabled(true);
}

void ConfigurationWidget::on_radioButton_current_clicked()
{
    // showEvent recognises the current-folder choice by this empty value.
    QSettings().setValue(QStringLiteral("DataDir"), QString());
}

void ConfigurationWidget::on_checkBoxBoreholeGraph_stateChanged(int state)
{
    QSettings().setValue(QStringLiteral("ExportBoreholeGraph"), state);
}
