/*
 * Wraps a parameter tree in a dialog: builder calls and value lookups go straight to the tree, and
 * its change signal is passed on as the dialog's own. Saving and loading ask for a file through a
 * replaceable chooser, pick a serializer by the file's extension, and let the tree fill it or read
 * from it. The exporter table, keyed by extension, supplies both the chooser's filter and that
 * choice. Window geometry and tree state are kept in a settings group named after the group box
 * title, stored on hide and restored on show.
 */
#include "params/params_dialog.h"

#include "ui_params_dialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QHideEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QShowEvent>

namespace {

// Used outside the per-title groups, so dialogs with different titles share one last directory.
const char kLastDirKey[] = "LastSaveLoadDir";

QString platformFileChooser(QWidget* parent, const QString& caption, const QString& proposed,
                            const QString& filter, bool save)
{
    return save ? QFileDialog::getSaveFileName(parent, caption, proposed, filter)
                : QFileDialog::getOpenFileName(parent, caption, proposed, filter);
}

ParamsDialog::FileChooser& fileChooser()
{
    // Created on first use and shared by the whole process, so a chooser can be installed before a
    // dialog exists. The reference lets setFileChooser() assign to it.
    static ParamsDialog::FileChooser chooser = platformFileChooser;
    return chooser;
}

// The text after the last "." (the whole name when it has none).
QString extensionOf(const QString& fileName)
{
    // Without a dot lastIndexOf() gives -1, so mid() starts at 0 and returns the whole name.
    return fileName.mid(fileName.lastIndexOf('.') + 1);
}

// The name up to, not including, its last "/".
QString directoryOf(const QString& fileName)
{
    // "/data/a.txt" gives "/data". A file in the root gives an empty string, and proposedPath()
    // puts the slash back.
    return fileName.left(fileName.lastIndexOf('/'));
}

} // namespace

void ParamsDialog::setFileChooser(FileChooser chooser)
{
    // An empty chooser brings back the platform dialog, so the stored function can always be
    // called.
    fileChooser() = chooser ? std::move(chooser) : FileChooser(platformFileChooser);
}

// The title also serves as the proposed file name when no default name is given. The flags are
// bits and can be combined.
ParamsDialog::ParamsDialog(const QString& title, const QString& defaultFileName, int flags, QWidget* parent)
    : QDialog(parent)
    , m_exporters(new QHash<QString, Exporter>)
    , m_ui(new Ui_ParamsDialog)
    , m_defaultFileName(defaultFileName.isEmpty() ? title : defaultFileName)
{
    m_ui->setupUi(this);
    // This title also names the settings group, so a dialog with a changed title no longer finds
    // its remembered size and position.
    m_ui->group_box->setTitle(title);

    // Type 3 is 1 | 2, so the format is offered by both Save and Load.
    addNewExport(&SimpleParamsSerializer::createSerializer, tr("Kestrane parameters"), "txt", 3);

    if (flags & SaveButton) {
        // A button with ApplyRole neither accepts nor rejects the dialog, so it stays open after a
        // save or a load.
        QPushButton* save = m_ui->button_box->addButton(tr("Save"), QDialogButtonBox::ApplyRole);
        connect(save, &QPushButton::clicked, this, &ParamsDialog::saveValues);
    }
    if (flags & LoadButton) {
        QPushButton* load = m_ui->button_box->addButton(tr("Load"), QDialogButtonBox::ApplyRole);
        connect(load, &QPushButton::clicked, this, &ParamsDialog::loadValues);
    }
    // Deleting the button takes it out of the box. QDialog still treats Escape as a reject.
    if (flags & NoCancelButton)
        delete m_ui->button_box->button(QDialogButtonBox::Cancel);

    connect(m_ui->tree, &ParamsTree::valueChanged, this, &ParamsDialog::valueChanged);
}

ParamsDialog::~ParamsDialog()
{
    // This frees just the struct of pointers; the widgets are children of the dialog and go with
    // the base class destructor.
    delete m_ui;
    delete m_exporters;
}

