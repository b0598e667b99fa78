/*
 * Checks that CreateListTables and CreateCollectionTables write exactly the expected CREATE TABLE
 * text. For each data row a new database file is created, the creator runs, and the sql column of
 * sqlite_master for the named table is compared with the expected string. Quoting, column order
 * and declared types must all match. The _QV and _dload collection tables repeat the columns of
 * T000 and T001, with L010 in front and, in the file table, A013/A014 in place of M013/M014.
 */
#include "platform/db/database.h"
#include "lists/listdb.h"

#include <QTemporaryDir>
#include <QTest>

using namespace qvn;

// The tables the maker's tools create are files that customers and the in-house
// database keep for years: their columns, order and declared types are a file format.
class TstListSchema : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void tableDefinitions_data()
    {
        QTest::addColumn<bool>("collection");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("definition");
        // The columns shared by T000 and the two collection file tables, closing parenthesis
        // included. T000 is spelled out in full because its first column and its M013/M014 differ.
        const QString files = QStringLiteral(
            "\"M010\" TEXT, \"M011\" TEXT, \"M012\" TEXT, \"D000\" TEXT, \"D001\" TEXT, \"D002\" TEXT, "
            "\"L001\" INTEGER, \"L002\" INTEGER, \"I000\" INTEGER, \"I001\" INTEGER, \"M900\" TEXT)");
        QTest::addRow("T000") << false << "T000"
                              << "CREATE TABLE \"T000\" (\"L000\" INTEGER, \"M010\" TEXT, \"M011\" TEXT, "
                                 "\"M012\" TEXT, \"M013\" TEXT, \"M014\" TEXT, \"D000\" TEXT, \"D001\" TEXT, "
                                 "\"D002\" TEXT, \"L001\" INTEGER, \"L002\" INTEGER, \"I000\" INTEGER, "
                                 "\"I001\" INTEGER, \"M900\" TEXT)";
        QTest::addRow("T001") << false << "T001"
                              << "CREATE TABLE \"T001\" (\"A000\" TEXT, \"D000\" TEXT, \"L000\" INTEGER, \"M900\" TEXT)";
        for (const char *kind : {"QV", "dload"}) {
            const QString t000 = QStringLiteral("T000_") + QLatin1String(kind);
            const QString t001 = QStringLiteral("T001_") + QLatin1String(kind);
            QTest::addRow("%s", qPrintable(t000))
                << true << t000
                << "CREATE TABLE \"" + t000 + "\" (\"L010\" INTEGER, \"A013\" TEXT, \"A014\" TEXT, " + files;
            QTest::addRow("%s", qPrintable(t001))
                << true << t001
                << "CREATE TABLE \"" + t001
                       + "\" (\"L010\" INTEGER, \"A000\" TEXT, \"D000\" TEXT, \"L000\" INTEGER, \"M900\" TEXT)";
        }
    }
    void tableDefinitions()
    {
        QFETCH(bool, collection);
        QFETCH(QString, table);
        QFETCH(QString, definition);
        // The file is named after the data tag, so each row gets its own database in the shared
        // m_dir.
        const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".mdb"));
        auto db = Database::create(Workspace{}, path, ListConnectString());
        collection ? CreateCollectionTables(*db) : CreateListTables(*db);
        // The CREATE TABLE text SQLite keeps in the file.
        auto rs = db->openRecordset(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"),
                                    {table});
        // eof here means the creator made no table of that name.
        QVERIFY(!rs->eof());
        QCOMPARE(rs->field(QStringLiteral("sql")).toString(), definition);
    }
};

QTEST_GUILESS_MAIN(TstListSchema)
#include "tst_listschema.moc"
