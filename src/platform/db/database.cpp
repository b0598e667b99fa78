/*
 * Wraps a database engine in Database and Recordset, which share one Connection holding the
 * engine, the transaction flag and a cache of plans keyed by source text. openRecordset turns a
 * table name or SQL text into a Plan: the text to run, the base table if the rows can be edited,
 * and the field list. It then fetches every row into memory and gives the Recordset its own copy
 * of the plan's fields and name maps. The Recordset moves over those rows; addNew or edit starts a
 * pending row, setField stores converted values, and update writes them through the engine and
 * copies them into the cached row. Schema changes, close and a full cache drop the plans so they
 * are worked out again.
 */
#include "platform/db/database.h"

#include "platform/db/databaseurl.h"
#include "platform/db/dbvalues.h"
#include "platform/db/engine.h"
#include "platform/db/sqlshape.h"

#include <QHash>

#include <vector>

namespace qvn {

// The QString message is kept beside the std::string that runtime_error holds, so message()
// returns it without converting it back.
DbError::DbError(const QString &message, Cause cause)
    : std::runtime_error(message.toStdString()), m_message(message), m_cause(cause)
{
}

namespace detail {

// One result column: its name as the query returns it, the kind db::kindOf picks from that name
// and the declared type, and its index among the base table's columns.
struct FieldInfo
{
    QString name;
    db::Kind kind;
    int tableColumn;  // -1: not a column of the base table, cannot be written
};

// How a source text (table name or SQL) is run, worked out on its first use.
struct Plan
{
    // The text actually run: a bare table name expanded to a SELECT, and for an editable
    // single-table query the row id expression put in front of the select list.
    QString runSql;
    QString table;  // base table when the rows can be edited
    // Stays false until a fetch succeeds; the first successful fetch fills fields and both maps,
    // and later opens of the same text reuse them.
    bool fieldsKnown = false;
    QList<FieldInfo> fields;
    // Only the first field of each lower-cased name is entered, so of two columns that differ only
    // by case the earlier one wins.
    QHash<QString, int> byName;   // lower-case name -> field index
    QHash<QString, int> byExact;  // name as the query gives it -> field index
};

// An open database: its engine, and what the recordsets on it share.
struct Connection
{
    // Owned here; the Connection is shared by the Database and every Recordset opened on it, so a
    // Recordset held after its Database is gone still points at a closed engine, not a freed one.
    std::unique_ptr<db::Engine> engine;
    QString target;
    QString connect;
    bool inTransaction = false;
    // Keyed by the exact source text, so texts that differ only in spacing or case get separate
    // plans.
    QHash<QString, Plan> plans;  // by source text

    bool open() const { return engine && engine->isOpen(); }
    void requireOpen() const { engine->requireOpen(); }
    [[noreturn]] void fail(const QString &what) const { engine->fail(what); }

