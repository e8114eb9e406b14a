/*
 * Shows texts that the owner pushes in through setters, plus a clock that a one-second timer
 * refreshes. The database and device labels also take a style: the setter stores it as given, and
 * applyStyle() puts an adapted form on the label. When the theme changes, changeEvent() runs
 * applyStyle() again from the stored styles, so the adapted colour is never used as input for the
 * next one.
 */
#include "app/statusbarwidget.h"

#include <QDate>
#include <QEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QTime>
#include <QTimer>

#include "app/contrast.h"
#include "ui_statusbarwidget.h"

StatusBarWidget::StatusBarWidget(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint), ui(new Ui_StatusBarWidget), timer_(new QTimer)
{
    ui->setupUi(this);
    connect(timer_, &QTimer::timeout, this, &StatusBarWidget::updateTime);
    // Qt's default coarse timer may drift by some 5 % of the interval; a precise one keeps the
    // displayed seconds even.
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(1000);
    timer_->start();
    ui->widget_progressbar->show();
}

StatusBarWidget::~StatusBarWidget()
{
    timer_->stop();
    delete timer_;
    delete ui;
}

QString StatusBarWidget::deviceText() const { return ui->label_device->text(); }
QString StatusBarWidget::deviceStylesheet() const { return deviceStyle_; }
QString StatusBarWidget::dbText() const { return ui->label_db->text(); }
QString StatusBarWidget::dbStylesheet() const { return dbStyle_; }
QString StatusBarWidget::userText() const { return ui->label_user->text(); }
QString StatusBarWidget::timeText() const { return ui->label_time->text(); }
QString StatusBarWidget::statusText() const { return ui->label_status->text(); }
// isHidden() reflects the widget's own flag, so this can be true while the strip itself is not on
// screen.
bool StatusBarWidget::isProgressBarVisible() const { return !ui->widget_progressbar->isHidden(); }

void StatusBarWidget::setDb(QString text) { ui->label_db->setText(text); }
void StatusBarWidget::setDevice(QString text) { ui->label_device->setText(text); }
void StatusBarWidget::setUser(QString text) { ui->label_user->setText(text); }
void StatusBarWidget::setProgress(int) {}
void StatusBarWidget::setProgressBarVisible(bool visible) { ui->widget_progressbar->setVisible(visible); }
void StatusBarWidget::setProgressBarValue(int) {}
void StatusBarWidget::setProgressBarRange(int, int) {}
void StatusBarWidget::setLabelStatusVisible(bool) {}
void StatusBarWidget::setLabelStatusText(QString text) { ui->label_status->setText(text); }
void StatusBarWidget::setDbStylesheet(QString style)
{
    dbStyle_ = style;
    applyStyle(ui->label_db, dbStyle_);
}

void StatusBarWidget::setDeviceStylesheet(QString style)
{
    deviceStyle_ = style;
    applyStyle(ui->label_device, deviceStyle_);
}

// A state colour ("color:green") is shown in the shade of its hue that reads
// on the strip's ground in the current theme: plain green, red or black are
// unreadable on the dark grounds.
void StatusBarWidget::applyStyle(QLabel* label, const QString& style)
{
    // Matches a style holding a colour and nothing else: "color: #ff0000;" yields "#ff0000". A
    // style with further properties, an rgb(...) value, an unknown colour name or an empty string
    // goes to the label unchanged.
    static const QRegularExpression colour(QStringLiteral("^\\s*color\\s*:\\s*([#\\w]+)\\s*;?\\s*$"));
    const QRegularExpressionMatch m = colour.match(style);
    const QColor wanted = m.hasMatch() ? QColor(m.captured(1)) : QColor();
    if (!wanted.isValid()) {
        label->setStyleSheet(style);
        return;
    }
    // The ground is taken from the user label because this class sets no style on it, unlike the
    // two labels being coloured.
    const QColor shown = contrast::readableOn(wanted, contrast::groundOf(ui->label_user));
    label->setStyleSheet(QStringLiteral("color:%1").arg(shown.name()));
}

void StatusBarWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if ((event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) && !restyling_) {
        // Once the new theme has settled.
        restyling_ = true;
        // A theme change can send several style and palette events; restyling_ folds those
        // arriving before this call into one pass. With this widget as context, the call is
        // dropped if the widget is destroyed first.
        QTimer::singleShot(0, this, [this] {
            applyStyle(ui->label_db, dbStyle_);
            applyStyle(ui->label_device, deviceStyle_);
            restyling_ = false;
        });
    }
}

void StatusBarWidget::updateTime()
{
    const QString time = QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    const QString date = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    ui->label_time->setText(QStringLiteral("%1 %2").arg(time, date));
}
