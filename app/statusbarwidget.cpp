#include "app/statusbarwidget.h"

#include <QDate>
#include <QTime>
#include <QTimer>

#include "ui_statusbarwidget.h"

StatusBarWidget::StatusBarWidget(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint), ui(new Ui_StatusBarWidget), timer_(new QTimer)
{
    ui->setupUi(this);
    connect(timer_, &QTimer::timeout, this, &StatusBarWidget::updateTime);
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
QString StatusBarWidget::deviceStylesheet() const { return ui->label_device->styleSheet(); }
QString StatusBarWidget::dbText() const { return ui->label_db->text(); }
QString StatusBarWidget::dbStylesheet() const { return ui->label_db->styleSheet(); }
QString StatusBarWidget::userText() const { return ui->label_user->text(); }
QString StatusBarWidget::timeText() const { return ui->label_time->text(); }
QString StatusBarWidget::statusText() const { return ui->label_status->text(); }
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
void StatusBarWidget::setDbStylesheet(QString style) { ui->label_db->setStyleSheet(style); }
void StatusBarWidget::setDeviceStylesheet(QString style) { ui->label_device->setStyleSheet(style); }

void StatusBarWidget::updateTime()
{
    const QString time = QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    const QString date = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    ui->label_time->setText(QStringLiteral("%1 %2").arg(time, date));
}
