/*
 * Wraps the Firebird client library's C calls in the fb interfaces for databases, transactions,
 * blobs, statements and the service manager, and throws engine failures as Exception. The
 * factories at the end hand out shared pointers, and impl() casts them back to the concrete
 * classes to reach the raw handles. A database has to be connected and a transaction started
 * before a statement is prepared or a blob opened; then follow setting the parameters, execute,
 * fetch and get. Statements, blobs and transactions keep their database alive, while the database
 * holds its transactions weakly, just to roll them back before it detaches.
 */
#include "database/fbclient.h"

#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

namespace fb {

namespace {

// The SQL dialect passed when statements are prepared, executed and fetched. It is separate from
// the dialect that create() writes into a new database.
constexpr unsigned short kDialect = 3;

// Joins the messages of a status vector, one per line; an empty text when the vector holds none.
std::string statusText(const ISC_STATUS* status)
{
    std::string text;
    const ISC_STATUS* pv = status;
    char buf[1024];
    // fb_interpret formats one message and moves pv on to the next, so pv has to be a copy: the
    // caller's pointer stays at the start of the vector.
    while (fb_interpret(buf, sizeof buf, &pv) > 0) {
        if (!text.empty())
            text += '\n';
        text += buf;
    }
    return text;
}

// A status vector that reports an error starts with 1 followed by the error code. A zero in second
// place means success, and then 0 is returned.
long engineCodeOf(const ISC_STATUS* status)
{
    if (status[0] == 1 && status[1] != 0)
        return status[1];
    return 0;
}

// Throws with the name of the failed operation as heading, the engine's messages below it and the
// engine's code. The code is never 0 here, which sets these exceptions apart from those of fail().
[[noreturn]] void raise(const char* where, const ISC_STATUS* status)
{
    long code = engineCodeOf(status);
    std::string text = std::string("*** ") + where + " ***\n" + statusText(status);
    // Every engine failure carries a code; keep a generic one when the
    // status vector is unusually empty so that callers can tell it apart.
    throw Exception(text, code ? code : isc_random);
}

// For calls whose return value was not looked at: tests the vector itself and throws just when it
// reports an error.
void check(const char* where, const ISC_STATUS* status)
{
    if (status[0] == 1 && status[1] != 0)
        raise(where, status);
}

// For errors found by this layer before or after an engine call. They carry code 0, so a handler
// can tell wrong use of the classes from a failure in the engine.
[[noreturn]] void fail(const char* where, const std::string& what)
{
    throw Exception(std::string("*** ") + where + " ***\n" + what, 0);
}

// Clumplet writer for version 1 parameter blocks (DPB, SPB version 2 uses the same form).
class ParamBlock {
public:
    // A bare tag without length or value, as needed for the version byte at the start of a block
    // and for the action code of a service request.
    void tag(unsigned char t) { bytes_.push_back(static_cast<char>(t)); }
    void str(unsigned char t, const std::string& s)
    {
        // The length is stored in one byte. A longer text would have its length cut, and the
        // engine would then read the rest of the text as further tags.
        if (s.size() > 255)
            fail("parameter block", "parameter too long");
        tag(t);
        bytes_.push_back(static_cast<char>(s.size()));
        bytes_.append(s);
    }
    // Writes tag, length 4 and the value with its low byte first, whatever the byte order of the
    // machine: the value 3 becomes 4, 3, 0, 0, 0 after the tag.
    void int32(unsigned char t, int32_t v)
    {
        tag(t);
        bytes_.push_back(4);
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff));
    }
    // Service action items: 2-byte lengths and 4-byte integers.
    void actionStr(unsigned char t, const std::string& s)
    {
        if (s.size() > 65535)
            fail("service parameter block", "parameter too long");
        // The two length bytes go low byte first: a text of 300 bytes (0x012C) is preceded by
        // 0x2C, 0x01.
        tag(t);
        bytes_.push_back(static_cast<char>(s.size() & 0xff));
        bytes_.push_back(static_cast<char>((s.size() >> 8) & 0xff));
        bytes_.append(s);
    }
    // Unlike int32() this writes no length byte; the service manager knows from the tag that four
    // bytes follow.
    void actionInt(unsigned char t, uint32_t v)
    {
        tag(t);
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    const char* data() const { return bytes_.data(); }
    // Signed for the attach and create calls, unsigned (usize) for the service calls, matching the
    // parameter types of the C functions.
    short size() const { return static_cast<short>(bytes_.size()); }
    unsigned short usize() const { return static_cast<unsigned short>(bytes_.size()); }

private:
    // Used as a byte buffer. Zero bytes are ordinary content, which is why the size is passed
    // along with data().
    std::string bytes_;
};

// Allocates a descriptor area with room for n columns or parameters, zeroed so that unused
// pointers are null. sqln is the capacity given here; sqld, the number really needed, is filled in
// by the engine. The memory comes from calloc and has to be released with std::free.
XSQLDA* allocSqlda(int n)
{
    auto* da = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
    da->version = SQLDA_VERSION1;
    da->sqln = static_cast<ISC_SHORT>(n);
    return da;
}

} // namespace

Date Date::today()
{
    return Timestamp::now().date;
}

Time Time::now()
{
    return Timestamp::now().time;
}

