#pragma once
#include "lists/sites.h"

#include <QList>
#include <QString>
#include <stdexcept>

namespace qvn {

class LogBox;

// mainte.txt, the redirection file: two tables of sections, each saying "a customer who
// reaches this site (connection text and download folder) goes to that one instead".
// The updater reads the file; the maker's tool writes it.

struct Redirection
{
    QString fromUrl;   // scrambled
    QString fromPath;
    QString toUrl;     // scrambled
    QString toPath;
};

// Section name bases of the two tables.
inline constexpr const char *kListSetting = "List Setting";
inline constexpr const char *kDataSetting = "Data Setting";

// The largest mainte.txt that is read: a real one holds a few sections of four short
// lines each, and even thousands of sections stay far below this.
inline constexpr qint64 kMainteFileMaxBytes = 8 * 1024 * 1024;

// Both redirection tables of one mainte.txt, from one reading of the file.
struct MainteTables
{
    QList<Redirection> list;  // the "List Setting" sections
    QList<Redirection> data;  // the "Data Setting" sections
    QString problem;          // why an existing file was not read (too large); empty otherwise
};

// Reads a mainte.txt (in the ANSI code page) once and takes both tables from it: for each
// table the sections base & 1, base & 2, ... up to the first whose "From Url" is empty or
// missing. A missing file, or one that cannot be decoded, gives empty tables. A file
// larger than kMainteFileMaxBytes is not read at all: empty tables, as for a file that
// cannot be read, and the reason goes to the log box when one is given.
MainteTables ReadMainteFile(const QString &mainteFile, LogBox *log = nullptr);

// One of the two tables of a mainte.txt, read as ReadMainteFile reads it.
QList<Redirection> ReadRedirections(const QString &mainteFile, const QString &sectionBase);

// Applies the first entry whose "From Url" names the current host, user and password
// and whose "From Path" is the current download folder (exact comparisons): the site
// becomes the entry's "To   Url" and "To   Path". An entry whose "From Url" or
// "To   Url" cannot be unscrambled never matches. Returns the 1-based number of the
// entry applied, 0 when none matched.
// The entries name the sites with their built-in logins: the current site's login and
// each entry's "From Url" and "To   Url" logins are taken through UseConfiguredLogin
// before they are compared and used, so a site whose login qvn.conf sets still matches
// its entries and is reached with its configured login. When no entry matches, the site
// keeps its host and folder, with that login.
int ApplyRedirection(const QvnConfig &config, const QList<Redirection> &table, quint8 keyA, quint8 keyB,
                     CurrentSite &site);
// The same with the built-in logins only (no site login configured).
int ApplyRedirection(const QList<Redirection> &table, quint8 keyA, quint8 keyB, CurrentSite &site);

// One redirection entry in plain form, for writing mainte.txt.
struct PlainRedirection
{
    int line;   // where the entry came from, for error messages (0 when it has no line)
    bool data;  // false: "List Setting" table, true: "Data Setting" table
    QString fromConnection;
    QString fromPath;
    QString toConnection;
    QString toPath;
};

// An entry MainteText cannot write, naming the entry's line.
class MainteWriteError : public std::runtime_error
{
public:
    MainteWriteError(int line, const QString &message);
    int line() const { return m_line; }
    QString message() const { return m_message; }

private:
    int m_line;
    QString m_message;
};

// The mainte.txt text for the entries (connection texts scrambled), sections numbered
// from 1 in each table in the order given, list table first, CR LF line ends. Raises
// MainteWriteError for an entry ReadRedirections/ApplyRedirection would not read back
// as written: a connection text that does not survive scrambling, or a value longer
// than the profile reader keeps.
QString MainteText(const QList<PlainRedirection> &entries, quint8 keyA, quint8 keyB);

}  // namespace qvn