    // Clears the transaction flag without calling rollback on the engine; what happens to an open
    // transaction is left to engine->close().
    void close()
    {
        engine->close();
        plans.clear();
        inTransaction = false;
    }
};

}  // namespace detail

// ---------------------------------------------------------------- Database

namespace {

// Builds the shared Connection that open, openReceived and create each hand to the private
// constructor.
std::shared_ptr<detail::Connection> connection(std::unique_ptr<db::Engine> engine, const QString &target,
                                               const QString &connect)
{
    auto c = std::make_shared<detail::Connection>();
    c->engine = std::move(engine);
    c->target = target;
    c->connect = connect;
    return c;
}

}  // namespace

Database::Database(std::shared_ptr<detail::Connection> c) : m_conn(std::move(c)) {}

// Closes the connection even when Recordsets still share it.
Database::~Database()
{
    if (m_conn)
        m_conn->close();
}

// A target with a URL scheme goes to PostgreSQL, anything else to SQLite; exclusive and connect
// are passed only to the SQLite engine.
std::unique_ptr<Database> Database::open(const Workspace &workspace, const QString &path,
                                         bool exclusive, bool readOnly, const QString &connect)
{
    auto engine = isDatabaseUrl(path) ? db::openPostgres(workspace, path, readOnly, false)
                                             : db::openSqlite(workspace, path, exclusive, readOnly, false, connect, nullptr);
    return std::unique_ptr<Database>(new Database(connection(std::move(engine), path, connect)));
}

// Received lists are always SQLite files: a URL is refused before any engine is opened, and the
// rules go to the engine, which is opened shared and writable.
std::unique_ptr<Database> Database::openReceived(const Workspace &workspace, const QString &path,
                                                 const QString &connect, const ReceivedFileRules &rules)
{
    if (isDatabaseUrl(path))
        throw DbError(QStringLiteral("%1: a received list is a file; a server database cannot be one").arg(path));
    auto engine = db::openSqlite(workspace, path, false, false, false, connect, &rules);
    return std::unique_ptr<Database>(new Database(connection(std::move(engine), path, connect)));
}

std::unique_ptr<Database> Database::create(const Workspace &workspace, const QString &path,
                                           const QString &connect)
{
    // Picks the engine by the same URL test as open.
    auto engine = isDatabaseUrl(path) ? db::openPostgres(workspace, path, false, true)
                                             : db::openSqlite(workspace, path, false, false, true, connect, nullptr);
    return std::unique_ptr<Database>(new Database(connection(std::move(engine), path, connect)));
}

// The pointer is passed to the engine unchanged.
void Database::setCancelFlag(const qint16 *flag)
{
    m_conn->engine->setCancelFlag(flag);
}

bool Database::statementRunning() const
{
    // The open test comes first, so a closed or missing engine is never asked.
    return m_conn->open() && m_conn->engine->statementRunning();
}

QString Database::path() const { return m_conn->target; }
QString Database::connect() const { return m_conn->connect; }
bool Database::isOpen() const { return m_conn && m_conn->open(); }
DbEngine Database::engine() const { return m_conn->engine->kind(); }

bool Database::hasTable(const QString &table)
{
    m_conn->requireOpen();
    return m_conn->engine->hasTable(table);
}

// When the statement changes schema, the engine is told and every plan is dropped, since cached
// field lists and editable tables may no longer match. If execute raises, the plans are kept.
void Database::execute(const QString &sql, const QVariantList &binds)
{
    m_conn->requireOpen();
    m_conn->engine->execute(sql, binds);
    if (db::changesSchema(sql)) {
        m_conn->engine->schemaChanged();
        m_conn->plans.clear();
    }
}

void Database::executeQueued(const QString &sql, const QVariantList &binds)
{
    m_conn->requireOpen();
    // Only statements inside a transaction that change no schema are queued; the rest go through
    // execute, so schema changes still clear the plans.
    if (!m_conn->inTransaction || db::changesSchema(sql)) {
        execute(sql, binds);
        return;
    }
    m_conn->engine->executeQueued(sql, binds);
}

void Database::beginTrans()
{
    m_conn->requireOpen();
    if (m_conn->inTransaction)
        m_conn->fail(QStringLiteral("a transaction is already open"));
    // The flag is set only after the engine's begin returns, so a failed begin records no
    // transaction.
    m_conn->engine->begin();
    m_conn->inTransaction = true;
}

void Database::commitTrans()
{
    m_conn->requireOpen();
    if (!m_conn->inTransaction)
        m_conn->fail(QStringLiteral("commit without a transaction"));
    // A commit refused from inside a statement leaves the transaction to its owner.
    m_conn->engine->requireOutsideStatement();
    // A failed commit is rolled back here and the engine's error is raised again; rollback also
    // clears the flag. If requireOutsideStatement raised above, the flag stays set.
    try {
        m_conn->engine->commit();
    } catch (...) {
        rollback();
        throw;
    }
    m_conn->inTransaction = false;
}

void Database::rollback()
{
    m_conn->requireOpen();
    // From inside a statement the transaction is left to the code that owns it.
    if (!m_conn->inTransaction || m_conn->engine->statementRunning())
        return;
    // The flag is cleared before the engine's rollback, so a rollback that raises still leaves no
    // transaction recorded.
    m_conn->inTransaction = false;
    m_conn->engine->rollback();
}

bool Database::inTransaction() const { return m_conn && m_conn->inTransaction; }

void Database::close()
{
    if (m_conn)
        m_conn->close();
}

Transaction::~Transaction()
{
    // A closed database is skipped, since close has already cleared the transaction flag.
    if (!m_done && m_db.isOpen())
        m_db.rollback();
}

void Transaction::commit()
{
    // Set before commitTrans: if it raises, it has either rolled back itself or left the
    // transaction to a running statement, so the destructor must not roll back again.
    m_done = true;
    m_db.commitTrans();
}

// ---------------------------------------------------------------- Recordset

struct Recordset::Impl
{
    std::shared_ptr<detail::Connection> conn;
    // Set false only by close; requireOpen checks it before asking the connection.
    bool open = true;
    QString source;
    QString table;                 // base table when the rows can be edited
    using Field = detail::FieldInfo;
    QList<Field> fields;
    QHash<QString, int> byName;    // lower-case name -> field index
    QHash<QString, int> byExact;   // the usual spelling first, without lower-casing
    std::vector<db::Row> rows;
    // Ranges from 0 to rows.size(). Deleted rows stay in rows with their deleted mark, so
    // positions never shift.
    qsizetype pos = 0;             // rows.size() is EOF
    enum class Mode { None, Add, Edit } mode = Mode::None;
    // pending and changed are sized to the field count by addNew and edit; only entries whose
    // changed flag is set are written or read back.
    QVariantList pending;          // values being written, in stored form
    std::vector<bool> changed;
    // The last UPDATE written and the columns it sets: a pass repeats the same one.
    std::vector<bool> lastUpdateMask;
    QString lastUpdateSql;
    // The same for INSERT, kept apart so that alternating adds and edits do not rebuild each
    // other's statement.
    std::vector<bool> lastInsertMask;
    QString lastInsertSql;