// Local time of the machine in whole seconds; the fraction is 0. Date::today() and Time::now()
// take their parts from here.
Timestamp Timestamp::now()
{
    std::time_t t = std::time(nullptr);
    std::tm tm {};
    localtime_r(&t, &tm);
    Timestamp ts;
    // std::tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 is January 2024,
    // stored as 2024 and 1.
    ts.setDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    ts.setTime(tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
    return ts;
}

// ---------------------------------------------------------------- database

class DatabaseImpl : public IDatabase {
public:
    // Stores the settings without touching the database; attaching is left to connect().
    DatabaseImpl(std::string server, std::string path, std::string user, std::string password,
                 std::string role, std::string charset)
        : server_(std::move(server)), path_(std::move(path)), user_(std::move(user)),
          password_(std::move(password)), role_(std::move(role)), charset_(std::move(charset)) {}

    // Transactions, statements and blobs share ownership of this object, so none of them is left
    // when this runs. An error from detaching is dropped, since a destructor must not throw.
    ~DatabaseImpl() override
    {
        if (handle_) {
            ISC_STATUS_ARRAY st;
            isc_detach_database(st, &handle_);
        }
    }

    // Creates the database and detaches from it at once. The handle is a local one, so the object
    // is still unattached afterwards and connect() has to follow before it can be used.
    void create(int dialect) override
    {
        if (handle_)
            fail("Database::create", "the database is attached");
        ParamBlock dpb = makeDpb();
        dpb.int32(isc_dpb_sql_dialect, dialect);
        ISC_STATUS_ARRAY st;
        std::string name = connectString();
        isc_db_handle h = 0;
        if (isc_create_database(st, 0, name.c_str(), &h, dpb.size(), dpb.data(), 0))
            raise("Database::create", st);
        // The return value is not used; the check below reads the outcome from the status vector.
        isc_detach_database(st, &h);
        check("Database::create", st);
    }

    // Does nothing when already attached, so it can be called again without harm to the existing
    // connection.
    void connect() override
    {
        std::lock_guard lock(mutex_);
        if (handle_)
            return;
        ParamBlock dpb = makeDpb();
        ISC_STATUS_ARRAY st;
        std::string name = connectString();
        if (isc_attach_database(st, 0, name.c_str(), &handle_, dpb.size(), dpb.data())) {
            // Marks the object as unattached, so that a later connect() tries again and the
            // destructor has nothing to detach.
            handle_ = 0;
            raise("Database::connect", st);
        }
        attached_ = true;
    }

    // Transactions are rolled back before the detach, because the engine refuses to detach while
    // one is active. When the detach fails, the exception leaves handle_ and attached_ as they
    // were and the object still counts as connected.
    void disconnect() override
    {
        std::lock_guard lock(mutex_);
        if (!handle_)
            return;
        rollbackTransactions();
        ISC_STATUS_ARRAY st;
        if (isc_detach_database(st, &handle_))
            raise("Database::disconnect", st);
        handle_ = 0;
        attached_ = false;
    }

    // Registers a transaction for the rollback at disconnect or drop. Entries whose transaction is
    // gone are removed on the way, which keeps the list from growing with the number of
    // transactions ever made.
    void addTransaction(const std::shared_ptr<TransactionImpl>& tr)
    {
        std::lock_guard lock(transactionsMutex_);
        std::erase_if(transactions_, [](const std::weak_ptr<TransactionImpl>& w) { return w.expired(); });
        transactions_.push_back(tr);
    }

    // Reads the atomic flag instead of handle_, so it can be asked without waiting for a thread
    // that holds the connection's mutex.
    bool connected() const override { return attached_; }

    // Deletes the database itself, not just the connection. Open transactions are ended first, as
    // in disconnect().
    void drop() override
    {
        std::lock_guard lock(mutex_);
        if (!handle_)
            fail("Database::drop", "the database is not attached");
        rollbackTransactions();
        ISC_STATUS_ARRAY st;
        if (isc_drop_database(st, &handle_))
            raise("Database::drop", st);
        handle_ = 0;
        attached_ = false;
    }

    // Transactions, statements and blobs do not lock this mutex themselves; threads that share the
    // connection hold it around their work. It is recursive so that a holder can still call
    // connect(), disconnect() or drop(), which lock it again.
    std::recursive_mutex& mutex() override { return mutex_; }

    std::string server() const override { return server_; }
    std::string path() const override { return path_; }
    std::string user() const override { return user_; }

    // Gives the address of the handle, as the C calls want it, and throws instead of passing on an
    // unattached one.
    isc_db_handle* handle()
    {
        if (!handle_)
            fail("Database", "the database is not attached");
        return &handle_;
    }

private:
    // With server "host" and path "/data/a.fdb" this gives "host:/data/a.fdb"; with an empty
    // server the path alone, which names a local file.
    std::string connectString() const { return server_.empty() ? path_ : server_ + ":" + path_; }

    // Builds the parameter block shared by create() and connect(). The version byte has to come
    // first. Empty settings are left out rather than sent as empty texts, so the client library
    // treats them as not given.
    ParamBlock makeDpb() const
    {
        ParamBlock dpb;
        dpb.tag(isc_dpb_version1);
        if (!user_.empty())
            dpb.str(isc_dpb_user_name, user_);
        if (!password_.empty())
            dpb.str(isc_dpb_password, password_);
        if (!role_.empty())
            dpb.str(isc_dpb_sql_role_name, role_);
        if (!charset_.empty())
            dpb.str(isc_dpb_lc_ctype, charset_);
        // A local file is opened by the embedded engine only, never handed
        // silently to a running server.
        if (server_.empty())
            dpb.str(isc_dpb_config, "Providers=Engine12");
        return dpb;
    }

    // Open transactions end (rolled back) when the database detaches.
    void rollbackTransactions();

    std::string server_, path_, user_, password_, role_, charset_;
    // Held by connect(), disconnect() and drop() while they change handle_ and attached_.
    std::recursive_mutex mutex_;
    isc_db_handle handle_ = 0;
    std::atomic<bool> attached_ {false};
    // Guards the list below and nothing else, so a transaction can be registered while another
    // thread holds mutex_.
    std::mutex transactionsMutex_;
    // Weak, because each transaction owns a pointer to its database: strong pointers here would
    // form a cycle and neither would be destroyed.
    std::vector<std::weak_ptr<TransactionImpl>> transactions_;
};

// Gives access to the raw handle behind the interface. The cast yields null both for an empty
// pointer and for another implementation of IDatabase, and both end in an exception.
std::shared_ptr<DatabaseImpl> impl(const Database& db)
{
    auto p = std::dynamic_pointer_cast<DatabaseImpl>(db);
    if (!p)
        fail("fb", "no database");
    return p;
}

// ------------------------------------------------------------- transaction

class TransactionImpl : public ITransaction {
public:
    explicit TransactionImpl(std::shared_ptr<DatabaseImpl> db) : db_(std::move(db)) {}
    // A transaction that is dropped without a commit is rolled back here, so leaving a scope
    // through an exception undoes its changes.
    ~TransactionImpl() override
    {
        if (handle_) {
            ISC_STATUS_ARRAY st;
            isc_rollback_transaction(st, &handle_);
        }
    }

    // Does nothing when already started. After a commit or rollback the same object can be started
    // again.
    void start() override
    {
        if (handle_)
            return;
        // A read-write snapshot transaction: it reads the data as committed when it started, plus
        // its own changes. With "wait" a conflicting change by another transaction makes it wait
        // for that one to end instead of failing at once.
        static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait};
        ISC_STATUS_ARRAY st;
        if (isc_start_transaction(st, &handle_, 1, db_->handle(), (unsigned short)sizeof tpb, tpb)) {
            handle_ = 0;
            raise("Transaction::start", st);
        }
    }

    // Throws when not started, while rollback() then does nothing, so clean-up code can call
    // rollback() in either state. If the commit fails, the handle is kept and the transaction can
    // still be rolled back, by the caller or by the destructor.
    void commit() override
    {
        if (!handle_)
            fail("Transaction::commit", "the transaction is not started");
        ISC_STATUS_ARRAY st;
        if (isc_commit_transaction(st, &handle_))
            raise("Transaction::commit", st);
        handle_ = 0;
    }

    void rollback() override
    {
        if (!handle_)
            return;
        ISC_STATUS_ARRAY st;
        if (isc_rollback_transaction(st, &handle_))
            raise("Transaction::rollback", st);
        handle_ = 0;
    }

    bool started() const override { return handle_ != 0; }

    isc_tr_handle* handle()
    {
        if (!handle_)
            fail("Transaction", "the transaction is not started");
        return &handle_;
    }
    const std::shared_ptr<DatabaseImpl>& db() const { return db_; }

private:
    std::shared_ptr<DatabaseImpl> db_;
    isc_tr_handle handle_ = 0;
};

