/*
 * Provides the signing commands. keygen makes an Ed25519 key pair, writes the private key once and
 * prints the public key. sign reads a PEM key and writes the detached signature FILE.sig. manifest
 * checks its options, tries the key, builds the manifest of a site tree, signs its text and writes
 * the manifest and its signature. readKeyFile and programNumber are shared checks that print a
 * reason or give nullopt; signature and manifest files go through QSaveFile, so a final name is
 * replaced only on commit. Exit status 2 marks command-line errors, 1 key, file or signing
 * failures.
 */
#include "signcommands.h"

#include "cli.h"
#include "authoring/sitemanifest.h"
#include "lists/manifest.h"
#include "lists/sites.h"
#include "platform/crypto/signature.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

using namespace qvn;
using namespace qvn::admin;

namespace {

// The fixed file name keygen writes inside DIR; sign and manifest take any key path through --key.
const QString kKeyFileName = QStringLiteral("qvn-signing-key.pem");
constexpr qint64 kKeyFileMax = 64 * 1024;  // a PEM key is a few hundred bytes

// The private key's text; nullopt after saying why it cannot be read.
std::optional<QByteArray> readKeyFile(const QString &keyPath)
{
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        err(QStringLiteral("qvn-admin: %1: %2\n").arg(keyPath, keyFile.errorString()));
        return std::nullopt;
    }
    const QByteArray pem = keyFile.read(kKeyFileMax + 1);
    if (pem.size() > kKeyFileMax) {
        err(QStringLiteral("qvn-admin: %1: not a PEM private key (too large)\n").arg(keyPath));
        return std::nullopt;
    }
    return pem;
}

// A program number as the command line gives it: 1 to 6 decimal digits, 1..999999.
std::optional<qint32> programNumber(const QString &text)
{
    if (text.isEmpty() || text.size() > 6)
        return std::nullopt;
    for (const QChar ch : text)
        if (ch < u'0' || ch > u'9')
            return std::nullopt;
    const qint32 n = text.toInt();
    if (n < 1)
        return std::nullopt;
    return n;
}

}  // namespace

// The folder is made and the key pair generated before the key file is opened. The public key goes
// to standard output as the base64 of its raw bytes, on the last line.
int cmdKeygen(const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Makes an Ed25519 key pair for signing the updater program and the lists.\n"
        "The private key is written to DIR/qvn-signing-key.pem (PEM, readable by its owner\n"
        "only; an existing key is never replaced). The public key is printed on the last\n"
        "line as the base64 of its 32 raw bytes: the value of updater_key in the [security]\n"
        "section of the installations' qvn.conf."));
    p.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("The folder for the private key (made if missing)."));
    if (!parseCommand(p, args, 1))
        return 2;
    const QString dir = p.positionalArguments().at(0);
    if (!QDir().mkpath(dir)) {
        err(QStringLiteral("qvn-admin: cannot make the folder %1\n").arg(dir));
        return 1;
    }
    const QString path = QDir(dir).filePath(kKeyFileName);
    QString error;
    const auto pair = GenerateSigningKey(&error);
    if (!pair) {
        err(QStringLiteral("qvn-admin: %1\n").arg(error));
        return 1;
    }
    QFile f(path);
    // NewOnly makes open fail when the file exists, so an existing key is never overwritten; the
    // permissions given restrict the new file to its owner. exists() after the failure tells an
    // existing key apart from other open errors.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        err(QStringLiteral("qvn-admin: %1: %2\n")
                .arg(path, f.exists() ? QStringLiteral("a key is already there; it is not replaced") : f.errorString()));
        return 1;
    }
    // A short write or a failed flush removes the partial file; otherwise the next keygen into the
    // same folder would be refused by NewOnly over a broken key.
    if (f.write(pair->privatePem) != pair->privatePem.size() || !f.flush()) {
        err(QStringLiteral("qvn-admin: %1: %2\n").arg(path, f.errorString()));
        f.close();
        f.remove();
        return 1;
    }
    f.close();
    out(QStringLiteral("private key: %1\n").arg(path));
    out(QStringLiteral("public key (qvn.conf [security] updater_key):\n"));
    out(QString::fromLatin1(pair->publicKey.toBase64()) + u'\n');
    return 0;
}

