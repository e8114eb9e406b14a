#pragma once
// Collects the Qt messages (qDebug, qWarning and the like, of every category
// that is enabled) made while it lives, from any thread, in place of
// printing them.

#include <QList>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>

namespace vvtest {

struct QtMessage {
    QtMsgType type;
    QString category;
    QString text;
};

class QtMessages {
public:
    QtMessages()
    {
        current().store(this);
        previous_ = qInstallMessageHandler(&QtMessages::handle);
    }
    ~QtMessages()
    {
        qInstallMessageHandler(previous_);
        current().store(nullptr);
    }
    QtMessages(const QtMessages&) = delete;
    QtMessages& operator=(const QtMessages&) = delete;

    QList<QtMessage> all() const
    {
        QMutexLocker lock(&mutex_);
        return messages_;
    }
    // The texts of the program's own messages: what the offscreen platform
    // says about itself is left out.
    QStringList texts() const
    {
        QStringList out;
        for (const QtMessage& m : all())
            if (!m.text.startsWith(QLatin1String("This plugin does not support")))
                out << m.text;
        return out;
    }
    // The texts of one category's messages.
    QStringList texts(const char* category) const
    {
        QStringList out;
        for (const QtMessage& m : all())
            if (m.category == QLatin1String(category))
                out << m.text;
        return out;
    }

private:
    static std::atomic<QtMessages*>& current()
    {
        static std::atomic<QtMessages*> instance {nullptr};
        return instance;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (QtMessages* self = current().load()) {
            QMutexLocker lock(&self->mutex_);
            self->messages_.append({type, QString::fromLatin1(context.category ? context.category : ""), text});
        }
    }

    QtMessageHandler previous_ = nullptr;
    mutable QMutex mutex_;
    QList<QtMessage> messages_;
};

// Turns the categories' traces on (for instance "vosmikview.stab.debug=true")
// for as long as it lives.
class TraceRules {
public:
    explicit TraceRules(const QString& rules) { QLoggingCategory::setFilterRules(rules); }
    ~TraceRules() { QLoggingCategory::setFilterRules(QString()); }
    TraceRules(const TraceRules&) = delete;
    TraceRules& operator=(const TraceRules&) = delete;
};

} // namespace vvtest