// Defined down here because it needs the complete TransactionImpl.
void DatabaseImpl::rollbackTransactions()
{
    std::vector<std::weak_ptr<TransactionImpl>> open;
    {
        std::lock_guard lock(transactionsMutex_);
        // Takes the list out under the lock and works on the copy, so transactionsMutex_ is not
        // held during the calls into the engine.
        open.swap(transactions_);
    }
    for (const auto& w : open) {
        // Gives null for a transaction that is already destroyed. The pointer held here keeps a
        // living one from going away during its rollback.
        if (auto tr = w.lock()) {
            try {
                tr->rollback();
            } catch (const Exception&) {
                // detaching reports what still stands in the way
            }
        }
    }
}

// The counterpart for transactions, with the same treatment of empty and foreign pointers.
std::shared_ptr<TransactionImpl> impl(const Transaction& tr)
{
    auto p = std::dynamic_pointer_cast<TransactionImpl>(tr);
    if (!p)
        fail("fb", "no transaction");
    return p;
}

// -------------------------------------------------------------------- blob

class BlobImpl : public IBlob {
public:
    BlobImpl(std::shared_ptr<DatabaseImpl> db, std::shared_ptr<TransactionImpl> tr)
        : db_(std::move(db)), tr_(std::move(tr)) {}
    // A blob still being written is cancelled, which discards it, since its content may be
    // incomplete; one open for reading is just closed.
    ~BlobImpl() override
    {
        if (handle_) {
            ISC_STATUS_ARRAY st;
            if (writing_)
                isc_cancel_blob(st, &handle_);
            else
                isc_close_blob(st, &handle_);
        }
    }

    // Starts a new blob in the transaction, which has to be started. The engine fills in id_, the
    // value that a statement later stores in the blob column.
    void create() override
    {
        if (handle_)
            fail("Blob::create", "the blob is open");
        ISC_STATUS_ARRAY st;
        if (isc_create_blob2(st, db_->handle(), tr_->handle(), &handle_, &id_, 0, nullptr)) {
            handle_ = 0;
            raise("Blob::create", st);
        }
        writing_ = true;
        hasId_ = true;
    }

    // Splits the data into segments, because a segment's length is a 16-bit number. 70000 bytes go
    // out as 32768, 32768 and 4464; a count of 0 writes nothing. Repeated calls append.
    void write(const void* data, size_t count) override
    {
        if (!handle_ || !writing_)
            fail("Blob::write", "the blob is not created");
        const char* p = static_cast<const char*>(data);
        ISC_STATUS_ARRAY st;
        while (count > 0) {
            unsigned short n = static_cast<unsigned short>(std::min<size_t>(count, 32768));
            if (isc_put_segment(st, &handle_, n, p))
                raise("Blob::write", st);
            p += n;
            count -= n;
        }
    }

    // Completes a written blob or ends reading; without an open handle it does nothing. If closing
    // a written blob fails, writing_ stays set and the destructor cancels it.
    void close() override
    {
        if (!handle_)
            return;
        ISC_STATUS_ARRAY st;
        if (isc_close_blob(st, &handle_))
            raise("Blob::close", st);
        handle_ = 0;
        writing_ = false;
    }

    // Opens for reading the blob whose id came from a result column or from an earlier create();
    // that one has to be closed first.
    void open() override
    {
        if (handle_)
            fail("Blob::open", "the blob is open");
        if (!hasId_)
            fail("Blob::open", "the blob has no id");
        ISC_STATUS_ARRAY st;
        if (isc_open_blob2(st, db_->handle(), tr_->handle(), &handle_, &id_, 0, nullptr)) {
            handle_ = 0;
            raise("Blob::open", st);
        }
        writing_ = false;
    }

    // Fills the buffer across segment borders and returns the number of bytes read. Fewer than
    // size means the end of the blob was reached. A further call goes on where this one stopped.
    size_t read(void* buffer, size_t size) override
    {
        if (!handle_ || writing_)
            fail("Blob::read", "the blob is not open");
        char* p = static_cast<char*>(buffer);
        size_t total = 0;
        ISC_STATUS_ARRAY st;
        while (total < size) {
            unsigned short want = static_cast<unsigned short>(std::min<size_t>(size - total, 32768));
            unsigned short got = 0;
            ISC_STATUS r = isc_get_segment(st, &handle_, &got, want, p + total);
            if (r == isc_segstr_eof)
                break;
            // isc_segment is no error: the segment is longer than the space offered, and the next
            // call gives its remaining bytes.
            if (r != 0 && r != isc_segment)
                raise("Blob::read", st);
            total += got;
        }
        return total;
    }

    // Used by StatementImpl::get to turn the id found in a column into a blob that can be opened.
    void setId(const ISC_QUAD& id) { id_ = id; hasId_ = true; }
    const ISC_QUAD& id() const
    {
        if (!hasId_)
            fail("Blob", "the blob has no id");
        return id_;
    }

private:
    std::shared_ptr<DatabaseImpl> db_;
    std::shared_ptr<TransactionImpl> tr_;
    isc_blob_handle handle_ = 0;
    ISC_QUAD id_ {};
    bool hasId_ = false;
    bool writing_ = false;
};