    void requireOpen() const
    {
        if (!open)
            throw DbError(QStringLiteral("the recordset is closed"));
        conn->requireOpen();
    }
    [[noreturn]] void fail(const QString &what) const { conn->fail(what); }

    // The exact spelling is tried first, and the lower-cased name only on a miss: with a field
    // "Name", "Name" hits byExact and "NAME" finds "name" in byName. An unknown name goes to fail,
    // which does not return.
    int fieldIndex(const QString &name) const
    {
        const auto exact = byExact.constFind(name);
        if (exact != byExact.constEnd())
            return *exact;
        const auto it = byName.constFind(name.toLower());
        if (it == byName.constEnd())
            fail(QStringLiteral("no column %1 in \"%2\"").arg(name, source));
        return *it;
    }

    bool onRow() const
    {
        return pos >= 0 && pos < static_cast<qsizetype>(rows.size());
    }

    // Both a position at EOF and a row marked deleted count as having no current row.
    void requireCurrent() const
    {
        if (!onRow())
            fail(QStringLiteral("no current row in \"%1\"").arg(source));
        if (rows[pos].deleted)
            fail(QStringLiteral("the current row of \"%1\" was deleted").arg(source));
    }

    // db::ValueError is turned into the connection's fail, which does not return, so no value
    // follows the catch.
    QVariant toField(const Field &f, const QVariant &stored) const
    {
        try {
            return db::toField(f.kind, f.name, stored);
        } catch (const db::ValueError &e) {
            fail(e.message);
        }
    }

