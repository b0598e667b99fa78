#pragma once
#include <QByteArray>
#include <QString>

#include <source_location>

namespace qvn::test {

// The tests' whole-file helpers. When one of them cannot do its job it records a failure
// of the running test that names the path and the caller's line, so that a test never
// goes on with a file that is not what it set up or expects. A test that expects a file
// to be absent says so with QFile::exists; a read is always a read of a file that must
// be there.

// Writes a whole file, creating its folder. False (and a failure recorded) when it cannot.
bool writeFile(const QString &path, const QByteArray &bytes,
               std::source_location where = std::source_location::current());

// A whole file's bytes. A file that cannot be read records a failure and yields the text
// "<no file PATH>", so that a missing file never compares equal to an empty one either.
QByteArray readFile(const QString &path, std::source_location where = std::source_location::current());

// The SHA-256 of a whole file's bytes (to show that a file stayed as it was); a file
// that cannot be read records a failure, as for readFile.
QByteArray fileHash(const QString &path, std::source_location where = std::source_location::current());

}  // namespace qvn::test
