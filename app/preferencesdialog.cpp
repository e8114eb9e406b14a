/*
 * Shows a list of icons beside a stack of pages, where the row of the current item selects the
 * page with the same index. Style changes reported by the configuration page are passed on as the
 * dialog's own signal.
 */
#include "app/preferencesdialog.h"

#include <QIcon>
#include <QListWidgetItem>

#include "app/configurationwidget.h"
#include "ui_preferencesdialog.h"

PreferencesDialog::PreferencesDialog(QWidget* parent) : QDialog(parent), ui(new Ui_PreferencesDialog)
{
    ui->setupUi(this);
    ui->contentsWidget->setViewMode(QListView::IconMode);
    ui->contentsWidget->setIconSize(QSize(96, 84));
    ui->contentsWidget->setMovement(QListView::Static);
    ui->contentsWidget->setMaximumWidth(128);
    ui->contentsWidget->setSpacing(12);
    auto* item = new QListWidgetItem(ui->contentsWidget);
    item->setIcon(QIcon(QStringLiteral(":/icons/config.png")));
    item->setText(tr("Configuration"));
    item->setTextAlignment(Qt::AlignHCenter);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    connect(ui->contentsWidget, &QListWidget::currentItemChanged, this, &PreferencesDialog::changePage);
    connect(ui->configuration_widget, &ConfigurationWidget::stylesheetChanged, this,
            &PreferencesDialog::stylesheetChanged);
}

PreferencesDialog::~PreferencesDialog()
{
    delete ui;
}

ConfigurationWidget* PreferencesDialog::configurationPage() const
{
    return ui->configuration_widget;
}

// setupUi connects this slot by its name, so renaming it would cut it off from the button. The
// dialog is only hidden and can be shown again.
void PreferencesDialog::on_btn_close_clicked()
{
    hide();
    emit exit();
}

void PreferencesDialog::changePage(QListWidgetItem* current, QListWidgetItem* previous)
{
    // current is null when the list has no current item any more; the previous item's page then
    // stays.
    QListWidgetItem* item = current ? current : previous;
    if (!item)
        return;
    ui->pagesWidget->setCurrentIndex(ui->contentsWidget->row(item));
}

void PreferencesDialog::showEvent(QShowEvent*) {}
