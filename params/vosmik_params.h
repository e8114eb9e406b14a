#pragma once
// The core logger's main-board parameters (network settings, the segment
// slots' enable flags and positions, the main board's position): read from
// the main board, edited in a parameter dialog and written back after OK.

#include <QObject>
#include <QString>

#include <memory>

class Z29Protocol;
class Z71Protocol;

class VosmikParams : public QObject {
    Q_OBJECT

public:
    VosmikParams(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger);

    // Runs the whole edit. False when the block cannot be read, the operator
    // cancels, or the edited block cannot be written (which is reported).
    Q_INVOKABLE bool show(QString dev_class);

private:
    std::shared_ptr<Z29Protocol> m_common;
    std::shared_ptr<Z71Protocol> m_logger;
};
