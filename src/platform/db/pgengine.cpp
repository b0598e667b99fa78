#include "platform/db/engine.h"

namespace qvn::db {

bool isPostgresTarget(const QString &target)
{
    return target.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || target.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

std::unique_ptr<Engine> openPostgres(const Workspace &, const QString &url, bool, bool)
{
    throw DbError(QStringLiteral("%1: PostgreSQL databases are not supported yet").arg(url));
}

}  // namespace qvn::db
