#pragma once
#include "lists/manifest.h"
#include "platform/crypto/signature.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace qvn {

struct Installation;
class LogBox;
class Sha256;

// What a customer installation with updater keys makes of a fetched manifest.
enum class ManifestVerdict {
    Accepted,
    Unverified,    // its signature does not verify with any key (or is missing)
    Malformed,     // signed, but not a manifest (ParseManifest refused it)
    OtherProgram,  // another program's manifest
    Expired,       // its expiry has passed: a site that serves an old manifest forever
    Rollback,      // older than a version this installation accepted before
};

struct ManifestCheck
{
    ManifestVerdict verdict = ManifestVerdict::Unverified;
    std::optional<Manifest> manifest;  // when accepted
    SignatureCheck signature = SignatureCheck::Good;  // why it was Unverified
    QString detail;                    // the parser's reason, or the versions and times compared
};

// Checks the manifest at path against its signature at sigPath: signed by one of keys,
// well formed, for programNo, not expired at nowUtc, and not older than highestAccepted
// (empty: none accepted yet).
ManifestCheck CheckManifest(const QList<QByteArray> &keys, const QString &path, const QString &sigPath,
                            qint32 programNo, const QDateTime &nowUtc, const QString &highestAccepted);

// The manifest the last successful update check accepted, kept in the download folder
// with its signature (000123.manifest and 000123.manifest.sig): the installation run
// checks each file it fetches against it.
QString KeptManifestPath(const Installation &inst);
// The kept manifest, read and its signature and program checked again (not its expiry:
// it was current when the check accepted it, and installing it may come later). nullopt,
// with the log line in *why, when there is none or it no longer verifies.
std::optional<Manifest> LoadKeptManifest(const Installation &inst, QString *why);

// The highest manifest version this installation accepted, kept in its settings store
// ("security"/"manifest_version"); empty when none.
QString HighestAcceptedManifestVersion(const Installation &inst);
// Raises the stored version to version when it is higher (never lowers it).
void RecordAcceptedManifestVersion(const Installation &inst, const QString &version);

// How a file that arrived compares with its entry.
enum class EntryMatch { Match, NoEntry, SizeDiffers, DigestDiffers };
EntryMatch MatchEntry(const Manifest &manifest, const QString &sitePath, qint64 size, const QByteArray &sha256);

// A fetched file is kept only when it matches its entry: localPath was written by a fetch
// that fed digest (its size is the digest's byte count). Otherwise it is deleted and the
// reason logged. sitePath is the file's path from the site's FTP login root.
bool KeepIfListed(LogBox &log, const Manifest &manifest, const QString &sitePath, const QString &localPath,
                  const Sha256 &digest);
// The same for a file that is already on disk (read once to digest it).
bool KeepIfListed(LogBox &log, const Manifest &manifest, const QString &sitePath, const QString &localPath);

// Log lines.
namespace trusttext {
// A manifest refused: what the customer sees in the log, naming the file and the reason.
QString ManifestRefusedLine(const QString &path, const ManifestCheck &check);
// A fetched file that its manifest does not name, or names with other bytes; the file is
// not used.
QString EntryRefusedLine(const QString &localPath, const QString &sitePath, EntryMatch why);
}  // namespace trusttext

}  // namespace qvn