// --------------------------------------------------------------- statement

class StatementImpl : public IStatement {
public:
    StatementImpl(std::shared_ptr<DatabaseImpl> db, std::shared_ptr<TransactionImpl> tr)
        : db_(std::move(db)), tr_(std::move(tr)) {}
    // The statement is freed in the destructor's body, before the members go, so its database is
    // still there. Without a handle or descriptor areas there is nothing to do; free accepts null.
    ~StatementImpl() override
    {
        if (handle_) {
            ISC_STATUS_ARRAY st;
            isc_dsql_free_statement(st, &handle_, DSQL_drop);
        }
        std::free(in_);
        std::free(out_);
    }

    // Prepares the text, learns the columns and parameters from the engine and lays out their
    // buffers. The transaction has to be started. The statement handle is reused when the object
    // is prepared again; earlier parameter values are lost.
    void prepare(const std::string& sql) override
    {
        ISC_STATUS_ARRAY st;
        closeCursor();
        if (!handle_) {
            if (isc_dsql_allocate_statement(st, db_->handle(), &handle_)) {
                handle_ = 0;
                raise("Statement::prepare", st);
            }
        }
        // Set again at the very end, so after a failure halfway the other methods refuse to work
        // with half-built descriptors.
        prepared_ = false;
        std::free(out_);
        // Room for 16 columns is tried first, which saves a second call for ordinary statements.
        out_ = allocSqlda(16);
        if (isc_dsql_prepare(st, tr_->handle(), &handle_, 0, sql.c_str(), kDialect, out_))
            raise("Statement::prepare", st);
        // The engine reports the needed number in sqld even when it exceeds the room. For 20
        // columns sqld is 20 and sqln 16, so an area of 20 is allocated and described anew. The
        // parameters below are handled the same way.
        if (out_->sqld > out_->sqln) {
            int n = out_->sqld;
            std::free(out_);
            out_ = allocSqlda(n);
            if (isc_dsql_describe(st, &handle_, 1, out_))
                raise("Statement::prepare", st);
        }
        std::free(in_);
        in_ = allocSqlda(16);
        if (isc_dsql_describe_bind(st, &handle_, 1, in_))
            raise("Statement::prepare", st);
        if (in_->sqld > in_->sqln) {
            int n = in_->sqld;
            std::free(in_);
            in_ = allocSqlda(n);
            if (isc_dsql_describe_bind(st, &handle_, 1, in_))
                raise("Statement::prepare", st);
        }

        // Statement type.
        char item = isc_info_sql_stmt_type;
        // The answer is the item's tag, a two-byte length and the value, low byte first: with
        // length 4 the type stands in bytes 3 to 6. If the tag is missing, type_ stays 0 and
        // execute() goes by the presence of output columns.
        char buf[16] = {};
        if (isc_dsql_sql_info(st, &handle_, 1, &item, sizeof buf, buf))
            raise("Statement::prepare", st);
        type_ = 0;
        if (buf[0] == isc_info_sql_stmt_type) {
            short len = static_cast<short>(isc_vax_integer(buf + 1, 2));
            type_ = static_cast<int>(isc_vax_integer(buf + 3, len));
        }

        // Output buffers.
        outBuf_.assign(out_->sqld, {});
        outInd_.assign(out_->sqld, 0);
        for (int i = 0; i < out_->sqld; ++i) {
            XSQLVAR& v = out_->sqlvar[i];
            // The lowest bit of sqltype just says that NULL is possible and is masked off. A
            // VARYING value has its two-byte length in front, which sqllen does not count: sqllen
            // 64 needs 66 bytes. The minimum of 8 below avoids empty buffers.
            size_t len = v.sqllen + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
            outBuf_[i].assign(std::max<size_t>(len, 8), 0);
            // The descriptor points into outBuf_ and outInd_, so these must not be resized until
            // the next prepare().
            v.sqldata = outBuf_[i].data();
            v.sqlind = &outInd_[i];
        }
        // Input: described types, unset.
        inDesc_.assign(in_->sqld, {});
        inBuf_.assign(in_->sqld, {});
        inInd_.assign(in_->sqld, 0);
        inSet_.assign(in_->sqld, false);
        for (int i = 0; i < in_->sqld; ++i) {
            XSQLVAR& v = in_->sqlvar[i];
            // Keeps what the engine described, because the set methods overwrite the descriptor
            // with the type of the value bound. setNull(), texts and blobs need the described type
            // later.
            inDesc_[i] = {v.sqltype, v.sqlsubtype, v.sqllen, v.sqlscale};
            v.sqlind = &inInd_[i];
        }
        singleton_ = false;
        singletonRead_ = false;
        prepared_ = true;
    }

    // Runs the prepared statement with the values set so far. They stay bound afterwards, so a
    // repeated execution needs just the parameters that change.
    void execute() override
    {
        requirePrepared("Statement::execute");
        for (size_t i = 0; i < inSet_.size(); ++i)
            if (!inSet_[i])
                fail("Statement::execute", "parameter " + std::to_string(i + 1) + " is not set");
        // A cursor left from an earlier run has to be closed, or the engine refuses to open it
        // again.
        closeCursor();
        ISC_STATUS_ARRAY st;
        singleton_ = false;
        singletonRead_ = false;
        if (type_ == isc_info_sql_stmt_select || type_ == isc_info_sql_stmt_select_for_upd) {
            // For a SELECT this just opens the cursor; the rows come with fetch().
            if (isc_dsql_execute(st, tr_->handle(), &handle_, kDialect, in_->sqld ? in_ : nullptr))
                raise("Statement::execute", st);
            cursorOpen_ = true;
        } else if (out_->sqld > 0) {
            // Statements that return one row without a cursor, such as INSERT with RETURNING,
            // write it into the output buffers right here. singleton_ then makes fetch() hand it
            // out once.
            if (isc_dsql_execute2(st, tr_->handle(), &handle_, kDialect, in_->sqld ? in_ : nullptr, out_))
                raise("Statement::execute", st);
            singleton_ = true;
        } else {
            if (isc_dsql_execute(st, tr_->handle(), &handle_, kDialect, in_->sqld ? in_ : nullptr))
                raise("Statement::execute", st);
        }
    }

