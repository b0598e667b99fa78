#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <map>
#include <optional>

namespace qvn {

// The signed manifest of one program's update: every file a customer may fetch for it,
// by its path on the site, with its size and SHA-256. The maker writes it (qvn-admin
// manifest) and signs it; a customer installation with a key accepts one manifest per
// update check and keeps only files that match it.
//
// The file is UTF-8 text with LF line ends, one field a line, then one line per file:
//
//   qvn-manifest 1
//   program 000123
//   version 12.0.3
//   expires 2027-01-31T00:00:00Z
//   file <64 lower-case hex digits of SHA-256> <size in bytes, decimal> <path>
//   ...
//
// The path is the rest of the line after the second blank, relative to the site's FTP
// login root with '/' between folders (www/dload/000123.mdb); the file lines are sorted by
// path, and no path comes twice. Nothing else is allowed: an unknown line, a second
// header line, a path that is not plain (IsManifestPath) or a digest or size that is not
// written exactly so makes the whole manifest malformed.

inline constexpr qint64 kManifestFetchMax = 64LL << 20;  // the largest manifest read or fetched

struct ManifestEntry
{
    qint64 size = 0;
    QByteArray sha256;  // 32 raw bytes
    bool operator==(const ManifestEntry &) const = default;
};

struct Manifest
{
    qint32 program = 0;
    QString version;
    QDateTime expires;  // UTC
    std::map<QString, ManifestEntry> entries;

    // The entry of a file on the site: sitePath relative to the login root, with or
    // without leading '/' (a list row's M011 + M012 + M013); nullptr when there is none.
    const ManifestEntry *find(const QString &sitePath) const;
};

// The manifest file's name for a program: "000123.manifest".
QString ManifestFileName(qint32 programNo);

// A manifest version: decimal numbers joined by dots ("7", "12.0.3", "20261213.1"), each
// at most nine digits, at most eight of them.
bool IsManifestVersion(const QString &text);
// Compares two versions number by number (a missing number counts as 0, so 1.2 equals
// 1.2.0): negative, 0 or positive. Both must be versions.
int CompareManifestVersions(const QString &a, const QString &b);

// A path a manifest may name: not empty, relative, '/' between non-empty parts none of
// which is "." or "..", no backslash and no control character.
bool IsManifestPath(const QString &path);

// Reads a manifest's text; nullopt and the reason in *error when it is malformed.
std::optional<Manifest> ParseManifest(const QByteArray &text, QString *error);
// Writes a manifest's text; every path must be a manifest path and the version a version.
QByteArray ManifestText(const Manifest &manifest);

// The expiry as the manifest writes it ("2027-01-31T00:00:00Z"), and back; nullopt when
// the text is not exactly such a UTC time.
QString ManifestTimeText(const QDateTime &utc);
std::optional<QDateTime> ParseManifestTime(const QString &text);

}  // namespace qvn
