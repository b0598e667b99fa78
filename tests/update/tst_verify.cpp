// The state codes the verification writes into a new list.
#include "authoring/listmanifest.h"
#include "common/installation.h"
#include "platform/config/config.h"
#include "platform/db/database.h"
#include "base/runerror.h"
#include "support/files.h"
#include "support/scripteddialogs.h"
#include "lists/listdb.h"
#include "lists/listschema.h"
#include "update/verify.h"
#include "window/d000f.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvn;
using namespace qvn::test;

namespace {

// Three consecutive days at the same hour, so date comparisons in the cases below differ by whole
// days; kDay3 also serves as the distinct D001 value.
const QDateTime kDay1(QDate(2026, 12, 1), QTime(9, 0));
const QDateTime kDay2(QDate(2026, 12, 2), QTime(9, 0));
const QDateTime kDay3(QDate(2026, 12, 3), QTime(9, 0));

// One row of a list: the columns verification reads and writes.
struct Row
{
    QString name;
    QDateTime d000;
    qint32 l001 = 0;
    // Kept as a QVariant so the states table can pass the previous state through unchanged; the
    // same holds for I001 and D001.
    QVariant i000 = 0;
    QVariant i001 = 0;
    // Left invalid by default, so makeList writes a null D001 unless a case sets one.
    QVariant d001 = {};
    // Subfolder in the list's backslash form; the default matches localFile(), which writes below
    // data/.
    QString m014 = QStringLiteral("data\\");
};

// Builds a list database at path in two passes: the manifest fixes names, dates, sizes and
// subfolders, then a recordset pass writes I000, I001 and D001.
void makeList(const QString &path, const QList<Row> &rows)
{
    QList<ManifestRow> manifest;
    for (const Row &r : rows)
        manifest.append({0, QStringLiteral("URL=h;UserName=u;Password=p;"), QStringLiteral("/www/"), QString(),
                         r.m014, r.name, r.d000, r.l001});
    // Removing the file first makes each call start from an empty list rather than from a file
    // left by an earlier case.
    QFile::remove(path);
    WriteListDatabase(manifest, QvnConfig{}.keyA, 0x3C, path, true);
    auto db = OpenListDatabase(Workspace{}, path);
    // The second pass walks the recordset in L000 order, one step per Row, without checking names,
    // so rows must come back in the order they were given.
    auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 Order by L000"));
    for (const Row &r : rows) {
        rs->edit();
        rs->setField(QStringLiteral("I000"), r.i000);
        rs->setField(QStringLiteral("I001"), r.i001);
        rs->setField(QStringLiteral("D001"), r.d001);
        rs->update();
        rs->moveNext();
    }
}

}  // namespace