    // Runs the statement in another transaction of the same database without preparing it again.
    // An open cursor belongs to the old transaction and is closed before the change. The new
    // transaction stays in use for later calls too.
    void execute(const Transaction& tr) override
    {
        std::shared_ptr<TransactionImpl> t = impl(tr);
        if (t->db() != db_)
            fail("Statement::execute", "the transaction belongs to another database");
        if (t != tr_) {
            closeCursor();
            tr_ = std::move(t);
        }
        execute();
    }

    // True when a row is in the output buffers, where it stays until the next fetch overwrites it.
    // After the last row the cursor is closed, so one more call throws; for a single returned row
    // further calls keep giving false.
    bool fetch() override
    {
        requirePrepared("Statement::fetch");
        if (singleton_) {
            if (singletonRead_)
                return false;
            singletonRead_ = true;
            return true;
        }
        if (!cursorOpen_)
            fail("Statement::fetch", "no result set");
        ISC_STATUS_ARRAY st;
        ISC_STATUS r = isc_dsql_fetch(st, &handle_, kDialect, out_);
        // 100 is the SQL code for "no more rows", not an error.
        if (r == 100) {
            closeCursor();
            return false;
        }
        if (r != 0)
            raise("Statement::fetch", st);
        return true;
    }

    // Before the first prepare() there is no descriptor, and the number is 0.
    int parameters() const override { return in_ ? in_->sqld : 0; }
    int columns() const override { return out_ ? out_->sqld : 0; }

    void setNull(int pos) override
    {
        XSQLVAR& v = param(pos);
        const Desc& d = inDesc_[pos - 1];
        // Goes back to the described type, as an earlier set() may have left another one in the
        // descriptor. The low bit allows NULL, and the indicator of -1 below makes it one.
        v.sqltype = static_cast<ISC_SHORT>(d.type | 1);
        v.sqlsubtype = d.subtype;
        v.sqllen = d.len;
        v.sqlscale = d.scale;
        auto& b = inBuf_[pos - 1];
        b.assign(std::max<int>(d.len + 2, 8), 0);
        v.sqldata = b.data();
        inInd_[pos - 1] = -1;
        inSet_[pos - 1] = true;
    }

    // Numbers are bound in their own C++ type, and the engine converts them to the type of the
    // column.
    void set(int pos, int32_t value) override { setRaw(pos, SQL_LONG, 0, &value, 4); }
    void set(int pos, float value) override { setRaw(pos, SQL_FLOAT, 0, &value, 4); }
    void set(int pos, double value) override { setRaw(pos, SQL_DOUBLE, 0, &value, 8); }

    void set(int pos, const std::string& value) override
    {
        XSQLVAR& v = param(pos);
        // The limit counts bytes, not characters: a UTF-8 text reaches it with fewer characters.
        if (value.size() > 32765)
            fail("Statement::set", "text too long");
        const Desc& d = inDesc_[pos - 1];
        int base = d.type & ~1;
        // For text parameters the subtype carries the character set, so it is taken over from the
        // description. For other types it means something else and is set to 0.
        short subtype = (base == SQL_TEXT || base == SQL_VARYING) ? d.subtype : 0;
        auto& b = inBuf_[pos - 1];
        // The text is sent as VARYING, a two-byte length followed by the bytes: "abc" takes five
        // bytes, while sqllen is 3. No terminating zero is needed, and the text may contain zero
        // bytes.
        b.assign(value.size() + 2, 0);
        uint16_t len = static_cast<uint16_t>(value.size());
        std::memcpy(b.data(), &len, 2);
        std::memcpy(b.data() + 2, value.data(), value.size());
        v.sqltype = SQL_VARYING | 1;
        v.sqlsubtype = subtype;
        v.sqlscale = 0;
        v.sqllen = static_cast<ISC_SHORT>(value.size());
        v.sqldata = b.data();
        inInd_[pos - 1] = 0;
        inSet_[pos - 1] = true;
    }

    void set(int pos, const Timestamp& value) override
    {
        std::tm tm {};
        tm.tm_year = value.date.year - 1900;
        tm.tm_mon = value.date.month - 1;
        tm.tm_mday = value.date.day;
        tm.tm_hour = value.time.hours;
        tm.tm_min = value.time.minutes;
        tm.tm_sec = value.time.seconds;
        ISC_TIMESTAMP ts;
        isc_encode_timestamp(&tm, &ts);
        // std::tm has no fraction of a second, so it is added afterwards. The engine counts time
        // in units of 1/10000 second: 00:00:12.5 is encoded as 120000, and the 5000 added here
        // make 125000.
        ts.timestamp_time += static_cast<ISC_TIME>(value.time.tenThousandths);
        setRaw(pos, SQL_TIMESTAMP, 0, &ts, sizeof ts);
    }

    // Binds the blob's id, not its content, so the blob needs an id from create() or from a
    // column.
    void set(int pos, const Blob& value) override
    {
        auto b = std::dynamic_pointer_cast<BlobImpl>(value);
        if (!b)
            fail("Statement::set", "no blob");
        param(pos); // range check first
        ISC_QUAD id = b->id();
        const Desc& d = inDesc_[pos - 1];
        setRaw(pos, SQL_BLOB, (d.type & ~1) == SQL_BLOB ? d.subtype : 0, &id, sizeof id);
    }

    bool isNull(int pos) override
    {
        XSQLVAR& v = column(pos);
        // The indicator counts just when the type's low bit allows NULL; a negative value then
        // means NULL.
        return (v.sqltype & 1) && *v.sqlind < 0;
    }

    // As in the other get methods, true means the column is NULL and value is left unchanged;
    // false means value was set. Fractions are cut towards zero: 12.75 becomes 12.
    bool get(int pos, int32_t& value) override
    {
        double d;
        int64_t i;
        int kind = numeric(pos, i, d);
        if (kind < 0)
            return true;
        value = kind == 0 ? static_cast<int32_t>(i) : static_cast<int32_t>(d);
        return false;
    }

    bool get(int pos, float& value) override
    {
        double d;
        int64_t i;
        int kind = numeric(pos, i, d);
        if (kind < 0)
            return true;
        value = kind == 0 ? static_cast<float>(i) : static_cast<float>(d);
        return false;
    }

