/*
 * Shared Engine code: errors prefixed with the engine's name, checks for an open connection and
 * for reentry, and two per-table caches keyed by tableKey, cleared by forgetTables.
 */
#include "platform/db/engine.h"

namespace qvn::db {

void Engine::fail(const QString &what, const QString &detail, DbError::Cause cause) const
{
    QString text = QStringLiteral("%1: %2").arg(name(), what);
    if (!detail.isEmpty())
        text += QStringLiteral(": ") + detail;
    throw DbError(text, cause);
}

void Engine::requireOpen() const
{
    if (!isOpen())
        throw DbError(QStringLiteral("%1: the database is closed").arg(name()));
}

void Engine::requireOutsideStatement() const
{
    if (statementRunning())
        fail(QStringLiteral("the database cannot be used while one of its statements is running"));
}

QList<Column> Engine::columnsOf(const QString &table)
{
    // Keyed by tableKey, so names the engine treats as equal share one entry; a miss reads the
    // catalog once and keeps even an empty list.
    const QString key = tableKey(table);
    const auto it = m_tableColumns.constFind(key);
    if (it != m_tableColumns.constEnd())
        return *it;
    return *m_tableColumns.insert(key, readColumns(table));
}

void Engine::schemaChanged()
{
    forgetStatements();
    forgetTables();
}

bool Engine::rowsCanBeNamed(const QString &table)
{
    const QString key = tableKey(table);
    if (m_plainTables.contains(key))
        return true;
    // A no is not kept, so it is asked again on each call.
    if (!isPlainTable(table))
        return false;
    m_plainTables.insert(key);
    return true;
}

void Engine::forgetTables()
{
    m_tableColumns.clear();
    m_plainTables.clear();
}

}  // namespace qvn::db