    QVariant toStored(const Field &f, const QVariant &value) const
    {
        try {
            return db::toStored(f.kind, f.name, value);
        } catch (const db::ValueError &e) {
            fail(e.message);
        }
    }
};

std::unique_ptr<Recordset> Database::openTable(const QString &table)
{
    // The name is quoted by SqlIdentifier, so the source is SQL text rather than a table name, and
    // its plan is cached under that text.
    return openRecordset(QStringLiteral("SELECT * FROM ") + SqlIdentifier(table));
}

std::unique_ptr<Recordset> Database::openRecordset(const QString &source, const QVariantList &binds)
{
    m_conn->requireOpen();
    auto &engine = *m_conn->engine;
    std::unique_ptr<Recordset> rs(new Recordset());
    auto &d = *rs->d;
    d.conn = m_conn;
    d.source = source;

    auto planIt = m_conn->plans.find(source);
    if (planIt == m_conn->plans.end()) {
        detail::Plan plan;
        QString sql = source;
        // A bare table name is unquoted, trimmed and quoted again, then run as SELECT * FROM it.
        if (db::isTableName(source))
            sql = QStringLiteral("SELECT * FROM %1").arg(db::quoteIdent(db::unquoteIdent(source.trimmed())));
        plan.runSql = sql;
        // The plan gets a base table only when singleTable finds one table and the engine can name
        // its rows, so a non-empty plan.table means the recordset can be edited.
        const auto single = db::singleTable(sql);
        if (single && engine.rowsCanBeNamed(single->table)) {
            // The row's identity rides along as the first column so that an edit can name its row.
            plan.runSql = sql.left(single->selectListStart)
                + QStringLiteral("%1 AS %2, ").arg(engine.rowIdSelect(single->qualifier), db::kRowIdColumn)
                + sql.mid(single->selectListStart);
            plan.table = single->table;
        }
        // Plans are small but one per distinct text; the same bound as the statements.
        if (m_conn->plans.size() >= 64)
            m_conn->plans.clear();
        planIt = m_conn->plans.insert(source, plan);
    }
    detail::Plan &plan = *planIt;
    d.table = plan.table;
    // Tells fetch whether rows carry the row id column that runSql put first.
    const bool single = !plan.table.isEmpty();

    db::Fetched fetched;
    try {
        engine.fetch(plan.runSql, binds, single, fetched, QStringLiteral("cannot read \"%1\"").arg(source));
    } catch (const DbError &) {
        // Worked out again next time: the table may be there by then.
        if (!plan.fieldsKnown)
            m_conn->plans.remove(source);
        throw;
    }
    // On the first successful fetch each result column is matched to the base table's columns
    // without regard to case, first match winning. A column with no match keeps -1, its kind is
    // chosen with an empty declared type, and setField refuses it.
    if (!plan.fieldsKnown) {
        QList<db::Column> tableCols;
        if (single)
            tableCols = engine.columnsOf(plan.table);
        for (const QString &name : fetched.columns) {
            int tableColumn = -1;
            QString declared;
            for (int c = 0; c < tableCols.size(); ++c) {
                if (tableCols[c].name.compare(name, Qt::CaseInsensitive) == 0) {
                    tableColumn = c;
                    declared = tableCols[c].declared;
                    break;
                }
            }
            plan.fields.append({name, db::kindOf(name, declared), tableColumn});
            if (!plan.byName.contains(name.toLower()))
                plan.byName.insert(name.toLower(), plan.fields.size() - 1);
            if (!plan.byExact.contains(name))
                plan.byExact.insert(name, plan.fields.size() - 1);
        }
        plan.fieldsKnown = true;
    }
    // Copies, so clearing or rebuilding the plan cache later does not change a recordset that is
    // already open.
    d.fields = plan.fields;
    d.byName = plan.byName;
    d.byExact = plan.byExact;
    d.rows = std::move(fetched.rows);
    // Empty results leave pos at 0, which equals rows.size(), so eof() is true at once.
    d.pos = 0;
    return rs;
}

Recordset::Recordset() : d(std::make_unique<Impl>()) {}
Recordset::~Recordset() = default;

bool Recordset::eof() const
{
    d->requireOpen();
    return d->pos >= static_cast<qsizetype>(d->rows.size());
}

// Counts rows not marked deleted, including rows that update added.
int Recordset::recordCount() const
{
    d->requireOpen();
    int n = 0;
    for (const auto &r : d->rows)
        n += r.deleted ? 0 : 1;
    return n;
}

void Recordset::moveFirst()
{
    d->requireOpen();
    // The pending add or edit is discarded even when the move below raises.
    d->mode = Impl::Mode::None;
    for (qsizetype i = 0; i < static_cast<qsizetype>(d->rows.size()); ++i) {
        if (!d->rows[i].deleted) {
            d->pos = i;
            return;
        }
    }
    d->fail(QStringLiteral("no current row: \"%1\" has no rows").arg(d->source));
}

void Recordset::moveLast()
{
    d->requireOpen();
    d->mode = Impl::Mode::None;
    for (qsizetype i = static_cast<qsizetype>(d->rows.size()) - 1; i >= 0; --i) {
        if (!d->rows[i].deleted) {
            d->pos = i;
            return;
        }
    }
    d->fail(QStringLiteral("no current row: \"%1\" has no rows").arg(d->source));
}

// Skips deleted rows: with rows a, b (deleted), c, pos 0 goes to 2, and from 2 to 3, which is EOF.
// At EOF it raises before the mode is touched.
void Recordset::moveNext()
{
    d->requireOpen();
    const auto size = static_cast<qsizetype>(d->rows.size());
    if (d->pos >= size)
        d->fail(QStringLiteral("no current row: already past the last row of \"%1\"").arg(d->source));
    d->mode = Impl::Mode::None;
    qsizetype i = d->pos + 1;
    while (i < size && d->rows[i].deleted)
        ++i;
    d->pos = i;
}

QStringList Recordset::fieldNames() const
{
    // Unlike the other readers it has no requireOpen, so it still answers after close.
    QStringList names;
    for (const auto &f : d->fields)
        names << f.name;
    return names;
}

QVariant Recordset::field(const QString &name) const
{
    d->requireOpen();
    const int i = d->fieldIndex(name);
    // During Add or Edit a field that was set returns its pending value; an unset field reads as
    // null during Add and falls through to the current row during Edit.
    if (d->mode != Impl::Mode::None && d->changed[i])
        return d->toField(d->fields[i], d->pending[i]);
    if (d->mode == Impl::Mode::Add)
        return QVariant();
    d->requireCurrent();
    return d->toField(d->fields[i], d->rows[d->pos].values[i]);
}

void Recordset::setField(const QString &name, const QVariant &value)
{
    d->requireOpen();
    const int i = d->fieldIndex(name);
    if (d->mode == Impl::Mode::None)
        d->fail(QStringLiteral("column %1 set without AddNew or Edit").arg(name));
    const auto &f = d->fields[i];
    if (f.tableColumn < 0)
        d->fail(QStringLiteral("column %1 of \"%2\" cannot be written").arg(name, d->source));
    // The checks raise here, before anything is written.
    d->pending[i] = d->toStored(f, value);
    d->changed[i] = true;
}

bool Recordset::updatable() const { return !d->table.isEmpty(); }

void Recordset::addNew()
{
    d->requireOpen();
    if (!updatable())
        d->fail(QStringLiteral("\"%1\" cannot be updated").arg(d->source));
    d->mode = Impl::Mode::Add;
    // Needs no current row; pending starts with every entry null and nothing marked changed.
    d->pending = QVariantList(d->fields.size());
    d->changed.assign(d->fields.size(), false);
}

void Recordset::edit()
{
    d->requireOpen();
    if (!updatable())
        d->fail(QStringLiteral("\"%1\" cannot be updated").arg(d->source));
    d->requireCurrent();
    d->mode = Impl::Mode::Edit;
    d->pending = QVariantList(d->fields.size());
    d->changed.assign(d->fields.size(), false);
}

void Recordset::cancelUpdate()
{
    // Leaves pending and changed as they are; the next addNew or edit resets them.
    d->mode = Impl::Mode::None;
}

void Recordset::update()
{
    d->requireOpen();
    if (d->mode == Impl::Mode::None)
        d->fail(QStringLiteral("Update without AddNew or Edit on \"%1\"").arg(d->source));
    const bool adding = d->mode == Impl::Mode::Add;
    auto &engine = *d->conn->engine;
    bool any = false;
    for (bool c : d->changed)
        any = any || c;
    // An edit with nothing set writes nothing, but an add with nothing set still inserts, with an
    // empty column list.
    if (!adding && !any) {
        d->mode = Impl::Mode::None;
        return;
    }
    // The statement for this set of columns, built once: a pass repeats the same one.
    auto &mask = adding ? d->lastInsertMask : d->lastUpdateMask;
    auto &sql = adding ? d->lastInsertSql : d->lastUpdateSql;
    // Reused only when the same columns are set: two edits setting A and B share one UPDATE, and
    // an edit setting only A builds a new one. isEmpty covers the first call when a recordset has
    // no fields and both masks are empty.
    if (mask != d->changed || sql.isEmpty()) {
        QStringList cols;
        for (int i = 0; i < d->fields.size(); ++i) {
            if (d->changed[i])
                cols << d->fields[i].name;
        }
        sql = adding ? engine.insertSql(d->table, cols) : engine.updateSql(d->table, cols);
        mask = d->changed;
    }
    // Values follow field order, the same order as cols above, so each bound value lines up with
    // its column.
    QVariantList values;
    for (int i = 0; i < d->fields.size(); ++i) {
        if (d->changed[i])
            values.append(d->pending[i]);
    }
    if (!adding) {
        auto &row = d->rows[d->pos];
        QVariant id = row.id;
        if (!engine.updateRow(sql, values, id, QStringLiteral("cannot update a row of %1").arg(d->table)))
            d->fail(QStringLiteral("the row of %1 being edited no longer exists").arg(d->table));
        // Whatever id updateRow leaves in id is stored back for later edits and deletes of this
        // row.
        row.id = id;
        for (int i = 0; i < d->fields.size(); ++i) {
            if (d->changed[i])
                row.values[i] = d->pending[i];
        }
    } else {
        const QVariant id = engine.insertRow(sql, values, QStringLiteral("cannot add a row to %1").arg(d->table));
        // The cached row holds only the values that were set; any column the table filled in
        // itself reads as null here until the recordset is opened again.
        db::Row row{id, QVariantList(d->fields.size()), false};
        for (int i = 0; i < d->fields.size(); ++i) {
            if (d->changed[i])
                row.values[i] = d->pending[i];
        }
        // At EOF, pos moves to the new end so it stays at EOF instead of landing on the added row;
        // otherwise the current row is unchanged.
        const bool wasEof = d->pos >= static_cast<qsizetype>(d->rows.size());
        d->rows.push_back(std::move(row));
        if (wasEof)
            d->pos = static_cast<qsizetype>(d->rows.size());  // stays at EOF
    }
    d->mode = Impl::Mode::None;
}

void Recordset::deleteRow()
{
    d->requireOpen();
    if (!updatable())
        d->fail(QStringLiteral("\"%1\" cannot be updated").arg(d->source));
    d->requireCurrent();
    auto &engine = *d->conn->engine;
    // The row stays in rows, marked deleted, and pos does not move, so field raises through
    // requireCurrent until a move.
    if (!engine.deleteRow(engine.deleteSql(d->table), d->rows[d->pos].id))
        d->fail(QStringLiteral("the row of %1 being deleted no longer exists").arg(d->table));
    d->rows[d->pos].deleted = true;
    d->mode = Impl::Mode::None;
}

void Recordset::close()
{
    // Only this recordset stops; the shared connection is left open.
    d->open = false;
    d->rows.clear();
}

bool Recordset::isOpen() const { return d->open && d->conn && d->conn->open(); }

}  // namespace qvn
