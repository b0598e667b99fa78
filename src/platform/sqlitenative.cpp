/*
 * Bridges a Qt SQLite connection to the raw SQLite API. sqliteHandle takes the sqlite3 pointer out
 * of the Qt driver, and registerJetAggregates installs the First and Last aggregates on that
 * handle. SqliteStatement owns a prepared statement and finalizes it on destruction. Its bind maps
 * QVariant types onto SQLite storage classes and column maps them back, with text passed as UTF-16
 * both ways. First and Last keep one duplicated value per group in SQLite's aggregate context, and
 * their shared final step frees it.
 */
#include "platform/sqlitenative.h"

#include "platform/database.h"

#include <QSqlDatabase>
#include <QSqlDriver>

#include <sqlite3.h>

namespace qvn {

namespace {

// The state of First/Last in one group: the value kept so far.
struct Pick
{
    // A private copy made with sqlite3_value_dup, null until a row is seen or when the copy could
    // not be made.
    sqlite3_value *value;
    int seen;
};

void firstStep(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    auto *p = static_cast<Pick *>(sqlite3_aggregate_context(ctx, sizeof(Pick)));
    if (!p)
        return sqlite3_result_error_nomem(ctx);
    // sqlite3_aggregate_context zero-fills its block on first use, so seen is 0 only for the
    // group's first row; a NULL argument is kept too, as a NULL value.
    if (!p->seen) {
        p->value = sqlite3_value_dup(argv[0]);
        p->seen = 1;
    }
}

void lastStep(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    auto *p = static_cast<Pick *>(sqlite3_aggregate_context(ctx, sizeof(Pick)));
    if (!p)
        return sqlite3_result_error_nomem(ctx);
    // The previous row's copy is released before being replaced; on the group's first row the
    // pointer is still null, which sqlite3_value_free accepts.
    sqlite3_value_free(p->value);
    p->value = sqlite3_value_dup(argv[0]);
    p->seen = 1;
}

void pickFinal(sqlite3_context *ctx)
{
    // Size 0 returns the block without creating one, so a group that never stepped gives null here
    // and a NULL result.
    auto *p = static_cast<Pick *>(sqlite3_aggregate_context(ctx, 0));
    if (p && p->value) {
        // sqlite3_result_value copies the value, so the kept copy can be freed at once.
        sqlite3_result_value(ctx, p->value);
        sqlite3_value_free(p->value);
        p->value = nullptr;
    } else {
        sqlite3_result_null(ctx);
    }
}

}  // namespace

sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    const QVariant v = db.driver()->handle();
    // Qt's SQLite driver reports its handle under the type name sqlite3*, so other drivers fail
    // this check.
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3 *const *>(v.data());
    return nullptr;
}

void registerJetAggregates(sqlite3 *handle)
{
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function_v2(handle, "First", 1, flags, nullptr, nullptr, firstStep, pickFinal, nullptr);
    sqlite3_create_function_v2(handle, "Last", 1, flags, nullptr, nullptr, lastStep, pickFinal, nullptr);
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(m_st); }

void SqliteStatement::bind(int index, const QVariant &v)
{
    if (!v.isValid() || v.isNull()) {
        sqlite3_bind_null(m_st, index);
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        sqlite3_bind_int64(m_st, index, v.toLongLong());
        return;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        sqlite3_bind_int64(m_st, index, static_cast<sqlite3_int64>(v.toULongLong()));
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(m_st, index, v.toDouble());
        return;
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, since b is destroyed at
        // the end of this case.
        sqlite3_bind_blob64(m_st, index, b.constData(), static_cast<sqlite3_uint64>(b.size()), SQLITE_TRANSIENT);
        return;
    }
    case QMetaType::QDateTime:
        bindText(index, dbDateText(v.toDateTime()));
        return;
    default:
        bindText(index, v.toString());
        return;
    }
}

QVariant SqliteStatement::column(int i) const
{
    switch (sqlite3_column_type(m_st, i)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(sqlite3_column_int64(m_st, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_st, i));
    case SQLITE_TEXT: {
        const void *p = sqlite3_column_text16(m_st, i);
        const int bytes = sqlite3_column_bytes16(m_st, i);
        // The byte count is two per UTF-16 code unit, so 10 bytes give a 5-character string.
        return QVariant(QString(static_cast<const QChar *>(p), bytes / 2));
    }
    case SQLITE_BLOB: {
        const void *p = sqlite3_column_blob(m_st, i);
        const int bytes = sqlite3_column_bytes(m_st, i);
        return QVariant(QByteArray(static_cast<const char *>(p), bytes));
    }
    default:
        return QVariant();
    }
}

int SqliteStatement::columnCount() const { return sqlite3_column_count(m_st); }

QString SqliteStatement::columnName(int i) const
{
    return QString(static_cast<const QChar *>(sqlite3_column_name16(m_st, i)));
}

int SqliteStatement::parameterCount() const { return sqlite3_bind_parameter_count(m_st); }

void SqliteStatement::bindText(int index, const QString &t)
{
    // Passes the byte length, two per UTF-16 unit, rather than the character count.
    sqlite3_bind_text16(m_st, index, t.utf16(), static_cast<int>(t.size() * 2), SQLITE_TRANSIENT);
}

}  // namespace qvn
