#pragma once
// A page of the main window. The pages (measurement, maintenance,
// calibration) live above the shell, whose shared widgets they use: the
// program registers a maker for each before it builds the main window, and
// the window hands every page what the pages share.

#include <QSharedPointer>

#include <functional>
#include <memory>

class DbSql;
class DSPList;
class QWidget;
class Stepper;
class Z29Protocol;
class Z71Protocol;

class MainPage {
public:
    // The pages in the order of the window's stack.
    enum Kind { Measurement, Maintenance, Calibration, KindCount };
    using Maker = std::function<MainPage*(QWidget* parent)>;

    // What builds the page of `kind`; make gives null when nothing is
    // registered (the window then shows an empty page there).
    static void registerMaker(Kind kind, Maker maker);
    static MainPage* make(Kind kind, QWidget* parent);

    virtual ~MainPage() = default;
    virtual QWidget* widget() = 0;

    virtual void setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger) = 0;
    virtual void setStepper(QSharedPointer<Stepper> stepper) = 0;
    virtual void setDSPList(QSharedPointer<DSPList> list) = 0;
    // The database and the shutdown matter to the measurement page only.
    virtual void setDBSql(QSharedPointer<DbSql>) {}
    virtual void dbConnected() {}
    virtual void stopForShutdown() {}
};