    bool get(int pos, double& value) override
    {
        double d;
        int64_t i;
        int kind = numeric(pos, i, d);
        if (kind < 0)
            return true;
        value = kind == 0 ? static_cast<double>(i) : d;
        return false;
    }

    bool get(int pos, std::string& value) override
    {
        XSQLVAR& v = column(pos);
        if (isNull(pos))
            return true;
        switch (v.sqltype & ~1) {
        case SQL_TEXT:
            // A CHAR column is padded with blanks to its full length, and these are kept in value.
            value.assign(v.sqldata, v.sqllen);
            return false;
        case SQL_VARYING: {
            uint16_t len;
            std::memcpy(&len, v.sqldata, 2);
            value.assign(v.sqldata + 2, len);
            return false;
        }
        default: {
            double d;
            int64_t i;
            int kind = numeric(pos, i, d);
            // NULL was ruled out above, so just the two number kinds are left. Whole numbers come
            // out plain, others with six decimals: 12.5 gives "12.500000". Columns that are no
            // numbers throw in numeric().
            value = kind == 0 ? std::to_string(i) : std::to_string(d);
            return false;
        }
        }
    }

    bool get(int pos, Timestamp& value) override
    {
        XSQLVAR& v = column(pos);
        if (isNull(pos))
            return true;
        std::tm tm {};
        int frac = 0;
        switch (v.sqltype & ~1) {
        case SQL_TIMESTAMP: {
            ISC_TIMESTAMP ts;
            std::memcpy(&ts, v.sqldata, sizeof ts);
            isc_decode_timestamp(&ts, &tm);
            // The decoded std::tm ends at whole seconds; the remainder of the 1/10000 second units
            // is the fraction.
            frac = static_cast<int>(ts.timestamp_time % 10000);
            break;
        }
        case SQL_TYPE_DATE: {
            ISC_DATE dt;
            std::memcpy(&dt, v.sqldata, sizeof dt);
            isc_decode_sql_date(&dt, &tm);
            break;
        }
        case SQL_TYPE_TIME: {
            ISC_TIME t;
            std::memcpy(&t, v.sqldata, sizeof t);
            isc_decode_sql_time(&t, &tm);
            frac = static_cast<int>(t % 10000);
            // A time column has no date, so the date part becomes 1 January 1900.
            tm.tm_year = 0;
            tm.tm_mon = 0;
            tm.tm_mday = 1;
            break;
        }
        default:
            fail("Statement::get", "column " + std::to_string(pos) + " is not a date or time");
        }
        value.setDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        value.setTime(tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
        return false;
    }

    // Reads just the id. The blob returned is not open yet: the caller opens it and reads it
    // within the statement's current transaction, which the blob keeps alive.
    bool get(int pos, Blob& value) override
    {
        XSQLVAR& v = column(pos);
        if (isNull(pos))
            return true;
        if ((v.sqltype & ~1) != SQL_BLOB)
            fail("Statement::get", "column " + std::to_string(pos) + " is not a blob");
        ISC_QUAD id;
        std::memcpy(&id, v.sqldata, sizeof id);
        auto b = std::make_shared<BlobImpl>(db_, tr_);
        b->setId(id);
        value = b;
        return false;
    }

private:
    struct Desc {
        ISC_SHORT type = 0, subtype = 0, len = 0, scale = 0;
    };

    void requirePrepared(const char* where)
    {
        if (!prepared_)
            fail(where, "the statement is not prepared");
    }

    // Positions count from 1, as in the SQL interface; the arrays behind them count from 0. The
    // same holds for column().
    XSQLVAR& param(int pos)
    {
        requirePrepared("Statement::set");
        if (pos < 1 || pos > in_->sqld)
            fail("Statement::set", "parameter " + std::to_string(pos) + " out of range");
        return in_->sqlvar[pos - 1];
    }

    XSQLVAR& column(int pos)
    {
        requirePrepared("Statement::get");
        if (pos < 1 || pos > out_->sqld)
            fail("Statement::get", "column " + std::to_string(pos) + " out of range");
        return out_->sqlvar[pos - 1];
    }

    // Copies the value into the statement's own buffer, so the caller's variable may be gone by
    // the time of execute(). sqldata is set after the assign, which can move the buffer.
    void setRaw(int pos, short type, short subtype, const void* data, size_t len)
    {
        XSQLVAR& v = param(pos);
        auto& b = inBuf_[pos - 1];
        b.assign(len, 0);
        std::memcpy(b.data(), data, len);
        v.sqltype = static_cast<ISC_SHORT>(type | 1);
        v.sqlsubtype = subtype;
        v.sqlscale = 0;
        v.sqllen = static_cast<ISC_SHORT>(len);
        v.sqldata = b.data();
        inInd_[pos - 1] = 0;
        inSet_[pos - 1] = true;
    }

    // -1 NULL, 0 integer in i, 1 floating in d.
    int numeric(int pos, int64_t& i, double& d)
    {
        XSQLVAR& v = column(pos);
        if (isNull(pos))
            return -1;
        auto scaled = [&](int64_t raw) {
            if (v.sqlscale == 0) {
                // An unscaled integer stays an integer, so large 64-bit values lose no digits
                // through a double.
                i = raw;
                return 0;
            }
            d = static_cast<double>(raw);
            // NUMERIC and DECIMAL values can arrive as integers with a negative scale: raw 1234
            // with scale -2 is divided by 10 twice and gives 12.34.
            for (int s = v.sqlscale; s < 0; ++s)
                d /= 10.0;
            for (int s = v.sqlscale; s > 0; --s)
                d *= 10.0;
            return 1;
        };
        switch (v.sqltype & ~1) {
        case SQL_SHORT: {
            int16_t x;
            std::memcpy(&x, v.sqldata, 2);
            return scaled(x);
        }
        case SQL_LONG: {
            int32_t x;
            std::memcpy(&x, v.sqldata, 4);
            return scaled(x);
        }
        case SQL_INT64: {
            int64_t x;
            std::memcpy(&x, v.sqldata, 8);
            return scaled(x);
        }
        case SQL_FLOAT: {
            float x;
            std::memcpy(&x, v.sqldata, 4);
            d = x;
            return 1;
        }
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            double x;
            std::memcpy(&x, v.sqldata, 8);
            d = x;
            return 1;
        }
        case SQL_BOOLEAN:
            i = v.sqldata[0] ? 1 : 0;
            return 0;
        default:
            fail("Statement::get", "column " + std::to_string(pos) + " is not a number");
        }
    }

