#pragma once
// One program per data folder: an advisory lock on a file in the folder
// (kFileName), held for the program's life. The system drops it when the
// program ends in any way, so a crashed program leaves no stale lock. The
// file holds the process id of its holder, for the refusal message.
// run.sh takes the same lock (flock) to refuse a second demo early.

#include <QString>

class DataFolderLock {
public:
    enum class Result { Held, Busy, Unavailable };

    DataFolderLock() = default;
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    static constexpr const char* kFileName = ".vosmikview.lock";

    // The data folder the settings name (the working directory when they
    // name none): where the program writes its result files.
    static QString dataFolder();

    Result acquire(const QString& folder);
    // Busy: the holder's process id as the file gives it (may be empty).
    // Unavailable: why the lock could not be taken.
    QString detail() const { return detail_; }

private:
    int fd_ = -1;
    QString detail_;
};
