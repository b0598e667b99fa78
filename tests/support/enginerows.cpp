/*
 * Gives tests one global row per engine, sqlite and postgresql. onPostgres reads the current row,
 * and start runs a PgServer only when one is available, otherwise keeping the reason in m_why.
 */
#include "support/enginerows.h"

#include <QTest>

namespace qvn::test {

void EngineRows::addRows()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

bool EngineRows::onPostgres()
{
    QFETCH_GLOBAL(QString, engine);
    return engine == u"postgresql";
}

void EngineRows::start()
{
    if (!PgServer::available(&m_why))
        return;
    m_server = std::make_unique<PgServer>();
    if (!m_server->start()) {
        m_why = m_server->error();
        m_server.reset();
    }
}

}  // namespace qvn::test
