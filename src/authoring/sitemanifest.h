#pragma once
#include "lists/manifest.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qvn {

// The signed delivery manifest of a program's update, made from a copy of the site's tree
// (not to be confused with the CSV "list manifest" of listmanifest.h, which create-list
// reads): the folder is laid out like the site's FTP login root (www/dload/000123.mdb,
// www/itest.txt, www/files/...), and every regular file below it becomes an entry keyed
// by its path relative to the folder with '/' between folders, with its size and SHA-256.

struct SiteManifestRequest
{
    QString root;         // the site tree
    qint32 program = 0;   // 1..999999
    QString version;      // IsManifestVersion
    QDateTime expires;    // UTC
    // Files in any path form that are not listed although they lie in the tree: the
    // manifest being written and its signature.
    QStringList leaveOut;
};

// Walks the tree and digests every file. Refused (nullopt, the reason in *error naming the
// path): a root that is not a folder; a symbolic link anywhere below it (links are never
// followed, so no file from outside the tree can be listed); anything that is neither a
// folder nor a regular file (pipe, socket, device); a path that a manifest cannot name
// (IsManifestPath: a name with a line end, another control character or a backslash) or
// whose name is not UTF-8; a file that cannot be read; a manifest larger than customers
// read (kManifestFetchMax).
// Never listed: the files in leaveOut and the manifest's own published place
// (www/dload/000123.manifest and its .sig), since a manifest cannot name its own bytes.
// *warnings gets what is allowed but likely a mistake: a path with upper-case letters
// (the publishing run stores every name in lower case) and a tree without the program's
// list database at www/dload/.
std::optional<Manifest> BuildSiteManifest(const SiteManifestRequest &request, QStringList *warnings, QString *error);

}  // namespace qvn
