/*
 * Converts values between the form runs use and the form the engines store. Dates are written as
 * "yyyy-MM-dd HH:mm:ss" text and read back by a fast fixed-width parser, with slower format
 * fallbacks. Names are quoted for SQL. kindOf picks a column's Kind from its name's letter or its
 * declared type. toField (on reading) and toStored (on writing) switch on that Kind and throw
 * ValueError when a value does not fit.
 */
#include "platform/db/dbvalues.h"

#include "base/columnletter.h"
#include "base/rounding.h"
#include "platform/db/database.h"
#include "platform/db/sqlshape.h"

#include <QDateTime>

#include <cmath>
#include <cstdio>

namespace qvn {

QString dbDateText(const QDateTime &t)
{
    // Written by hand: this runs once per date written, and QDateTime::toString with
    // a format is slow enough to dominate a pass over a large list.
    const QDate d = t.date();
    const QTime tm = t.time();
    char buf[32];
    // Milliseconds are dropped, and %04d pads a short year to four digits, so the text keeps the
    // 19 characters parseStoredDate requires.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(), tm.hour(),
                  tm.minute(), tm.second());
    return QString::fromLatin1(buf);
}

// Tries the exact stored form, then the same after trimming, then the three looser formats in
// order; the first valid result wins. On failure it returns an invalid QDateTime with *ok false;
// ok may be null.
QDateTime dbDateFromText(const QString &text, bool *ok)
{
    if (const auto fast = db::parseStoredDate(text)) {
        if (ok)
            *ok = true;
        return *fast;
    }
    static const char *formats[] = {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm", "yyyy-MM-dd"};
    const QString s = text.trimmed();
    if (const auto trimmed = db::parseStoredDate(s)) {
        if (ok)
            *ok = true;
        return *trimmed;
    }
    // A text holding only a date part matches only the last format.
    for (const char *f : formats) {
        QDateTime t = QDateTime::fromString(s, QString::fromLatin1(f));
        if (t.isValid()) {
            if (ok)
                *ok = true;
            return t;
        }
    }
    if (ok)
        *ok = false;
    return {};
}

QString SqlIdentifier(const QString &name)
{
    // Empty names and names holding U+0000 are refused before quoting, with a DbError rather than
    // a ValueError.
    if (name.isEmpty() || name.contains(QChar(0)))
        throw DbError(QStringLiteral("a name that cannot be quoted as an identifier: \"%1\"").arg(name));
    return db::quoteIdent(name);
}

// The first unquotable name throws, so nothing partial is returned; an empty list gives an empty
// string.
QString SqlIdentifiers(const QStringList &names)
{
    QStringList quoted;
    quoted.reserve(names.size());
    for (const QString &n : names)
        quoted << SqlIdentifier(n);
    return quoted.join(QStringLiteral(", "));
}

// Only doubles each single quote (it's becomes it''s); the surrounding quotes are left to the
// caller.
QString SqlQuoted(const QString &value)
{
    QString v = value;
    return v.replace(u'\'', QStringLiteral("''"));
}

namespace db {

Kind kindOf(const QString &column, const QString &declared)
{
    switch (ColumnLetterKind(column)) {
    case ColumnLetter::Text: return Kind::Text;
    case ColumnLetter::Int32: return Kind::Int32;
    case ColumnLetter::Int16: return Kind::Int16;
    case ColumnLetter::Date: return Kind::Date;
    case ColumnLetter::None: break;
    }
    // The name's letter wins; only a name with ColumnLetter::None reaches these case-insensitive
    // substring tests, in order, so DATE or TIME beats INT: "DATETIME" is Date, "BIGINT" Integer,
    // "VARCHAR(20)" Text, an empty type Other.
    const QString t = declared.toUpper();
    if (t.contains(QLatin1String("DATE")) || t.contains(QLatin1String("TIME")))
        return Kind::Date;
    if (t.contains(QLatin1String("INT")))
        return Kind::Integer;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("TEXT"))
        || t.contains(QLatin1String("CLOB")))
        return Kind::Text;
    return Kind::Other;
}