// Like the other builder calls, it returns the dialog so that calls can be chained, while what was
// built is held by the tree.
ParamsDialog& ParamsDialog::addSection(const QString& caption, const QString& key, bool expanded)
{
    m_ui->tree->addSection(caption, key, expanded);
    return *this;
}

ParamsDialog& ParamsDialog::addSection(const QString& caption, bool expanded)
{
    // The caption doubles as the key here and in the other overloads without one, so rewording or
    // translating the caption changes the key too.
    m_ui->tree->addSection(caption, caption, expanded);
    return *this;
}

ParamsDialog& ParamsDialog::up()
{
    m_ui->tree->up();
    return *this;
}

ParamsDialog& ParamsDialog::asSection(bool expanded)
{
    m_ui->tree->asSection(expanded);
    return *this;
}

ParamsDialog& ParamsDialog::readOnly()
{
    m_ui->tree->readOnly();
    return *this;
}

ParamsDialog& ParamsDialog::addParam(const QString& caption, const QVariant& value,
                                     const QVariant& minimum, const QVariant& maximum, int decimals)
{
    m_ui->tree->addParam(caption, caption, value, minimum, maximum, decimals);
    return *this;
}

ParamsDialog& ParamsDialog::addParam(const QString& caption, const QString& key, const QVariant& value,
                                     const QVariant& minimum, const QVariant& maximum, int decimals)
{
    m_ui->tree->addParam(caption, key, value, minimum, maximum, decimals);
    return *this;
}

ParamsDialog& ParamsDialog::addParam(const QString& caption, const QString& value, const char* inputMask)
{
    // A null mask is passed on as a null QString, because the tree takes the mask as a QString.
    m_ui->tree->addParam(caption, caption, value, inputMask ? QString::fromUtf8(inputMask) : QString());
    return *this;
}

ParamsDialog& ParamsDialog::addParam(const QString& caption, const QString& value, const QString& inputMask)
{
    m_ui->tree->addParam(caption, caption, value, inputMask);
    return *this;
}

ParamsDialog& ParamsDialog::addParam(const QString& caption, const QString& key, const QString& value,
                                     const QString& inputMask)
{
    m_ui->tree->addParam(caption, key, value, inputMask);
    return *this;
}

// The validator is passed on by reference; the dialog neither copies nor deletes it.
ParamsDialog& ParamsDialog::addParam(const QString& caption, const QString& value, QValidator& validator)
{
    m_ui->tree->addParam(caption, caption, value, validator);
    return *this;
}

ParamsDialog& ParamsDialog::addParam(const QString& caption, const QString& key, const QString& value,
                                     QValidator& validator)
{
    m_ui->tree->addParam(caption, key, value, validator);
    return *this;
}

ParamsDialog& ParamsDialog::addParam(const QString& caption, bool state, ExclusiveGroup group)
{
    m_ui->tree->addParam(caption, caption, state, group);
    return *this;
}

ParamsDialog& ParamsDialog::addParam(const QString& caption, const QString& key, bool state, ExclusiveGroup group)
{
    m_ui->tree->addParam(caption, key, state, group);
    return *this;
}

ParamsDialog& ParamsDialog::addParam(const QString& caption, unsigned index, const QStringList& items)
{
    m_ui->tree->addParam(caption, caption, index, items);
    return *this;
}

ParamsDialog& ParamsDialog::addParam(const QString& caption, const QString& key, unsigned index,
                                     const QStringList& items)
{
    m_ui->tree->addParam(caption, key, index, items);
    return *this;
}

QVariant ParamsDialog::value(const QString& caption, const QString& section, const QString& defaultValue) const
{
    return m_ui->tree->value(caption, section, QVariant(defaultValue));
}

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion and ranks above the conversion to QString.
QVariant ParamsDialog::value(const QString& caption, const QString& section, const char* defaultValue) const
{
    return value(caption, section, QString::fromUtf8(defaultValue));
}

QVariant ParamsDialog::value(const QString& caption, const QString& section, bool defaultValue) const
{
    return m_ui->tree->value(caption, section, QVariant(defaultValue));
}

