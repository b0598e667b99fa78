#pragma once
#include <QDateTime>
#include <QFileDevice>
#include <QString>

namespace qvn {

class Sha256;

class D000F;

// True when a plain file matches path (the last component may hold "?" and "*";
// names compare without regard to case). Never throws.
bool FileExists(const QString &path);

// True when a file or folder matches path. Never throws.
bool FolderExists(const QString &path);

// Creates every missing folder along path ("\" and "/" both separate). Returns true
// when every folder exists afterwards (an empty path names none), false when one could
// not be made.
[[nodiscard]] bool CreateFolderPath(const QString &path);

// Size and modification time of a file. A missing file is the caller's error: throws
// RunError.
qint64 GetFileSize(const QString &path);
QDateTime GetFileModified(const QString &path);

// Error numbers of CopyLocalFile besides the file system's own.
inline constexpr qint16 kCopyCancelled = 18;  // the cancel button was pressed during the copy
inline constexpr qint16 kCopyTooLarge = 62;   // the source holds more than maxBytes

// Copies source to destination (replacing it) with the progress display reset and the
// copy's log lines. Returns 0 on success, else the copy's error number; size receives
// the destination's size on success and is left alone on failure. A failed copy leaves
// an existing destination as it was. The copy goes in chunks and yields to the event
// loop as it goes; the window's cancel button ends it (kCopyCancelled), and a source
// longer than maxBytes (negative: no bound) ends it as soon as that shows (kCopyTooLarge),
// so a source without end (a device, a pipe) cannot hold the run. digest (may be null) is
// reset and fed every byte written, so it holds the copy's SHA-256 when the copy succeeds.
qint16 CopyLocalFile(D000F &window, const QString &source, const QString &destination, qint64 &size,
                     qint64 maxBytes = -1, Sha256 *digest = nullptr);

// Copies source over destination through a temporary file beside it, renamed into place
// only when complete: a failed copy leaves an existing destination as it was. Returns
// NoError or what went wrong. No log lines, no progress display.
QFileDevice::FileError CopyFileReplacing(const QString &source, const QString &destination);

// Moves source onto destination in one rename (same file system), replacing what is
// there, so that the destination is never missing or half written; false when it failed.
[[nodiscard]] bool MoveFileReplacing(const QString &source, const QString &destination);

// One value of an INI-format file (Windows profile rules, at most 1023 characters).
QString ReadIniString(const QString &section, const QString &key, const QString &defaultValue,
                      const QString &path);

// The value of key in a connection text "URL=...;UserName=...;Password=...;". value
// becomes empty when the key is missing or its value has no closing ";".
void GetConnField(const QString &connection, const QString &key, QString &value);

}  // namespace qvn
