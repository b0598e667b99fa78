/*
 * Builds a delivery manifest from a folder laid out like a site's login root. BuildSiteManifest
 * resolves the root and turns the leave-out paths into root-relative form. TreeWalk then recurses
 * through the folder and adds each accepted file's size and SHA-256 to the Manifest, stopping at
 * the first refused path with the reason. Finally the manifest text is checked against the
 * customers' size bound and parsed back to confirm that it lists the same entries. Warnings are
 * collected during the walk and handed to the caller only on success.
 */
#include "authoring/sitemanifest.h"

#include "lists/sites.h"
#include "platform/crypto/sha256.h"
#include "platform/crypto/signature.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace qvn {
namespace {

// Root-relative folder that holds the program's list database and its manifest.
const QString kSiteListFolder = QStringLiteral("www/dload/");

class TreeWalk
{
public:
    TreeWalk(const QSet<QString> &leaveOut, Manifest &manifest, QStringList &warnings)
        : m_leaveOut(leaveOut), m_manifest(manifest), m_warnings(warnings)
    {
    }

    // Adds every file below folder (whose path relative to the root is prefix, empty or
    // ending in '/'); false with the reason in m_error at the first thing refused.
    bool walk(const QString &folder, const QString &prefix)
    {
        QDir dir(folder);
        if (!dir.isReadable())
            return fail(prefix.isEmpty() ? folder : prefix, QStringLiteral("the folder cannot be read"));
        // Hidden and system entries are included, sorted by name; "." and ".." are left out.
        const QFileInfoList entries =
            dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &fi : entries) {
            const QString rel = prefix + fi.fileName();
            // Leave-out matching is an exact comparison of the root-relative path.
            if (m_leaveOut.contains(rel))
                continue;
            // Never followed: a link could bring in a file from outside the tree (or loop).
            if (fi.isSymLink())
                return fail(rel, QStringLiteral("a symbolic link (links are not followed; copy the file in instead)"));
            if (fi.isDir()) {
                // A refusal deep in the tree stops the whole walk at once, with m_error already
                // set by the inner call.
                if (!walk(fi.filePath(), rel + u'/'))
                    return false;
                continue;
            }
            if (!fi.isFile())
                return fail(rel, QStringLiteral("not a regular file"));
            // A name that is not UTF-8 reaches Qt with replacement characters in it.
            if (rel.contains(QChar::ReplacementCharacter))
                return fail(rel, QStringLiteral("the name is not UTF-8"));
            if (!IsManifestPath(rel))
                return fail(rel, QStringLiteral("a manifest cannot name this path (a line end, another control "
                                                "character or a backslash in a name)"));
            const auto digest = DigestOfFile(fi.filePath());
            if (!digest)
                return fail(rel, QStringLiteral("cannot be read"));
            // The upper-case check is a warning only; the path is still listed exactly as found.
            if (rel != rel.toLower())
                m_warnings << QStringLiteral("%1: upper-case letters in the path; the publishing run stores "
                                             "every name in lower case")
                                  .arg(rel);
            m_manifest.entries.emplace(rel, ManifestEntry{digest->size, digest->sha256});
        }
        return true;
    }

    QString error() const { return m_error; }

private:
    // Records the message as "path: reason" and returns false so callers can return its result
    // directly.
    bool fail(const QString &path, const QString &why)
    {
        m_error = path + QStringLiteral(": ") + why;
        return false;
    }

    // These are references, so a TreeWalk must not outlive the set, manifest and list passed to
    // its constructor.
    const QSet<QString> &m_leaveOut;
    Manifest &m_manifest;
    QStringList &m_warnings;
    QString m_error;
};

}  // namespace

std::optional<Manifest> BuildSiteManifest(const SiteManifestRequest &request, QStringList *warnings, QString *error)
{
    const QFileInfo rootInfo(request.root);
    if (!rootInfo.isDir()) {
        *error = request.root + QStringLiteral(": not a folder");
        return std::nullopt;
    }
    // Canonical form resolves links in the root itself, so the leave-out paths below compare
    // against the same spelling.
    const QString root = rootInfo.canonicalFilePath();
    // For a root "/srv/site" the prefix is "/srv/site/", which keeps "/srv/site2/x" from matching.
    const QString rootPrefix = root.endsWith(u'/') ? root : root + u'/';

    // The leave-out files as paths relative to the root, found through the canonical form
    // of their folders (they need not exist yet).
    QSet<QString> leaveOut;
    // The manifest's own published place and its signature are always left out, even when
    // request.leaveOut is empty.
    const QString ownPlace = kSiteListFolder + ManifestFileName(request.program);
    leaveOut << ownPlace << ownPlace + kSignatureSuffix;
    for (const QString &path : request.leaveOut) {
        const QFileInfo fi(path);
        // Only the folder has to exist; a folder that cannot be resolved yields an empty path and
        // the entry is ignored.
        const QString folder = fi.absoluteDir().canonicalPath();
        if (folder.isEmpty())
            continue;
        const QString full = (folder.endsWith(u'/') ? folder : folder + u'/') + fi.fileName();
        // A leave-out path outside the root is dropped; "/srv/site/www/dload/a.sig" becomes
        // "www/dload/a.sig".
        if (full.startsWith(rootPrefix))
            leaveOut << full.mid(rootPrefix.size());
    }

    Manifest m;
    m.program = request.program;
    m.version = request.version;
    m.expires = request.expires.toUTC();
    QStringList found;
    TreeWalk walk(leaveOut, m, found);
    // The walk starts with an empty prefix, so top-level entries are keyed by their bare names.
    if (!walk.walk(root, QString())) {
        *error = walk.error();
        return std::nullopt;
    }
    // A missing list database is only a warning, since a differently laid-out tree can still be
    // signed.
    if (!m.entries.contains(kSiteListFolder + ListDatabaseName(request.program)))
        found << QStringLiteral("no %1 in the tree: is it laid out like the site's FTP login root?")
                     .arg(kSiteListFolder + ListDatabaseName(request.program));

    // What customers will read: within their size bound, and read back as written.
    const QByteArray text = ManifestText(m);
    // The bound is checked on the exact bytes customers would fetch.
    if (text.size() > kManifestFetchMax) {
        *error = QStringLiteral("the manifest would be %1 bytes, more than customers read (%2)")
                     .arg(text.size())
                     .arg(kManifestFetchMax);
        return std::nullopt;
    }
    QString parseError;
    const auto back = ParseManifest(text, &parseError);
    // Parsing the text back and comparing entries catches any path or value that the manifest text
    // would change.
    if (!back || back->entries != m.entries) {
        *error = QStringLiteral("the manifest does not read back as written: ") + parseError;
        return std::nullopt;
    }
    // Warnings are optional, and they are delivered only when a manifest is returned.
    if (warnings)
        *warnings << found;
    return m;
}

}  // namespace qvn