// Runs VerifyListFiles on lists built in a temporary download folder and reads back the state
// (I000), local size (L002) and reference date (D001) written into the new list.
class TstVerify : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    Installation m_inst;
    // The download folder with a trailing slash, so list and file names can be appended directly.
    QString folder() const { return m_dir.path() + QStringLiteral("/Dload/"); }

    // Writes exactly size bytes below data/, where a row with the default m014 looks for its file.
    void localFile(const QString &name, int size)
    {
        writeFile(folder() + QStringLiteral("data/") + name, QByteArray(size, 'z'));
    }

    // A QVariant keeps "not written" (invalid) apart from a written zero.
    struct Result { QVariant state, localSize, reference; };
    // Opens the new list on each call and returns the first row whose M013 equals name; the bound
    // parameter lets names with an apostrophe pass unchanged.
    Result row(const QString &name)
    {
        auto db = OpenListDatabase(m_inst.DbWorkspace, folder() + QStringLiteral("000123new.mdb"));
        auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 WHERE M013=?"), {name});
        return {rs->field(QStringLiteral("I000")), rs->field(QStringLiteral("L002")), rs->field(QStringLiteral("D001"))};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QDir().mkpath(folder());
    }

    void init()
    {
        // A fresh Installation for each test, with program number 123 and a workspace built from
        // an empty string.
        m_inst = Installation{};
        m_inst.ProgramNo = 123;
        m_inst.DbWorkspace = DatabaseWorkspace(QString());
        // Clears lists and local copies left by the previous test, then recreates the empty
        // folder.
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
    }

    // There is no 000123.mdb here, so no current list exists to compare against.
    void firstCheckWithoutCurrentList()
    {
        makeList(folder() + QStringLiteral("000123new.mdb"), {{"here.txt", kDay1, 10}, {"gone.txt", kDay1, 10}});
        localFile(QStringLiteral("here.txt"), 7);
        VerifyListFiles(m_inst, folder(), QStringLiteral("000123new.mdb"));
        // Expected at state 3 even though the 7 bytes on disk differ from the list's 10.
        QCOMPARE(row("here.txt").state.toInt(), 3);
        QCOMPARE(row("here.txt").localSize.toInt(), 7);
        QCOMPARE(row("gone.txt").state.toInt(), 3);
        // A missing file may leave L002 null or zero; both are accepted.
        QVERIFY(!row("gone.txt").localSize.isValid() || row("gone.txt").localSize.toInt() == 0);
    }

    // Each row gives one file's state, progress, D001 and date in the current list, its date in
    // the new list and its local size, then the state and D001 expected afterwards.
    void states_data()
    {
        QTest::addColumn<QVariant>("previousState");
        QTest::addColumn<QVariant>("previousProgress");
        QTest::addColumn<QVariant>("previousDone");
        QTest::addColumn<QDateTime>("previousDate");
        QTest::addColumn<QDateTime>("newDate");
        QTest::addColumn<int>("localSize");  // -1: no local copy; the new row says 10
        QTest::addColumn<int>("state");
        QTest::addColumn<QDateTime>("reference");  // invalid: D001 not written
        const QDateTime none;
        const QVariant noDate;
        // Equal dates with a local size equal to the list's 10 give state 0; a 9-byte copy gives
        // 1.
        QTest::addRow("same-date-same-size") << QVariant(0) << QVariant(2) << noDate << kDay1 << kDay1 << 10 << 0 << none;
        QTest::addRow("same-date-other-size") << QVariant(0) << QVariant(2) << noDate << kDay1 << kDay1 << 9 << 1 << none;
        // A newer date in the new list gives state 1, with D001 set to the current list's date,
        // kDay1.
        QTest::addRow("later-date") << QVariant(2) << QVariant(2) << noDate << kDay1 << kDay2 << 10 << 1 << kDay1;
        // An older date in the new list gives state 2 and keeps the current date, kDay2, as the
        // reference.
        QTest::addRow("earlier-date") << QVariant(0) << QVariant(2) << noDate << kDay2 << kDay1 << 10 << 2 << kDay2;
        // With progress 1 the current D001, kDay3, becomes the reference; with progress 2 it is
        // passed over and the current date kDay1 is used, giving state 1.
        QTest::addRow("partial-copy-uses-d001") << QVariant(0) << QVariant(1) << QVariant(kDay3) << kDay1 << kDay2 << 10
                                                << 2 << kDay3;
        QTest::addRow("complete-copy-ignores-d001") << QVariant(0) << QVariant(2) << QVariant(kDay3) << kDay1 << kDay2
                                                    << 10 << 1 << kDay1;
        // Previous states 1 and 3 are carried over as they stand, even where the dates differ.
        QTest::addRow("kept-1") << QVariant(1) << QVariant(0) << noDate << kDay3 << kDay1 << 10 << 1 << none;
        QTest::addRow("kept-3") << QVariant(3) << QVariant(0) << noDate << kDay1 << kDay1 << 10 << 3 << none;
        QTest::addRow("no-local-copy") << QVariant(0) << QVariant(2) << noDate << kDay1 << kDay1 << -1 << 3 << none;
    }
    void states()
    {
        QFETCH(QVariant, previousState);
        QFETCH(QVariant, previousProgress);
        QFETCH(QVariant, previousDone);
        QFETCH(QDateTime, previousDate);
        QFETCH(QDateTime, newDate);
        QFETCH(int, localSize);
        QFETCH(int, state);
        QFETCH(QDateTime, reference);
        // The duplicate row differs in date and state, so any case that read it would fail.
        makeList(folder() + QStringLiteral("000123.mdb"),
                 {{"f'1.txt", previousDate, 10, previousState, previousProgress, previousDone},
                  {"f'1.txt", kDay3, 10, 3, 0, QVariant()}});  // a second match is never used
        // new.txt exists only in the new list and shows how an unmatched row is treated.
        makeList(folder() + QStringLiteral("000123new.mdb"), {{"f'1.txt", newDate, 10}, {"new.txt", kDay1, 5}});
        // Skipped for -1, so no copy of f'1.txt exists and no size is checked.
        if (localSize >= 0)
            localFile(QStringLiteral("f'1.txt"), localSize);
        localFile(QStringLiteral("new.txt"), 5);
        VerifyListFiles(m_inst, folder(), QStringLiteral("000123new.mdb"));
        const Result r = row(QStringLiteral("f'1.txt"));
        QCOMPARE(r.state.toInt(), state);
        if (localSize >= 0)
            QCOMPARE(r.localSize.toInt(), localSize);
        if (reference.isValid())
            QCOMPARE(r.reference.toDateTime(), reference);
        else
            QVERIFY(!r.reference.isValid());
        QCOMPARE(row(QStringLiteral("new.txt")).state.toInt(), 3);  // no match in the current list
    }

    void nameInOtherCaseIsNotTheLocalCopy()
    {
        // The list names Readme.TXT, the disk holds readme.txt: not this row's copy (and no
        // error from measuring a file that is not there).
        makeList(folder() + QStringLiteral("000123new.mdb"), {{"Readme.TXT", kDay1, 10}});
        localFile(QStringLiteral("readme.txt"), 10);
        VerifyListFiles(m_inst, folder(), QStringLiteral("000123new.mdb"));
        QCOMPARE(row(QStringLiteral("Readme.TXT")).state.toInt(), 3);
    }

    // Rows whose target the installation refuses (outside the download folder, a
    // wildcard, one of the program's own files) are not measured: no foreign size goes
    // into L002 and the row stays to be handled (state 3), with or without a current
    // list. A row marked by a leading "\\" below the folder is still measured.
    void refusedTargetsAreNotMeasured_data()
    {
        QTest::addColumn<QString>("m014");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");  // what exists at the path the row names
        QTest::addColumn<bool>("measured");
        // The two parent-folder rows differ only in the leading backslash; both resolve outside
        // the download folder.
        QTest::addRow("parent-folder") << "..\\outside\\" << "secret.dat" << "../outside/secret.dat" << false;
        QTest::addRow("marked-parent") << "\\..\\outside\\" << "secret.dat" << "../outside/secret.dat" << false;
        QTest::addRow("wildcard") << "" << "*.txt" << "notes.txt" << false;
        QTest::addRow("the-list") << "" << "000123.mdb" << "000123.mdb" << false;
        QTest::addRow("journal") << "" << "000123.mdb-journal" << "000123.mdb-journal" << false;
        QTest::addRow("mainte") << ".\\" << "mainte.txt" << "mainte.txt" << false;
        QTest::addRow("download-log") << "" << "990101Download.Log" << "990101Download.Log" << false;
        QTest::addRow("aside-copy") << "sub\\" << "a.dat.qvnold" << "sub/a.dat.qvnold" << false;
        // The only row expected to be measured: marked by a leading backslash, it resolves to
        // fixed/a.dat inside the folder.
        QTest::addRow("marked-inside") << "\\fixed\\" << "a.dat" << "fixed/a.dat" << true;
    }
    void refusedTargetsAreNotMeasured()
    {
        QFETCH(QString, m014);
        QFETCH(QString, name);
        QFETCH(QString, file);
        QFETCH(bool, measured);
        for (const bool withCurrent : {false, true}) {
            // init() is called by hand because each pass needs a clean folder and Installation.
            init();
            // The outside folder sits beside the download folder, so init() does not clear it.
            QDir(folder() + QStringLiteral("../outside")).removeRecursively();
            const QString path = folder() + file;
            // The-list case needs 000123.mdb in both passes, because that is the file its row
            // names.
            if (withCurrent || file == u"000123.mdb")
                makeList(folder() + QStringLiteral("000123.mdb"), {{"other.txt", kDay1, 10}});
            // The 1234-byte filler is only written where the path is still free, so a list
            // database created above is kept.
            if (!QFileInfo::exists(path))
                writeFile(path, QByteArray(1234, 'x'));
            Row r{name, kDay1, 10};
            r.m014 = m014;
            makeList(folder() + QStringLiteral("000123new.mdb"), {r});
            VerifyListFiles(m_inst, folder(), QStringLiteral("000123new.mdb"));
            const Result got = row(name);
            QCOMPARE(got.state.toInt(), 3);
            if (measured)
                QCOMPARE(got.localSize.toInt(), 1234);
            else
                QVERIFY2(!got.localSize.isValid() || got.localSize.toInt() == 0,
                         qPrintable(got.localSize.toString()));
        }
    }

    void missingNewListEndsTheProgram()
    {
        ScriptedDialogs boxes;
        // A new list that does not exist should show one message box and then throw EndProgram.
        QVERIFY_THROWS_EXCEPTION(EndProgram, VerifyListFiles(m_inst, folder(), QStringLiteral("nothing.mdb")));
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("ダウンロードされた構成ファイルが見つかりません"));
    }
};

QTEST_GUILESS_MAIN(TstVerify)
#include "tst_verify.moc"
