/*
 * Sets up a throwaway installation in a temporary folder and reads and writes its list database.
 * The constructor points the settings store and the program's paths into that folder. writeList
 * builds the list file from plain rows, scrambling each connection text; readRows and eventNames
 * read it back after the program has run.
 */
#include "support/installfixture.h"

#include "common/downloadlog.h"
#include "common/unscramble.h"
#include "platform/os/codepage.h"
#include "platform/config/config.h"
#include "platform/db/database.h"
#include "platform/os/settingsstore.h"
#include "support/files.h"
#include "lists/listdb.h"
#include "lists/listschema.h"

#include <QDir>
#include <QFile>

namespace qvn::test {

namespace {
constexpr quint8 kKeyB = 0x3C;
}

InstallFixture::InstallFixture()
{
    // When the temporary folder could not be made, inst is left unset, so a test checks isValid()
    // before using the fixture.
    if (!m_dir.isValid())
        return;
    // The variable is process-wide: each new fixture redirects the configuration folder into its
    // own temporary folder, replacing the previous fixture's.
    qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/config")).toLocal8Bit());
    inst.RegPrefix = QStringLiteral("T");
    inst.AppPath = setup() + QStringLiteral("/sys");
    inst.ProgramNo = 123;
    inst.ProgramNoText = QStringLiteral("123");
    inst.KeyByteText = QStringLiteral("3C");
    inst.DlMainteStop = 0;
    inst.DbWorkspace = DatabaseWorkspace(WorkgroupFile(inst.AppPath));
    QDir().mkpath(inst.AppPath);
    QDir().mkpath(dload());
    inst.config.shutdownCommand = QStringLiteral("/bin/true");
    inst.config.host[1] = QStringLiteral("127.0.0.1");  // rental host 1: the tests' local server
    SaveSetting(inst.SettingsApp(), QStringLiteral("setup"), QStringLiteral("path"), setup());
}

QString InstallFixture::scramble(const QString &plain)
{
    return Scramble(QvnConfig{}.keyA, kKeyB, plain);  // the default key A of qvn.conf
}

QString InstallFixture::connection(const QString &host, const QString &user, const QString &password)
{
    return QStringLiteral("URL=%1;UserName=%2;Password=%3;").arg(host, user, password);
}

QString FailureBox(const QString &file)
{
    // The file name is followed by fixed message text with CRLF line breaks, so a test can compare
    // a box's whole text.
    return file + QStringLiteral("のﾀﾞｳﾝﾛｰﾄﾞに失敗したため中断しました。\r\n\r\n"
                                 "ｲﾝﾀｰﾈｯﾄへの接続に問題がある可能性があります。\r\n"
                                 "ｲﾝﾀｰﾈｯﾄへの接続状況を確認し、再度ﾀﾞｳﾝﾛｰﾄﾞを実行してください。");
}

void InstallFixture::quietSettings(const QString &consent, const QString &flg) const
{
    SaveSetting(inst.SettingsApp(), "INI", "DLメンテナンスのUpLoad", consent);
    SaveSetting(inst.SettingsApp(), "mainte", "mainte.flg", flg);
    SaveSetting(inst.SettingsApp(), "mainte", "ﾀﾞｳﾝﾛｰﾄﾞﾒﾝﾃﾅﾝｽ最低速度", "0");
}

void InstallFixture::writeList(const QList<ListRow> &rows, qint32 speed) const
{
    // Removing the old file first makes every call start from a fresh database. Rows get keys L000
    // = 1, 2, 3… in the order given, and L002 always starts at 0.
    QFile::remove(listPath());
    auto db = Database::create(inst.DbWorkspace, listPath(), ListConnectString());
    CreateListTables(*db);
    qint32 n = 0;
    for (const ListRow &r : rows) {
        db->execute(QStringLiteral("INSERT INTO T000 (L000, M010, M011, M012, M013, M014, L001, L002, I000, I001) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?)"),
                    {++n, scramble(r.connection), r.root, r.subFolder, r.fileName, r.localFolder, r.size, r.state,
                     r.progress});
    }
    // The default speed of -1 writes no event row at all.
    if (speed >= 0)
        db->execute(QStringLiteral("INSERT INTO T001 (A000, L000) VALUES (?, ?)"),
                    {ListEventName(ListEvent::Speed), speed});
    db->close();
}

QList<StoredRow> InstallFixture::readRows() const
{
    QList<StoredRow> rows;
    auto db = Database::open(inst.DbWorkspace, listPath(), false, true, ListConnectString());
    // Ordering by L000 returns the rows in the order writeList wrote them. L002 and D001 are kept
    // as unconverted QVariants.
    for (auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T000 ORDER BY L000")); !rs->eof(); rs->moveNext()) {
        rows << StoredRow{rs->field(QStringLiteral("M013")).toString(), rs->field(QStringLiteral("M014")).toString(),
                          rs->field(QStringLiteral("L001")).toInt(),    rs->field(QStringLiteral("L002")),
                          rs->field(QStringLiteral("D001")),            rs->field(QStringLiteral("I000")).toInt(),
                          rs->field(QStringLiteral("I001")).toInt()};
    }
    db->close();
    return rows;
}

QStringList InstallFixture::eventNames() const
{
    QStringList names;
    auto db = Database::open(inst.DbWorkspace, listPath(), false, true, ListConnectString());
    for (auto rs = db->openRecordset(QStringLiteral("SELECT * FROM T001 ORDER BY A000")); !rs->eof(); rs->moveNext()) {
        // Only events whose D000 holds a value are listed, ordered by name.
        if (rs->field(QStringLiteral("D000")).isValid())
            names << rs->field(QStringLiteral("A000")).toString();
    }
    db->close();
    return names;
}

QString InstallFixture::downloadLog(const QString &folder, std::source_location where)
{
    const QByteArray bytes = readFile(DownloadLogPath(folder), where);
    // When decodeAnsi yields no value, the result is an empty string.
    return decodeAnsi(bytes).value_or(QString());
}

}  // namespace qvn::test