std::optional<QDateTime> parseStoredDate(QStringView s)
{
    // Exactly 19 characters, with '-' at 4 and 7, ' ' or 'T' at 10, and ':' at 13 and 16.
    if (s.size() != 19 || s[4] != u'-' || s[7] != u'-' || (s[10] != u' ' && s[10] != u'T') || s[13] != u':'
        || s[16] != u':')
        return std::nullopt;
    // Reads len ASCII digits starting at from; any other character, a sign or a space included,
    // gives false.
    auto num = [&](int from, int len, int &out) {
        out = 0;
        for (int i = from; i < from + len; ++i) {
            const char16_t c = s[i].unicode();
            if (c < u'0' || c > u'9')
                return false;
            out = out * 10 + (c - u'0');
        }
        return true;
    };
    int y, mo, d, h, mi, se;
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, se))
        return std::nullopt;
    const QDate date(y, mo, d);
    const QTime time(h, mi, se);
    // QDate and QTime reject impossible fields such as month 13 or hour 24, which gives nullopt.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

QVariant toField(Kind kind, const QString &column, const QVariant &stored)
{
    // NULL comes back as an invalid QVariant for every kind, with no check.
    if (stored.isNull())
        return {};
    bool ok = true;
    // Each case returns on success and breaks on failure to the shared throw below. For example, a
    // stored 40000 throws for Int16 and returns 40000 for Int32. Int16 comes back as a plain int.
    switch (kind) {
    case Kind::Text:
        return stored.toString();
    case Kind::Int32: {
        const qint64 v = stored.toLongLong(&ok);
        if (!ok || v < INT32_MIN || v > INT32_MAX)
            break;
        return QVariant(static_cast<qint32>(v));
    }
    case Kind::Int16: {
        const qint64 v = stored.toLongLong(&ok);
        if (!ok || v < INT16_MIN || v > INT16_MAX)
            break;
        return QVariant(static_cast<int>(v));
    }
    case Kind::Integer: {
        const qint64 v = stored.toLongLong(&ok);
        if (!ok)
            break;
        return QVariant(v);
    }
    case Kind::Date: {
        const QDateTime t = dbDateFromText(stored.toString(), &ok);
        if (!ok)
            break;
        return t;
    }
    case Kind::Other:
        return stored;
    }
    throw ValueError{QStringLiteral("column %1 holds \"%2\", which does not fit its kind").arg(column, stored.toString())};
}

QVariant toStored(Kind kind, const QString &column, const QVariant &value)
{
    // Invalid and null values are stored as NULL for every kind.
    if (!value.isValid() || value.isNull())
        return QVariant();
    auto integer = [&](qint64 lo, qint64 hi) -> QVariant {
        qint64 v = 0;
        bool ok = true;
        const int type = value.typeId();
        if (type == QMetaType::Bool) {
            v = value.toBool() ? -1 : 0;  // the program's true is -1
        } else if (type == QMetaType::Double || type == QMetaType::Float) {
            const double d = value.toDouble();
            // The half-unit slack lets values that round into range pass. NaN and infinity are
            // refused before the cast. For Int16, 32767.6 passes this check but rounds to 32768
            // and is then refused by the range check below.
            if (!std::isfinite(d) || d < lo - 0.5 || d > hi + 0.5)
                ok = false;
            else
                v = static_cast<qint64>(roundHalfEven(d));
        } else {
            v = value.toLongLong(&ok);
        }
        if (!ok)
            throw ValueError{QStringLiteral("\"%1\" is not a whole number for column %2").arg(value.toString(), column)};
        if (v < lo || v > hi)
            throw ValueError{QStringLiteral("%1 is out of range for column %2").arg(v).arg(column)};
        return QVariant(v);
    };
    switch (kind) {
    case Kind::Text:
        return value.toString();
    case Kind::Int32:
        return integer(INT32_MIN, INT32_MAX);
    case Kind::Int16:
        return integer(INT16_MIN, INT16_MAX);
    case Kind::Integer:
        return integer(INT64_MIN, INT64_MAX);
    case Kind::Date: {
        // A QDate is stored at midnight. Any other value is read as text by dbDateFromText and
        // rewritten in the 19-character form.
        if (value.typeId() == QMetaType::QDateTime)
            return dbDateText(value.toDateTime());
        if (value.typeId() == QMetaType::QDate)
            return dbDateText(QDateTime(value.toDate(), QTime(0, 0)));
        bool ok = false;
        const QDateTime t = dbDateFromText(value.toString(), &ok);
        if (!ok)
            throw ValueError{QStringLiteral("\"%1\" is not a date for column %2").arg(value.toString(), column)};
        return dbDateText(t);
    }
    case Kind::Other:
        return value;
    }
    // Reached only for a kind value outside the enum's named members.
    return value;
}

}  // namespace db
}  // namespace qvn
