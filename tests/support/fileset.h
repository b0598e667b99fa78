#pragma once
#include <QString>
#include <QStringList>

namespace qvn::test {

// A set of equal-sized files the benchmarks transfer: <folder>0000.dat, <folder>0001.dat,
// ... in base/folder.
struct FileSet
{
    QString folder;
    QStringList names;
    qint64 size = 0;
};

// Writes count files of size bytes (pattern bytes, written a megabyte at a time) into
// base/folder. On a file that cannot be written returns an empty set of names and puts
// the file's name into *failed.
FileSet MakeFileSet(const QString &base, const QString &folder, int count, qint64 size, QString *failed);

}  // namespace qvn::test
