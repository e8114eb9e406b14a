#pragma once

// A thin C++ layer over the Firebird client C API (ibase.h). Handles are
// shared: the last release of an attached database detaches it, of a
// started transaction rolls it back. Every failure throws fb::Exception.

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace fb {

// A failure of the client library or of this layer. engineCode() is the
// engine's status code (such as 335544472) when the engine reported one,
// 0 for a failure of this layer that carries no engine code.
class Exception : public std::runtime_error {
public:
    Exception(const std::string& message, long engineCode = 0)
        : std::runtime_error(message), engineCode_(engineCode) {}
    long engineCode() const { return engineCode_; }
    bool isEngineError() const { return engineCode_ != 0; }

private:
    long engineCode_;
};

struct Date {
    int year = 1900, month = 1, day = 1;
    void setDate(int y, int m, int d) { year = y; month = m; day = d; }
    void getDate(int& y, int& m, int& d) const { y = year; m = month; d = day; }
    static Date today();
};

struct Time {
    int hours = 0, minutes = 0, seconds = 0, tenThousandths = 0;
    void setTime(int h, int m, int s, int t = 0) { hours = h; minutes = m; seconds = s; tenThousandths = t; }
    void getTime(int& h, int& m, int& s, int& t) const { h = hours; m = minutes; s = seconds; t = tenThousandths; }
    static Time now();
};

struct Timestamp {
    Date date;
    Time time;
    void setDate(int y, int m, int d) { date.setDate(y, m, d); }
    void setTime(int h, int mi, int s, int t = 0) { time.setTime(h, mi, s, t); }
    static Timestamp now();
};

struct User {
    std::string userName;
    std::string password;
    std::string firstName;
    std::string middleName;
    std::string lastName;
    uint32_t userId = 0;
    uint32_t groupId = 0;
};

class DatabaseImpl;
class TransactionImpl;
class StatementImpl;
class BlobImpl;
class ServiceImpl;

class IDatabase;
class ITransaction;
class IStatement;
class IBlob;
class IService;
using Database = std::shared_ptr<IDatabase>;
using Transaction = std::shared_ptr<ITransaction>;
using Statement = std::shared_ptr<IStatement>;
using Blob = std::shared_ptr<IBlob>;
using Service = std::shared_ptr<IService>;

class IDatabase {
public:
    virtual ~IDatabase() = default;
    // Creates the file (and leaves it detached).
    virtual void create(int dialect) = 0;
    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual bool connected() const = 0;
    // Removes the attached database file.
    virtual void drop() = 0;
    virtual std::string server() const = 0;
    virtual std::string path() const = 0;
    virtual std::string user() const = 0;
    // The connection's lock, for users on more than one thread: each holds
    // it for a whole transaction and for what it does with statements and
    // blobs of that transaction. Re-entrant. connect, disconnect and drop
    // take it too, so that they wait for a transaction in progress.
    virtual std::recursive_mutex& mutex() = 0;
};

class ITransaction {
public:
    virtual ~ITransaction() = default;
    virtual void start() = 0;   // no effect when started
    virtual void commit() = 0;
    virtual void rollback() = 0; // no effect when not started
    virtual bool started() const = 0;
};

class IBlob {
public:
    virtual ~IBlob() = default;
    virtual void create() = 0;
    virtual void write(const void* data, size_t count) = 0;
    virtual void close() = 0;
    virtual void open() = 0;
    // Reads up to size bytes; gives the count read (0 at the end).
    virtual size_t read(void* buffer, size_t size) = 0;
};

class IStatement {
public:
    virtual ~IStatement() = default;
    virtual void prepare(const std::string& sql) = 0;
    virtual void execute() = 0;
    // Runs the prepared statement in tr, a transaction of the same database,
    // which it then keeps: its results and blob columns belong to tr. So a
    // statement prepared once serves one transaction after another.
    virtual void execute(const Transaction& tr) = 0;
    virtual bool fetch() = 0;
    virtual int parameters() const = 0;
    virtual int columns() const = 0;

    // Parameters and columns are 1-based.
    virtual void setNull(int pos) = 0;
    virtual void set(int pos, int32_t value) = 0;
    virtual void set(int pos, float value) = 0;
    virtual void set(int pos, double value) = 0;
    virtual void set(int pos, const std::string& value) = 0;
    virtual void set(int pos, const Timestamp& value) = 0;
    virtual void set(int pos, const Blob& value) = 0;

    // Each returns true when the column is NULL (the output is then left alone).
    virtual bool isNull(int pos) = 0;
    virtual bool get(int pos, int32_t& value) = 0;
    virtual bool get(int pos, float& value) = 0;
    virtual bool get(int pos, double& value) = 0;
    virtual bool get(int pos, std::string& value) = 0;
    virtual bool get(int pos, Timestamp& value) = 0;
    virtual bool get(int pos, Blob& value) = 0;
};

class IService {
public:
    virtual ~IService() = default;
    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual bool connected() const = 0;
    virtual std::string getVersion() = 0;
    virtual void getUser(User& user) = 0; // chosen by user.userName
    virtual void getUsers(std::vector<User>& users) = 0;
    virtual void addUser(const User& user) = 0;
    virtual void modifyUser(const User& user) = 0;
    virtual void removeUser(const std::string& userName) = 0;
};

// Handles of one connection may be used from any thread, one thread at a
// time: the connection's mutex() serialises them. connected() never waits.

// server empty: a local file through the embedded engine only.
Database databaseFactory(const std::string& server, const std::string& path,
                         const std::string& user, const std::string& password,
                         const std::string& role = {}, const std::string& charset = {},
                         const std::string& createParams = {});
Transaction transactionFactory(const Database& db);
Statement statementFactory(const Database& db, const Transaction& tr);
Blob blobFactory(const Database& db, const Transaction& tr);
// config: an optional isc_spb_config text (such as "Providers=Loopback").
Service serviceFactory(const std::string& server, const std::string& user,
                       const std::string& password, const std::string& config = {});

} // namespace fb
