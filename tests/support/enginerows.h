#pragma once
#include "support/pgserver.h"

#include <QString>

#include <memory>

namespace qvn::test {

// The database engines a test class runs its cases on: the rows "sqlite" and
// "postgresql" of its global test table (column "engine"). The PostgreSQL row shares one
// server started for the class; when none can be started its cases are skipped, with
// the reason. A test class calls addRows() in initTestCase_data(), start() in
// initTestCase() and stop() in cleanupTestCase().
class EngineRows
{
public:
    static void addRows();
    // Whether the current row is the PostgreSQL row.
    static bool onPostgres();

    void start();
    void stop() { m_server.reset(); }
    // The class's server; null in the SQLite row's runs when it could not be started.
    PgServer *server() const { return m_server.get(); }
    // Why the PostgreSQL row has no server.
    QString why() const { return m_why; }

private:
    std::unique_ptr<PgServer> m_server;
    QString m_why;
};

}  // namespace qvn::test

// The start of a case that uses a database: skipped in the PostgreSQL row without a server.
#define SKIP_WITHOUT_ENGINE(rows)                                                                                      \
    do {                                                                                                               \
        if (::qvn::test::EngineRows::onPostgres() && !(rows).server())                                                 \
            QSKIP(qPrintable((rows).why()));                                                                           \
    } while (false)
// The start of a case that no engine changes: it runs once, in the SQLite row.
#define RUN_ONCE(reason)                                                                                               \
    do {                                                                                                               \
        if (::qvn::test::EngineRows::onPostgres())                                                                     \
            QSKIP(reason);                                                                                             \
    } while (false)
// Starts a PostgreSQL server of the case's own into `server` (a std::unique_ptr<PgServer>)
// and sets `url` to a new database `name` on it: the case is skipped when PostgreSQL is not
// installed, and fails when the server does not start or the database cannot be made.
#define START_OWN_POSTGRES(server, name, url)                                                                          \
    do {                                                                                                               \
        QString whyNot_;                                                                                               \
        if (!::qvn::test::PgServer::available(&whyNot_))                                                               \
            QSKIP(qPrintable(whyNot_));                                                                                \
        (server) = std::make_unique<::qvn::test::PgServer>();                                                          \
        QVERIFY2((server)->start(), qPrintable((server)->error()));                                                    \
        (url) = (server)->createDatabase(name);                                                                        \
        QVERIFY2(!(url).isEmpty(), qPrintable((server)->error()));                                                     \
    } while (false)