    // DSQL_close ends the cursor and keeps the prepared statement; DSQL_drop in the destructor
    // frees it as a whole. An error is ignored, as the result set is given up anyway.
    void closeCursor()
    {
        if (cursorOpen_ && handle_) {
            ISC_STATUS_ARRAY st;
            isc_dsql_free_statement(st, &handle_, DSQL_close);
        }
        cursorOpen_ = false;
    }

    std::shared_ptr<DatabaseImpl> db_;
    // The transaction for the next execution, replaced by execute(tr). Blobs read from columns get
    // this one.
    std::shared_ptr<TransactionImpl> tr_;
    isc_stmt_handle handle_ = 0;
    XSQLDA* in_ = nullptr;
    XSQLDA* out_ = nullptr;
    std::vector<std::vector<char>> outBuf_, inBuf_;
    std::vector<short> outInd_, inInd_;
    std::vector<Desc> inDesc_;
    // One flag per parameter, cleared by prepare() but not by execute().
    std::vector<bool> inSet_;
    int type_ = 0;
    bool prepared_ = false;
    bool cursorOpen_ = false;
    bool singleton_ = false;
    bool singletonRead_ = false;
};

// ----------------------------------------------------------------- service

class ServiceImpl : public IService {
public:
    ServiceImpl(std::string server, std::string user, std::string password, std::string config)
        : server_(std::move(server)), user_(std::move(user)), password_(std::move(password)),
          config_(std::move(config)) {}
    // Detaches from the service manager if still attached, without reporting an error.
    ~ServiceImpl() override
    {
        if (handle_) {
            ISC_STATUS_ARRAY st;
            isc_service_detach(st, &handle_);
        }
    }

    void connect() override
    {
        if (handle_)
            return;
        ParamBlock spb;
        // The block starts with two version bytes, and the tags that follow are read according to
        // them. Empty settings are left out.
        spb.tag(isc_spb_version);
        spb.tag(isc_spb_current_version);
        if (!user_.empty())
            spb.str(isc_spb_user_name, user_);
        if (!password_.empty())
            spb.str(isc_spb_password, password_);
        if (!config_.empty())
            spb.str(isc_spb_config, config_);
        // The service manager has a fixed name: "service_mgr" locally, "host:service_mgr" on the
        // server "host".
        std::string name = server_.empty() ? std::string("service_mgr") : server_ + ":service_mgr";
        ISC_STATUS_ARRAY st;
        if (isc_service_attach(st, 0, name.c_str(), &handle_, spb.usize(), spb.data())) {
            handle_ = 0;
            raise("Service::connect", st);
        }
    }

    void disconnect() override
    {
        if (!handle_)
            return;
        ISC_STATUS_ARRAY st;
        if (isc_service_detach(st, &handle_))
            raise("Service::disconnect", st);
        handle_ = 0;
    }

    bool connected() const override { return handle_ != 0; }

    std::string getVersion() override
    {
        requireConnected("Service::getVersion");
        char item = isc_info_svc_server_version;
        std::vector<char> buf(1024, 0);
        ISC_STATUS_ARRAY st;
        if (isc_service_query(st, &handle_, nullptr, 0, nullptr, 1, &item, (unsigned short)buf.size(), buf.data()))
            raise("Service::getVersion", st);
        if (buf[0] != isc_info_svc_server_version)
            fail("Service::getVersion", "unexpected answer");
        int len = static_cast<int>(isc_vax_integer(buf.data() + 1, 2));
        // Tag and length take 3 bytes of the buffer, so the text may fill at most the rest;
        // another length would read beyond it.
        if (len < 0 || len > static_cast<int>(buf.size()) - 3)
            fail("Service::getVersion", "malformed answer");
        return std::string(buf.data() + 3, len);
    }

    // Asks for the one user and searches the answer without regard to case, as the server may
    // return the name in capitals. The caller's spelling of the name is kept. If nobody matches,
    // it throws and user is unchanged.
    void getUser(User& user) override
    {
        std::vector<User> users;
        ParamBlock act;
        act.tag(isc_action_svc_display_user);
        act.actionStr(isc_spb_sec_username, user.userName);
        readUsers(act, users, "Service::getUser");
        for (const User& u : users) {
            if (equalNoCase(u.userName, user.userName)) {
                std::string keep = user.userName;
                user = u;
                user.userName = keep;
                return;
            }
        }
        fail("Service::getUser", "user not found");
    }

    void getUsers(std::vector<User>& users) override
    {
        ParamBlock act;
        act.tag(isc_action_svc_display_user);
        // Read into a list of its own, so the caller's list stays as it was when the request
        // fails.
        std::vector<User> read;
        readUsers(act, read, "Service::getUsers");
        users = std::move(read);
    }

    void addUser(const User& user) override
    {
        ParamBlock act;
        act.tag(isc_action_svc_add_user);
        // The password is sent in any case here, even when empty.
        userItems(act, user, true);
        runAction(act, "Service::addUser");
    }

    void modifyUser(const User& user) override
    {
        ParamBlock act;
        act.tag(isc_action_svc_modify_user);
        // An empty password is not sent, so the user's present one stays. The names are sent even
        // when empty.
        userItems(act, user, !user.password.empty());
        runAction(act, "Service::modifyUser");
    }

