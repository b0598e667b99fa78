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

}  // namespace qvn::db
