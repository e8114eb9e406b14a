/*
 * Shows the stored boreholes in a table and lets the operator load or export one. The layout is
 * built by hand in Ui_LoadDialog, whose object names tie the buttons to the on_..._clicked slots.
 * The caller first passes the database layer to setDbSql, which fills the table, then runs execute
 * and, after Ok, reads getBoreholeId. Export leaves by another way: it emits a signal with the id
 * and closes the dialog as rejected.
 */
#include "measurement/boreholelistdialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QTableWidget>
#include <QVBoxLayout>

#include "database/dbsql.h"

namespace {

// Must agree with the header order set in setupUi, where "Name" is the third column.
constexpr int kNameColumn = 2;

} // namespace

void Ui_LoadDialog::setupUi(QDialog* LoadDialog)
{
    LoadDialog->setObjectName(QStringLiteral("LoadDialog"));
    LoadDialog->setModal(true);
    LoadDialog->resize(725, 272);
    LoadDialog->setWindowTitle(QObject::tr("Borehole"));
    verticalLayout = new QVBoxLayout(LoadDialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    labelCaption = new QLabel(LoadDialog);
    labelCaption->setObjectName(QStringLiteral("labelCaption"));
    QFont captionFont(QStringLiteral("DejaVu Sans"), 15);
    captionFont.setBold(true);
    labelCaption->setFont(captionFont);
    labelCaption->setAlignment(Qt::AlignCenter);
    labelCaption->setText(QObject::tr("List boreholes"));
    verticalLayout->addWidget(labelCaption);

    table = new QTableWidget(LoadDialog);
    table->setObjectName(QStringLiteral("table"));
    // The column order is relied on elsewhere: getBoreholeId parses the id from column 0, setDbSql
    // widens column 1 for the date and takes the tool tips from the name column.
    table->setColumnCount(6);
    table->setHorizontalHeaderLabels({QObject::tr("Id"), QObject::tr("Date"), QObject::tr("Name"),
                                      QObject::tr("Depth From"), QObject::tr("Depth To"), QObject::tr("Finished")});
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setStretchLastSection(true);
    // One line a borehole: what does not fit is cut with an ellipsis.
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideRight);
    verticalLayout->addWidget(table);
    verticalLayout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));

    QFont buttonFont = LoadDialog->font();
    buttonFont.setPointSize(12);
    buttonFont.setBold(true);
    verticalLayout_2 = new QVBoxLayout();
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    btnExport = new QPushButton(QObject::tr("Export selected Borehole"), LoadDialog);
    btnExport->setObjectName(QStringLiteral("btnExport"));
    btnExport->setFont(buttonFont);
    // In a dialog, push buttons are auto-default unless told otherwise, and Enter would press the
    // focused one. With this off here and on Cancel, Enter stays with Ok.
    btnExport->setAutoDefault(false);
    verticalLayout_2->addWidget(btnExport);
    verticalLayout->addLayout(verticalLayout_2);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    btnOk = new QPushButton(QObject::tr("Ok"), LoadDialog);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setFont(buttonFont);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QObject::tr("Cancel"), LoadDialog);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setFont(buttonFont);
    btnCancel->setAutoDefault(false);
    horizontalLayout->addWidget(btnOk);
    horizontalLayout->addWidget(btnCancel);
    verticalLayout->addLayout(horizontalLayout);
    QWidget::setTabOrder(btnOk, btnCancel);

    // Matches slots to the child widgets by object name, so it has to follow the creation and
    // naming of all buttons. Renaming a button without its slot silently breaks the connection.
    QMetaObject::connectSlotsByName(LoadDialog);
}

LoadDialog::LoadDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_LoadDialog)
{
    ui->setupUi(this);
    readSettings();
}

LoadDialog::~LoadDialog()
{
    // Frees only the struct of pointers; the widgets are owned by the dialog through their parent.
    delete ui;
}

void LoadDialog::readSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("LoadDialog"));
    settings.endGroup();
}

void LoadDialog::writeSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("LoadDialog"));
    settings.endGroup();
}

// Without a database layer nothing is loaded. The tool tips are taken from the items as loaded, so
// this part must stay after loadBoreholeList.
void LoadDialog::setDbSql(QSharedPointer<DbSql> db)
{
    m_db = std::move(db);
    if (m_db)
        m_db->loadBoreholeList(ui->table);
    ui->table->setColumnWidth(1, 150);
    // A name cut short shows whole in its tool tip.
    for (int row = 0; row < ui->table->rowCount(); ++row)
        if (QTableWidgetItem* name = ui->table->item(row, kNameColumn))
            name->setToolTip(name->text());
    // Makes the first row current, so that Ok and Export have a borehole to work on without a
    // click.
    if (ui->table->rowCount() > 0)
        ui->table->setCurrentCell(0, 0);
}

bool LoadDialog::execute()
{
    return exec() == QDialog::Accepted;
}

// Returns 0 for an empty table, no current row, a missing item or a text that is not a whole
// decimal number, so callers have one value to test for "no borehole".
int LoadDialog::getBoreholeId() const
{
    const int row = ui->table->currentRow();
    if (ui->table->rowCount() == 0 || row < 0)
        return 0;
    const QTableWidgetItem* item = ui->table->item(row, 0);
    if (!item)
        return 0;
    bool ok = false;
    const int id = item->text().toInt(&ok, 10);
    return ok ? id : 0;
}

void LoadDialog::setBoreholeId(int)
{
}

// Accepts even when the list is empty; the caller then gets 0 from getBoreholeId.
void LoadDialog::on_btnOk_clicked()
{
    writeSettings();
    accept();
}

void LoadDialog::on_btnCancel_clicked()
{
    reject();
}

void LoadDialog::on_btnExport_clicked()
{
    const int id = getBoreholeId();
    // With no borehole to export the dialog stays open.
    if (id == 0)
        return;
    emit exportBorehole(id);
    // Closes as rejected, so that execute returns false and the caller does not take the exported
    // borehole for one to load.
    reject();
}
