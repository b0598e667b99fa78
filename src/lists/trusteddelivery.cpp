/*
 * Decides whether a fetched update manifest can be trusted, remembers the highest manifest version
 * accepted, and checks each fetched file against the accepted manifest. CheckManifest runs its
 * checks in a fixed order: signature, size and form, program, expiry, then rollback. It stops at
 * the first failure and records the verdict with a detail for the log. LoadKeptManifest reruns it
 * on the kept manifest with the expiry and rollback checks neutralised. KeepIfListed compares a
 * file's size and SHA-256 with its entry and deletes the file on any mismatch.
 */
#include "lists/trusteddelivery.h"

#include "base/text.h"
#include "common/installation.h"
#include "lists/sites.h"
#include "platform/crypto/sha256.h"
#include "platform/os/settingsstore.h"
#include "window/logbox.h"

#include <QFile>
#include <QTimeZone>

namespace qvn {
namespace {

const QString kSettingsSection = QStringLiteral("security");
const QString kSettingsKey = QStringLiteral("manifest_version");

std::optional<QByteArray> readBounded(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reading one byte past the limit tells a file that is too long apart from one that is exactly
    // at the limit, without reading the rest of it.
    QByteArray bytes = f.read(kManifestFetchMax + 1);
    if (bytes.size() > kManifestFetchMax)
        return std::nullopt;
    return bytes;
}

// Log wording for each signature failure; Good has no wording and yields an empty string.
QString signatureReason(SignatureCheck why)
{
    switch (why) {
    case SignatureCheck::Good:
        break;
    case SignatureCheck::Mismatch:
        return QStringLiteral("署名が一致しません");
    case SignatureCheck::MissingSignature:
        return QStringLiteral("署名ファイルがありません");
    case SignatureCheck::MalformedSignature:
        return QStringLiteral("署名ファイルの形式が正しくありません");
    case SignatureCheck::UnreadableFile:
        return QStringLiteral("ファイルを読めません");
    case SignatureCheck::BadKey:
        return QStringLiteral("updater_key を使えません");
    }
    return QString();
}

}  // namespace

ManifestCheck CheckManifest(const QList<QByteArray> &keys, const QString &path, const QString &sigPath,
                            qint32 programNo, const QDateTime &nowUtc, const QString &highestAccepted)
{
    ManifestCheck c;
    // Nothing of the file is read as a manifest before its signature verifies.
    c.signature = VerifyFileSignature(keys, path, sigPath);
    if (c.signature != SignatureCheck::Good) {
        c.verdict = ManifestVerdict::Unverified;
        return c;
    }
    // The file is read only at this point, under the same size bound as a fetch. An unreadable or
    // oversized file counts as Malformed, with a fixed detail instead of the parser's reason.
    const auto bytes = readBounded(path);
    QString why;
    auto m = bytes ? ParseManifest(*bytes, &why) : std::nullopt;
    if (!m) {
        c.verdict = ManifestVerdict::Malformed;
        c.detail = bytes ? why : QStringLiteral("too large or unreadable");
        return c;
    }
    if (m->program != programNo) {
        c.verdict = ManifestVerdict::OtherProgram;
        c.detail = ProgramNumberText(m->program);
        return c;
    }
    // The test is written as !(now < expires), so a check made at exactly the expiry time counts
    // as expired. nowUtc is converted to UTC before the comparison.
    if (!(nowUtc.toUTC() < m->expires)) {
        c.verdict = ManifestVerdict::Expired;
        c.detail = ManifestTimeText(m->expires);
        return c;
    }
    // An empty or unparsable stored version turns the rollback check off, and an equal version
    // passes. For example, with 12.0.3 stored, 12.0.3 and 12.1 pass, while 12.0.2 is refused as
    // Rollback with the detail "12.0.2 < 12.0.3".
    if (!highestAccepted.isEmpty() && IsManifestVersion(highestAccepted)
        && CompareManifestVersions(m->version, highestAccepted) < 0) {
        c.verdict = ManifestVerdict::Rollback;
        c.detail = m->version + QStringLiteral(" < ") + highestAccepted;
        return c;
    }
    c.verdict = ManifestVerdict::Accepted;
    // The manifest is filled in only on acceptance; every refusal returns with it empty.
    c.manifest = std::move(m);
    return c;
}

QString KeptManifestPath(const Installation &inst)
{
    // LocalDownloadFolder throws RunError when the program folder's path has no "sys".
    return LocalDownloadFolder(inst) + ManifestFileName(inst.ProgramNo);
}

std::optional<Manifest> LoadKeptManifest(const Installation &inst, QString *why)
{
    const QString path = KeptManifestPath(inst);
    if (!QFile::exists(path)) {
        if (why)
            *why = QStringLiteral("ｴﾗｰ: ") + path
                   + QStringLiteral(" がありません。更新の確認が済むまでファイルを受け入れません。") + kCrLf;
        return std::nullopt;
    }
    // The expiry and the version were checked when it was accepted; a time in the far
    // past stands for "any time" so that only signature, form and program count here.
    const ManifestCheck c = CheckManifest(inst.config.updaterKeys, path, path + kSignatureSuffix, inst.ProgramNo,
                                          QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()), QString());
    if (c.verdict != ManifestVerdict::Accepted) {
        if (why)
            *why = trusttext::ManifestRefusedLine(path, c);
        return std::nullopt;
    }
    return c.manifest;
}

