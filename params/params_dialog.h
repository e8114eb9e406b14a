#pragma once
// Modal dialog around a parameter tree: OK and Cancel, optional Save and Load
// of parameter files, builder calls forwarded to the tree, and a view state
// (position, size, scroll position, expanded sections) remembered per title.

#include "params/params_serializer.h"
#include "params/params_tree.h"

#include <QDialog>
#include <QHash>
#include <QVariant>

#include <functional>

class QValidator;
class Ui_ParamsDialog;

class ParamsDialog : public QDialog {
    Q_OBJECT

public:
    enum Flags { SaveButton = 1, LoadButton = 2, NoCancelButton = 4 };
    using ExclusiveGroup = ParamsTree::ExclusiveGroup;
    using ExportType = int; // bit 0: offered by Save, bit 1: offered by Load
    using SerializerFactory = std::function<ParamsSerializerPtr(const QString& fileName)>;

    struct Exporter {
        SerializerFactory factory;
        QString description;
        ExportType type = 3;
    };

    // Asks for a file: (parent, caption, proposed path, filter, save) -> the
    // chosen name, empty when cancelled. Replaceable so that tests and
    // scripted runs need no platform file dialog.
    using FileChooser = std::function<QString(QWidget* parent, const QString& caption,
                                              const QString& proposed, const QString& filter, bool save)>;
    static void setFileChooser(FileChooser chooser);

    ParamsDialog(const QString& title, const QString& defaultFileName, int flags, QWidget* parent = nullptr);
    ~ParamsDialog() override;

    ParamsDialog& addSection(const QString& caption, const QString& key, bool expanded);
    ParamsDialog& addSection(const QString& caption, bool expanded);
    ParamsDialog& up();
    ParamsDialog& asSection(bool expanded);
    ParamsDialog& readOnly();

    ParamsDialog& addParam(const QString& caption, const QVariant& value,
                           const QVariant& minimum, const QVariant& maximum, int decimals);
    ParamsDialog& addParam(const QString& caption, const QString& key, const QVariant& value,
                           const QVariant& minimum, const QVariant& maximum, int decimals);
    ParamsDialog& addParam(const QString& caption, const QString& value, const char* inputMask);
    ParamsDialog& addParam(const QString& caption, const QString& value, const QString& inputMask);
    ParamsDialog& addParam(const QString& caption, const QString& key, const QString& value, const QString& inputMask);
    ParamsDialog& addParam(const QString& caption, const QString& value, QValidator& validator);
    ParamsDialog& addParam(const QString& caption, const QString& key, const QString& value, QValidator& validator);
    ParamsDialog& addParam(const QString& caption, bool state, ExclusiveGroup group);
    ParamsDialog& addParam(const QString& caption, const QString& key, bool state, ExclusiveGroup group);
    ParamsDialog& addParam(const QString& caption, unsigned index, const QStringList& items);
    ParamsDialog& addParam(const QString& caption, const QString& key, unsigned index, const QStringList& items);

    // The value of the first editor with that caption (within a section of
    // that caption when it is not empty), else the default.
    QVariant value(const QString& caption, const QString& section, const QString& defaultValue) const;
    QVariant value(const QString& caption, const QString& section, const char* defaultValue) const;
    QVariant value(const QString& caption, const QString& section, bool defaultValue) const;
    QVariant value(const QString& caption, const QString& section, float defaultValue) const;
    QVariant value(const QString& caption, const QString& section, unsigned char defaultValue) const;
    QVariant value(const QString& caption, const QString& section, int defaultValue) const;
    QVariant value(const QString& caption, const QString& section, unsigned int defaultValue) const;
    QVariant value(const QString& caption, const QString& section, unsigned short defaultValue) const;
    QVariant value(const QString& caption, const QString& section, long long defaultValue) const;

    ParamsTree* tree() const;
    void setCaption(const QString& title);
    void addNewExport(SerializerFactory factory, const QString& description, const QString& extension, ExportType type);

signals:
    void valueChanged(const QString& what, const QVariant& value);

public slots:
    void changeValue(const QString& what, const QVariant& value);
    void saveValues();
    void loadValues();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QString fileFilter(int action) const;
    ParamsSerializerPtr makeSerializer(const QString& chosenFile, const QString& factoryArgument) const;
    QString settingsGroup() const;
    QString proposedPath() const;

    QHash<QString, Exporter>* m_exporters;
    Ui_ParamsDialog* m_ui;
    QString m_defaultFileName;
};
