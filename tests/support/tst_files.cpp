// The tests' whole-file helpers: one that cannot do its job fails the test that called it,
// naming the path, at the caller's line; a missing file never reads as an empty one. Each
// case runs the helper in a child run of this program (a failure recorded here would be
// this test's own) and reads the child's result and report.
#include "support/files.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace qvn::test;

namespace {
const char *const kCaseVar = "QVN_FILES_CASE";
const char *const kPathVar = "QVN_FILES_PATH";
}  // namespace

// The child: calls one helper on the given path and prints what a read gave.
class FilesChild : public QObject
{
    Q_OBJECT
private slots:
    void helper()
    {
        const QByteArray kind = qgetenv(kCaseVar);
        const QString path = qEnvironmentVariable(kPathVar);
        if (kind == "read")
            std::printf("READ[%s]\n", readFile(path).toHex().constData());
        else if (kind == "hash")
            std::printf("READ[%s]\n", fileHash(path).toHex().constData());
        else if (kind == "write")
            std::printf("WROTE[%d]\n", int(writeFile(path, "new bytes")));
        std::fflush(stdout);
    }
};

class TstFiles : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    QString p(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(writeFile(p("empty.bin"), QByteArray()));
        QVERIFY(writeFile(p("text.bin"), "some bytes"));
        QVERIFY(writeFile(p("plain"), "a file where a folder is asked for"));
    }

    void helpers_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("failure");  // empty: the helper must not fail
        QTest::addColumn<QByteArray>("result");  // what the child prints
        QTest::addRow("read") << QByteArray("read") << "text.bin" << "" << "READ[" + QByteArray("some bytes").toHex() + "]";
        QTest::addRow("read-empty") << QByteArray("read") << "empty.bin" << "" << QByteArray("READ[]");
        QTest::addRow("read-missing") << QByteArray("read") << "none.bin" << "cannot read <path>"
                                      << "READ[" + ("<no file " + p("none.bin").toUtf8() + ">").toHex() + "]";
        QTest::addRow("hash-missing") << QByteArray("hash") << "none.bin" << "cannot read <path>" << QByteArray();
        QTest::addRow("write-new-folder") << QByteArray("write") << "a/b/new.bin" << "" << QByteArray("WROTE[1]");
        QTest::addRow("write-folder-taken") << QByteArray("write") << "plain/new.bin"
                                            << "cannot make the folder of <path>" << QByteArray("WROTE[0]");
        QTest::addRow("write-onto-folder") << QByteArray("write") << "a" << "cannot write <path>"
                                           << QByteArray("WROTE[0]");
    }
    void helpers()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QString, name);
        QFETCH(QString, failure);
        QFETCH(QByteArray, result);
        const QString path = p(name);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kCaseVar), QString::fromLatin1(kind));
        env.insert(QString::fromLatin1(kPathVar), path);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-o"), QStringLiteral("-,txt")});
        QVERIFY(child.waitForFinished(30000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // A Qt Test run exits with its number of failed test functions.
        QVERIFY2(child.exitCode() == (failure.isEmpty() ? 0 : 1), qPrintable(out));
        if (!failure.isEmpty()) {
            QVERIFY2(out.contains(QStringLiteral("FAIL!  : FilesChild::helper() ")
                                  + QString(failure).replace(QStringLiteral("<path>"), path)),
                     qPrintable(out));
            // Reported at the caller's line, not inside the helpers.
            QVERIFY2(out.contains(QStringLiteral("Loc: [") + QStringLiteral(__FILE__) + u'('), qPrintable(out));
        }
        if (!result.isEmpty())
            QVERIFY2(out.contains(QString::fromUtf8(result)), qPrintable(out));
        if (kind == "write" && failure.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("new bytes"));
        }
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kCaseVar)) {
        FilesChild child;
        return QTest::qExec(&child, argc, argv);
    }
    TstFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_files.moc"