QVariant ParamsDialog::value(const QString& caption, const QString& section, float defaultValue) const
{
    return m_ui->tree->value(caption, section, QVariant(defaultValue));
}

QVariant ParamsDialog::value(const QString& caption, const QString& section, unsigned char defaultValue) const
{
    // The QVariant constructor would promote the value to int; fromValue() keeps its type. The
    // unsigned short overload does the same.
    return m_ui->tree->value(caption, section, QVariant::fromValue(defaultValue));
}

QVariant ParamsDialog::value(const QString& caption, const QString& section, int defaultValue) const
{
    return m_ui->tree->value(caption, section, QVariant(defaultValue));
}

QVariant ParamsDialog::value(const QString& caption, const QString& section, unsigned int defaultValue) const
{
    return m_ui->tree->value(caption, section, QVariant(defaultValue));
}

QVariant ParamsDialog::value(const QString& caption, const QString& section, unsigned short defaultValue) const
{
    return m_ui->tree->value(caption, section, QVariant::fromValue(defaultValue));
}

QVariant ParamsDialog::value(const QString& caption, const QString& section, long long defaultValue) const
{
    return m_ui->tree->value(caption, section, QVariant(defaultValue));
}

ParamsTree* ParamsDialog::tree() const
{
    return m_ui->tree;
}

// Changes the window title alone. The group box title, and with it the settings group, stays as
// constructed.
void ParamsDialog::setCaption(const QString& title)
{
    setWindowTitle(title);
}

void ParamsDialog::addNewExport(SerializerFactory factory, const QString& description, const QString& extension,
                                ExportType type)
{
    // A second exporter for the same extension replaces the first, including the built-in "txt".
    // The extension is given without its dot, as extensionOf() returns it.
    m_exporters->insert(extension, Exporter{std::move(factory), description, type});
}

void ParamsDialog::changeValue(const QString& what, const QVariant& value)
{
    m_ui->tree->changeValue(what, value);
}

// The action is the bit to look for in an exporter's type: 1 for Save, 2 for Load. With the
// built-in exporter alone, the untranslated result is "Kestrane parameters (*.txt);;". The order
// of several entries is that of the hash and not fixed.
QString ParamsDialog::fileFilter(int action) const
{
    QString filter;
    for (auto it = m_exporters->cbegin(); it != m_exporters->cend(); ++it) {
        if (it->type & action)
            filter += it->description + " (*." + it.key() + ");;";
    }
    return filter;
}

QString ParamsDialog::proposedPath() const
{
    // The current directory is proposed until a first save or load has stored one.
    const QString dir = QSettings().value(kLastDirKey, QDir::currentPath()).toString();
    return dir + '/' + m_defaultFileName;
}

// The chosen file just selects the factory; the second argument is what the factory receives.
// Saving passes an empty name to get an empty store, loading passes the file to be read.
ParamsSerializerPtr ParamsDialog::makeSerializer(const QString& chosenFile, const QString& factoryArgument) const
{
    const auto it = m_exporters->constFind(extensionOf(chosenFile));
    if (it != m_exporters->cend() && it->factory)
        return it->factory(factoryArgument);
    // An extension that is not registered, or one registered with an empty factory, gets the
    // simple format.
    return SimpleParamsSerializer::createSerializer(factoryArgument);
}

void ParamsDialog::saveValues()
{
    const QString filter = fileFilter(1);
    const QString fileName =
        fileChooser()(this, tr("Choose a file to store the parameters"), proposedPath(), filter, true);
    // Cancelling leaves the remembered directory as it was.
    if (fileName.isEmpty())
        return;
    ParamsSerializerPtr serializer = makeSerializer(fileName, QString());
    // Stored before the write is tried, so the next proposal starts in this directory even when
    // the save fails.
    QSettings().setValue(kLastDirKey, directoryOf(fileName));
    // The tree only fills the serializer; the file is written by saveAll() below.
    m_ui->tree->saveValues(*serializer);
    if (!serializer->saveAll(fileName))
        QMessageBox::critical(this, tr("Error"),
                              tr("The parameters could not be saved to %1.").arg(QDir::toNativeSeparators(fileName))
                                  + QStringLiteral("\n\n") + serializer->errorString());
}