QString HighestAcceptedManifestVersion(const Installation &inst)
{
    return GetSetting(inst.SettingsApp(), kSettingsSection, kSettingsKey);
}

void RecordAcceptedManifestVersion(const Installation &inst, const QString &version)
{
    const QString stored = HighestAcceptedManifestVersion(inst);
    if (!stored.isEmpty() && IsManifestVersion(stored) && CompareManifestVersions(version, stored) <= 0)
        return;
    SaveSetting(inst.SettingsApp(), kSettingsSection, kSettingsKey, version);
}

EntryMatch MatchEntry(const Manifest &manifest, const QString &sitePath, qint64 size, const QByteArray &sha256)
{
    // The order decides which reason is reported: a missing entry first, then size, then digest. A
    // file with the wrong size is reported as such even when its digest also differs.
    const ManifestEntry *e = manifest.find(sitePath);
    if (!e)
        return EntryMatch::NoEntry;
    if (e->size != size)
        return EntryMatch::SizeDiffers;
    if (e->sha256 != sha256)
        return EntryMatch::DigestDiffers;
    return EntryMatch::Match;
}

namespace {

bool keepOrDrop(LogBox &log, const Manifest &manifest, const QString &sitePath, const QString &localPath,
                qint64 size, const QByteArray &sha256)
{
    const EntryMatch m = MatchEntry(manifest, sitePath, size, sha256);
    if (m == EntryMatch::Match)
        return true;
    // A file that does not match is deleted before the log line is written, so it does not stay on
    // disk.
    QFile::remove(localPath);
    log.AddLog(trusttext::EntryRefusedLine(localPath, sitePath, m));
    return false;
}

}  // namespace

bool KeepIfListed(LogBox &log, const Manifest &manifest, const QString &sitePath, const QString &localPath,
                  const Sha256 &digest)
{
    // The size is the digest's byte count, so the file is not read again.
    return keepOrDrop(log, manifest, sitePath, localPath, digest.count(), digest.result());
}

bool KeepIfListed(LogBox &log, const Manifest &manifest, const QString &sitePath, const QString &localPath)
{
    const auto d = DigestOfFile(localPath);
    // A file that cannot be read to take its digest is deleted and reported as DigestDiffers.
    if (!d) {
        QFile::remove(localPath);
        log.AddLog(trusttext::EntryRefusedLine(localPath, sitePath, EntryMatch::DigestDiffers));
        return false;
    }
    return keepOrDrop(log, manifest, sitePath, localPath, d->size, d->sha256);
}

namespace trusttext {

QString ManifestRefusedLine(const QString &path, const ManifestCheck &check)
{
    QString reason;
    switch (check.verdict) {
    case ManifestVerdict::Accepted:
        break;
    case ManifestVerdict::Unverified:
        reason = QStringLiteral("署名を確かめられません: ") + signatureReason(check.signature);
        break;
    case ManifestVerdict::Malformed:
        reason = QStringLiteral("形式が正しくありません: ") + check.detail;
        break;
    case ManifestVerdict::OtherProgram:
        reason = QStringLiteral("別のプログラムのものです: ") + check.detail;
        break;
    case ManifestVerdict::Expired:
        reason = QStringLiteral("有効期限が切れています: ") + check.detail;
        break;
    case ManifestVerdict::Rollback:
        reason = QStringLiteral("以前に受け入れた版より古い版です: ") + check.detail;
        break;
    }
    return QStringLiteral("ｴﾗｰ: マニフェスト ") + path + QStringLiteral(" を受け入れません (") + reason
           + QStringLiteral(")。更新しません。") + kCrLf;
}

QString EntryRefusedLine(const QString &localPath, const QString &sitePath, EntryMatch why)
{
    QString reason;
    switch (why) {
    case EntryMatch::Match:
        break;
    case EntryMatch::NoEntry:
        reason = QStringLiteral("マニフェストにありません");
        break;
    case EntryMatch::SizeDiffers:
        reason = QStringLiteral("サイズがマニフェストと違います");
        break;
    case EntryMatch::DigestDiffers:
        reason = QStringLiteral("SHA-256 がマニフェストと違います");
        break;
    }
    return QStringLiteral("ｴﾗｰ: ") + localPath + QStringLiteral(" (") + sitePath + QStringLiteral(") は") + reason
           + QStringLiteral("。使いません。") + kCrLf;
}

}  // namespace trusttext
}  // namespace qvn