// Signs FILE with the PEM key and writes the detached signature beside it as FILE.sig. --key is
// checked by hand because QCommandLineParser options are never required. SignFile reports both key
// and file problems through error, printed after the key path.
int cmdSign(const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Signs FILE with the Ed25519 private key PEM and writes the detached signature to\n"
        "FILE.sig: the base64 of the 64 raw signature bytes on one line. Publish FILE.sig\n"
        "beside FILE (qvn_update.exe.sig, 000123.mdb.sig)."));
    p.addOption({QStringLiteral("key"), QStringLiteral("The private key (PEM), as written by keygen."), QStringLiteral("PEM")});
    p.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The file to sign."));
    if (!parseCommand(p, args, 1))
        return 2;
    if (!p.isSet(QStringLiteral("key"))) {
        err(QStringLiteral("qvn-admin: --key PEM is required\n"));
        return 2;
    }
    const QString keyPath = p.value(QStringLiteral("key"));
    const auto pem = readKeyFile(keyPath);
    if (!pem)
        return 1;
    const QString file = p.positionalArguments().at(0);
    QString error;
    const auto signature = SignFile(*pem, file, &error);
    if (!signature) {
        err(QStringLiteral("qvn-admin: %1: %2\n").arg(keyPath, error));
        return 1;
    }
    const QString sigPath = file + QStringLiteral(".sig");
    // QSaveFile writes a temporary file and renames it onto FILE.sig at commit, so an existing
    // signature is replaced only by a complete one; returning before commit discards the temporary
    // file.
    QSaveFile sig(sigPath);
    const QByteArray text = SignatureFileText(*signature);
    if (!sig.open(QIODevice::WriteOnly) || sig.write(text) != text.size() || !sig.commit()) {
        err(QStringLiteral("qvn-admin: %1: %2\n").arg(sigPath, sig.errorString()));
        return 1;
    }
    out(sigPath + u'\n');
    return 0;
}