void ParamsDialog::loadValues()
{
    const QString filter = fileFilter(2);
    const QString fileName =
        fileChooser()(this, tr("Choose a file to load the parameters"), proposedPath(), filter, false);
    if (fileName.isEmpty())
        return;
    QSettings().setValue(kLastDirKey, directoryOf(fileName));
    // The simple serializer reads the file in its constructor, so its error text is already set
    // here and can be checked before the tree is touched.
    ParamsSerializerPtr serializer = makeSerializer(fileName, fileName);
    // A file that could not be read changes no value.
    if (!serializer->errorString().isEmpty()) {
        QMessageBox::critical(this, tr("Error"),
                              tr("The parameters could not be loaded from %1.").arg(QDir::toNativeSeparators(fileName))
                                  + QStringLiteral("\n\n") + serializer->errorString());
        return;
    }
    m_ui->tree->loadValues(*serializer);
}

// Dialogs with the same title share one remembered state.
QString ParamsDialog::settingsGroup() const
{
    return m_ui->group_box->title();
}

void ParamsDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);

    // Grow just enough to show every column and 20 rows.
    ParamsTree* tree = m_ui->tree;
    int columnsWidth = 0;
    for (int column = 0; column < tree->columnCount(); ++column)
        columnsWidth += tree->columnWidth(column);
    const QSize viewport = tree->viewport()->size();
    // The excess over the viewport is added to the dialog's size: columns of 500 in a viewport of
    // 380 give 120 more, while columns of 300 give 0, so the default never shrinks the dialog.
    // Height works alike: 20 rows of 22 need 440.
    const int extraWidth = std::max(0, columnsWidth - viewport.width());
    const int extraHeight = std::max(0, 20 * tree->rowHeight() - viewport.height());
    const QSize defaultSize(width() + extraWidth, height() + extraHeight);

    QSettings settings;
    settings.beginGroup(settingsGroup());
    // A stored size wins; the computed one serves while none is stored for this title.
    resize(settings.value("size", defaultSize).toSize());
    move(settings.value("pos", pos()).toPoint());

    QList<ParamsTree::nodes> nodes;
    // The count is 0 when no array was stored, and the tree then gets an empty list.
    const int count = settings.beginReadArray("nodes");
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        nodes.append({settings.value("node name").toString(), settings.value("node expand").toInt()});
    }
    settings.endArray();
    tree->readNodes(nodes);
    // Set after the nodes, because a scroll bar limits a value to its current range and that range
    // depends on which sections are expanded.
    tree->verticalScrollBar()->setValue(settings.value("scrollbar position", 0).toInt());
    settings.endGroup();
}

void ParamsDialog::hideEvent(QHideEvent* event)
{
    QList<ParamsTree::nodes> nodes;
    m_ui->tree->writeNodes(nodes);

    QSettings settings;
    settings.beginGroup(settingsGroup());
    settings.setValue("pos", pos());
    settings.setValue("size", size());
    settings.setValue("scrollbar position", m_ui->tree->verticalScrollBar()->value());
    // The explicit size replaces the earlier one, so entries left over from a longer list lie
    // beyond the count and showEvent() does not read them.
    settings.beginWriteArray("nodes", int(nodes.size()));
    for (int i = 0; i < nodes.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue("node name", nodes.at(i).name);
        settings.setValue("node expand", nodes.at(i).expand);
    }
    settings.endArray();
    settings.endGroup();

    QDialog::hideEvent(event);
}

// Stores the geometry before the base class handles the close, which rejects a visible dialog and
// so hides it. The scroll position and expanded sections are left to hideEvent().
void ParamsDialog::closeEvent(QCloseEvent* event)
{
    QSettings settings;
    settings.beginGroup(settingsGroup());
    settings.setValue("pos", pos());
    settings.setValue("size", size());
    settings.endGroup();

    QDialog::closeEvent(event);
}