    void removeUser(const std::string& userName) override
    {
        ParamBlock act;
        act.tag(isc_action_svc_delete_user);
        act.actionStr(isc_spb_sec_username, userName);
        runAction(act, "Service::removeUser");
    }

private:
    static bool equalNoCase(const std::string& a, const std::string& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   // toupper is undefined for negative values, which a plain char above 127 can
                   // have; hence the casts.
                   return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
               });
    }

    void requireConnected(const char* where)
    {
        if (!handle_)
            fail(where, "the service manager is not connected");
    }

    static void userItems(ParamBlock& act, const User& u, bool withPassword)
    {
        act.actionStr(isc_spb_sec_username, u.userName);
        if (withPassword)
            act.actionStr(isc_spb_sec_password, u.password);
        act.actionStr(isc_spb_sec_firstname, u.firstName);
        act.actionStr(isc_spb_sec_middlename, u.middleName);
        act.actionStr(isc_spb_sec_lastname, u.lastName);
        // 0 stands for "not given", and the item is then left out.
        if (u.userId)
            act.actionInt(isc_spb_sec_userid, u.userId);
        if (u.groupId)
            act.actionInt(isc_spb_sec_groupid, u.groupId);
    }

    // Just starts the action. Its output, and the moment it ends, are learned from the queries
    // that follow.
    void start(const ParamBlock& act, const char* where)
    {
        requireConnected(where);
        ISC_STATUS_ARRAY st;
        if (isc_service_start(st, &handle_, nullptr, act.usize(), act.data()))
            raise(where, st);
    }

    // Waits until the service has finished the action, collecting its errors.
    void runAction(const ParamBlock& act, const char* where)
    {
        start(act, where);
        char item = isc_info_svc_line;
        std::vector<char> buf(4096);
        ISC_STATUS_ARRAY st;
        for (int guard = 0; guard < 100000; ++guard) {
            if (isc_service_query(st, &handle_, nullptr, 0, nullptr, 1, &item, (unsigned short)buf.size(), buf.data()))
                raise(where, st);
            // Each query asks for one line of the action's output. Another item or, below, an
            // empty line means that there is no more.
            if (buf[0] != isc_info_svc_line)
                return;
            int len = static_cast<int>(isc_vax_integer(buf.data() + 1, 2));
            if (len == 0)
                return;
        }
    }

    void readUsers(const ParamBlock& act, std::vector<User>& users, const char* where)
    {
        start(act, where);
        char item = isc_info_svc_get_users;
        std::vector<char> buf(65000);
        std::string data;
        ISC_STATUS_ARRAY st;
        for (int guard = 0; guard < 10000; ++guard) {
            // Clears the previous answer, so that its bytes cannot be taken for part of the new
            // one.
            std::fill(buf.begin(), buf.end(), 0);
            if (isc_service_query(st, &handle_, nullptr, 0, nullptr, 1, &item, (unsigned short)buf.size(), buf.data()))
                raise(where, st);
            if (buf[0] != isc_info_svc_get_users)
                break;
            int len = static_cast<int>(isc_vax_integer(buf.data() + 1, 2));
            if (len <= 0 || len > static_cast<int>(buf.size()) - 3)
                break;
            // The pieces are joined first and parsed afterwards, so an item may be split between
            // two answers.
            data.append(buf.data() + 3, len);
        }
        parseUsers(data, users, where);
    }

    static void parseUsers(const std::string& data, std::vector<User>& users, const char* where)
    {
        size_t p = 0;
        // Called before each read of a length, text or number, so a list cut short ends in an
        // exception instead of a read past its end.
        auto need = [&](size_t n) {
            if (p + n > data.size())
                fail(where, "malformed user list");
        };
        auto str = [&]() {
            need(2);
            // isc_vax_integer gives a signed result, so a two-byte length above 32767 comes out
            // negative: 40000 arrives as -25536. The mask restores it.
            size_t len = static_cast<size_t>(isc_vax_integer(data.data() + p, 2)) & 0xffff;
            p += 2;
            need(len);
            std::string s = data.substr(p, len);
            p += len;
            return s;
        };
        auto int32 = [&]() {
            need(4);
            uint32_t v = static_cast<uint32_t>(isc_vax_integer(data.data() + p, 4));
            p += 4;
            return v;
        };
        while (p < data.size()) {
            unsigned char tag = static_cast<unsigned char>(data[p++]);
            switch (tag) {
            case isc_spb_sec_username:
                // A user name starts a new entry, and the items after it belong to that entry.
                // Items before the first name are read, to get past them, and dropped.
                users.emplace_back();
                users.back().userName = str();
                break;
            case isc_spb_sec_firstname: {
                std::string s = str();
                if (!users.empty())
                    users.back().firstName = s;
                break;
            }
            case isc_spb_sec_middlename: {
                std::string s = str();
                if (!users.empty())
                    users.back().middleName = s;
                break;
            }
            case isc_spb_sec_lastname: {
                std::string s = str();
                if (!users.empty())
                    users.back().lastName = s;
                break;
            }
            case isc_spb_sec_userid: {
                uint32_t v = int32();
                if (!users.empty())
                    users.back().userId = v;
                break;
            }
            case isc_spb_sec_groupid: {
                uint32_t v = int32();
                if (!users.empty())
                    users.back().groupId = v;
                break;
            }
            case isc_spb_sec_admin:
                // The value is not kept, but its four bytes have to be passed over to reach the
                // next tag.
                int32();
                break;
            case isc_info_end:
            case isc_info_truncated:
                return;
            default:
                // The length of an unknown item cannot be told, so the rest of the list could not
                // be read correctly.
                fail(where, "unexpected item in the user list");
            }
        }
    }

    std::string server_, user_, password_, config_;
    isc_svc_handle handle_ = 0;
};

// ---------------------------------------------------------------- factories

Database databaseFactory(const std::string& server, const std::string& path, const std::string& user,
                         const std::string& password, const std::string& role, const std::string& charset,
                         const std::string& createParams)
{
    (void)createParams; // no extra create parameters are used
    // Nothing is opened yet; the caller goes on with connect() or create().
    return std::make_shared<DatabaseImpl>(server, path, user, password, role, charset);
}

Transaction transactionFactory(const Database& db)
{
    auto d = impl(db);
    auto tr = std::make_shared<TransactionImpl>(d);
    // Makes the transaction known to its database, so that a disconnect or drop can roll it back.
    // It still has to be started.
    d->addTransaction(tr);
    return tr;
}

Statement statementFactory(const Database& db, const Transaction& tr)
{
    auto t = impl(tr);
    auto d = impl(db);
    // The handles of a transaction are valid just within its own connection, so a mixed pair is
    // refused here rather than at the first engine call.
    if (t->db() != d)
        fail("fb", "the transaction belongs to another database");
    return std::make_shared<StatementImpl>(d, t);
}

Blob blobFactory(const Database& db, const Transaction& tr)
{
    auto t = impl(tr);
    auto d = impl(db);
    if (t->db() != d)
        fail("fb", "the transaction belongs to another database");
    return std::make_shared<BlobImpl>(d, t);
}

Service serviceFactory(const std::string& server, const std::string& user, const std::string& password,
                       const std::string& config)
{
    // Returns an unconnected service; connect() has to be called before a request.
    return std::make_shared<ServiceImpl>(server, user, password, config);
}

} // namespace fb