// Builds the signed manifest of a site tree. All input is checked first, each failure giving exit
// status 2: every option exactly once, the program number, the version form, and an expiry that is
// still ahead. Then the key is tried, the tree is read, the text is signed, and both files are
// written and committed, manifest first.
int cmdManifest(const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Writes the signed manifest of a program's update: FILE lists every regular file\n"
        "below DIR by its path relative to DIR (with / between folders), its size and its\n"
        "SHA-256, and FILE.sig is its detached signature in the form \"sign\" writes.\n"
        "Installations with updater_key keep only fetched files that match their entry.\n"
        "DIR is a copy of the site laid out like its FTP login root: www/dload/000123.mdb,\n"
        "www/dload/qvp000123.dat, www/itest.txt, www/mainte.txt, www/qvn_update.exe,\n"
        "www/files/... (names in lower case, as the publishing run stores them).\n"
        "\n"
        "Refused, nothing written: a key that is not an Ed25519 private key, DIR not a\n"
        "folder, a symbolic link anywhere below DIR (links are never followed; copy the\n"
        "file in), a pipe, socket or device, a name with a line end, another control\n"
        "character or a backslash, a name that is not UTF-8, a file that cannot be read\n"
        "(exit status 1); a missing or repeated option, a program, version or expiry that\n"
        "is not one, an expiry that is not in the future (exit status 2). Warned about:\n"
        "upper-case letters in a path, no www/dload/000123.mdb in DIR. FILE and FILE.sig\n"
        "are never listed, nor www/dload/000123.manifest(.sig): a manifest cannot name\n"
        "itself. Both files are written beside their final names and renamed into place\n"
        "when complete.\n"
        "\n"
        "The manifest is UTF-8 text, one line each:\n"
        "  qvn-manifest 1\n"
        "  program 000123\n"
        "  version 12.0.3\n"
        "  expires 2027-01-31T00:00:00Z\n"
        "  file <SHA-256, 64 lower-case hex digits> <size> <path>   (sorted by path)\n"
        "\n"
        "A release, with the key of \"keygen\" and the site tree in site/:\n"
        "  qvn-admin manifest --key keys/qvn-signing-key.pem --program 123 --version 12.0.3 \\\n"
        "      --expires 2027-01-31T00:00:00Z --root site --out 000123.manifest\n"
        "  cp 000123.manifest 000123.manifest.sig site/www/dload/000123.mdb \\\n"
        "      site/www/dload/qvp000123.dat /srv/inhouse/Master/upload/\n"
        "  qvn 38     # the changed data files first\n"
        "  qvn 48     # then the list, the customer data file, the manifest, its signature"));
    p.addOption({QStringLiteral("key"), QStringLiteral("The private key (PEM), as written by keygen."), QStringLiteral("PEM")});
    p.addOption({QStringLiteral("program"), QStringLiteral("The program number, 1 to 999999."), QStringLiteral("N")});
    p.addOption({QStringLiteral("version"),
                 QStringLiteral("The update's version: numbers joined by dots (12.0.3); an installation never "
                                "accepts a lower one than it accepted before."),
                 QStringLiteral("V")});
    p.addOption({QStringLiteral("expires"),
                 QStringLiteral("When installations stop accepting the manifest, UTC: YYYY-MM-DDTHH:MM:SSZ."),
                 QStringLiteral("TIME")});
    p.addOption({QStringLiteral("root"), QStringLiteral("The site tree."), QStringLiteral("DIR")});
    p.addOption({QStringLiteral("out"), QStringLiteral("The manifest to write (FILE.sig beside it)."), QStringLiteral("FILE")});
    if (!parseCommand(p, args, 0))
        return 2;
    // values() counts how often an option appeared: 0 reports it missing, and 2 or more reports
    // the repetition instead of quietly using one of the values.
    for (const char *name : {"key", "program", "version", "expires", "root", "out"}) {
        const QString option = QString::fromLatin1(name);
        const qsizetype n = p.values(option).size();
        if (n != 1) {
            err(n == 0 ? QStringLiteral("qvn-admin: --%1 is required\n").arg(option)
                       : QStringLiteral("qvn-admin: --%1 is given more than once\n").arg(option));
            return 2;
        }
    }
    SiteManifestRequest request;
    const QString programText = p.value(QStringLiteral("program"));
    const auto program = programNumber(programText);
    if (!program) {
        err(QStringLiteral("qvn-admin: --program needs a program number from 1 to 999999, not \"%1\"\n").arg(programText));
        return 2;
    }
    request.program = *program;
    request.version = p.value(QStringLiteral("version"));
    if (!IsManifestVersion(request.version)) {
        err(QStringLiteral("qvn-admin: --version needs numbers joined by dots (12.0.3; at most 8 numbers of at most "
                           "9 digits), not \"%1\"\n")
                .arg(request.version));
        return 2;
    }
    const QString expiresText = p.value(QStringLiteral("expires"));
    const auto expires = ParseManifestTime(expiresText);
    if (!expires) {
        err(QStringLiteral("qvn-admin: --expires needs a UTC time YYYY-MM-DDTHH:MM:SSZ, not \"%1\"\n").arg(expiresText));
        return 2;
    }
    // Every installation would refuse it: no use publishing it.
    if (*expires <= QDateTime::currentDateTimeUtc()) {
        err(QStringLiteral("qvn-admin: --expires %1 has already passed\n").arg(expiresText));
        return 2;
    }
    request.expires = *expires;
    request.root = p.value(QStringLiteral("root"));
    const QString outPath = p.value(QStringLiteral("out"));
    // Both output paths go into leaveOut: per the help text, the manifest and its signature are
    // never listed, even when --out points into the tree.
    const QString sigPath = outPath + kSignatureSuffix;
    request.leaveOut = {outPath, sigPath};

    // The key is tried before the tree is read, which may take a while.
    const QString keyPath = p.value(QStringLiteral("key"));
    const auto pem = readKeyFile(keyPath);
    if (!pem)
        return 1;
    QString error;
    // Signing an empty byte array only tests that the PEM is a usable private key; the resulting
    // signature is dropped.
    if (!SignBytes(*pem, QByteArray(), &error)) {
        err(QStringLiteral("qvn-admin: %1: %2\n").arg(keyPath, error));
        return 1;
    }

    QStringList warnings;
    // nullopt means the tree was refused and error says why; warnings are gathered even on success
    // and printed before signing.
    const auto manifest = BuildSiteManifest(request, &warnings, &error);
    if (!manifest) {
        err(QStringLiteral("qvn-admin: %1\n").arg(error));
        return 1;
    }
    // An --out name that differs from ManifestFileName for the program is only a warning, naming
    // the file to publish it as; both files are still written under --out.
    if (QFileInfo(outPath).fileName() != ManifestFileName(request.program))
        warnings << QStringLiteral("publish %1 as %2 (and its signature as %2%3)")
                        .arg(outPath, ManifestFileName(request.program), kSignatureSuffix);
    for (const QString &w : warnings)
        err(QStringLiteral("qvn-admin: warning: %1\n").arg(w));

    // The same bytes are signed here and written below, so the signature covers the manifest file
    // exactly.
    const QByteArray text = ManifestText(*manifest);
    const auto signature = SignBytes(*pem, text, &error);
    if (!signature) {
        err(QStringLiteral("qvn-admin: %1: %2\n").arg(keyPath, error));
        return 1;
    }
    const QByteArray sigText = SignatureFileText(*signature);
    // Both are written in full beside their places before either is renamed; a
    // signature that cannot be put in place takes the new manifest with it, so that no
    // manifest is left beside a signature of other bytes.
    QSaveFile manifestFile(outPath);
    QSaveFile sigFile(sigPath);
    // An early return here leaves both QSaveFile objects uncommitted, so their temporary files are
    // discarded and any existing files at outPath and sigPath stay as they were.
    if (!manifestFile.open(QIODevice::WriteOnly) || manifestFile.write(text) != text.size()) {
        err(QStringLiteral("qvn-admin: %1: %2\n").arg(outPath, manifestFile.errorString()));
        return 1;
    }
    if (!sigFile.open(QIODevice::WriteOnly) || sigFile.write(sigText) != sigText.size()) {
        err(QStringLiteral("qvn-admin: %1: %2\n").arg(sigPath, sigFile.errorString()));
        return 1;
    }
    // The manifest is committed first; the signature is committed only after that succeeds.
    if (!manifestFile.commit()) {
        err(QStringLiteral("qvn-admin: %1: %2\n").arg(outPath, manifestFile.errorString()));
        return 1;
    }
    if (!sigFile.commit()) {
        err(QStringLiteral("qvn-admin: %1: %2; %3 is removed again\n").arg(sigPath, sigFile.errorString(), outPath));
        // sigPath is removed as well, so no file is left under that name beside the removed
        // manifest.
        QFile::remove(outPath);
        QFile::remove(sigPath);
        return 1;
    }
    // Prints the output path, the program, version, expiry and number of file entries, then the
    // signature path on its own line.
    out(QStringLiteral("%1: program %2, version %3, expires %4, %5 files\n")
            .arg(outPath, ProgramNumberText(manifest->program), manifest->version, ManifestTimeText(manifest->expires))
            .arg(manifest->entries.size()));
    out(sigPath + u'\n');
    return 0;
}
