#include "platform/db/sqlshape.h"

#include "base/columnletter.h"

#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace qvn::db {

QString quoteIdent(const QString &name)
{
    QString n = name;
    n.replace(u'"', QStringLiteral("\"\""));
    return u'"' + n + u'"';
}

QString unquoteIdent(QString name)
{
    if (name.size() >= 2
        && ((name.front() == u'[' && name.back() == u']')
            || (name.front() == u'"' && name.back() == u'"')
            || (name.front() == u'`' && name.back() == u'`')))
        name = name.mid(1, name.size() - 2);
    return name;
}

std::optional<SingleTable> singleTable(const QString &sql)
{
    static const QRegularExpression re(
        QStringLiteral(
            "^\\s*SELECT\\s+(?!DISTINCT\\b)(?<list>.*?)\\s+FROM\\s+(?<table>\\[[^\\]]+\\]|\"[^\"]+\"|[^\\s,;()\\[\\]\"]+)"
            "(?:\\s+(?:AS\\s+)?(?!(?:WHERE|ORDER|GROUP|HAVING|LIMIT|JOIN|INNER|LEFT|CROSS|NATURAL|UNION)\\b)"
            "(?<alias>[^\\s,;()]+))?"
            "(?<rest>(?:\\s+(?:WHERE|ORDER)\\b.*)?)\\s*;?\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption
            | QRegularExpression::UseUnicodePropertiesOption);
    const auto m = re.match(sql);
    if (!m.hasMatch())
        return std::nullopt;
    const QString rest = m.captured(QStringLiteral("rest"));
    static const QRegularExpression notSimple(QStringLiteral("\\b(GROUP\\s+BY|UNION|JOIN|HAVING)\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    if (notSimple.match(rest).hasMatch())
        return std::nullopt;
    const QString list = m.captured(QStringLiteral("list"));
    if (list.contains(u'('))
        return std::nullopt;
    SingleTable s;
    s.table = unquoteIdent(m.captured(QStringLiteral("table")));
    const QString alias = m.captured(QStringLiteral("alias"));
    s.qualifier = alias.isEmpty() ? m.captured(QStringLiteral("table")) : alias;
    s.selectListStart = m.capturedStart(QStringLiteral("list"));
    return s;
}

bool isTableName(const QString &source)
{
    static const QRegularExpression re(QStringLiteral("^\\s*(\\[[^\\]]+\\]|[^\\s;()'\"]+)\\s*$"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re.match(source).hasMatch()
        && !source.trimmed().startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive);
}

bool changesSchema(const QString &sql)
{
    const QString t = sql.trimmed();
    return t.startsWith(QLatin1String("CREATE"), Qt::CaseInsensitive)
        || t.startsWith(QLatin1String("ALTER"), Qt::CaseInsensitive)
        || t.startsWith(QLatin1String("DROP"), Qt::CaseInsensitive);
}

namespace {

// The pieces of an SQL text, as far as the rewriting needs to tell them apart.
struct Token
{
    enum Kind { Space, Comment, String, Ident, Word, Param, Punct } kind;
    QString text;  // Ident: the name without its quotes; others: the text as written
};

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$' || c.unicode() >= 0x80;
}

// Splits a text into tokens; false (with why) for an unterminated quote or comment.
bool tokenize(const QString &sql, std::vector<Token> &out, QString &why)
{
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c.isSpace()) {
            qsizetype j = i;
            while (j < n && sql[j].isSpace())
                ++j;
            out.push_back({Token::Space, sql.mid(i, j - i)});
            i = j;
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            qsizetype j = sql.indexOf(u'\n', i);
            j = j < 0 ? n : j;
            out.push_back({Token::Comment, sql.mid(i, j - i)});
            i = j;
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            if (end < 0) {
                why = QStringLiteral("a comment is not closed");
                return false;
            }
            out.push_back({Token::Comment, sql.mid(i, end + 2 - i)});
            i = end + 2;
        } else if (c == u'\'' || c == u'"' || c == u'`' || c == u'[') {
            const QChar close = c == u'[' ? u']' : c;
            QString inner;
            qsizetype j = i + 1;
            bool closed = false;
            while (j < n) {
                if (sql[j] == close) {
                    // A doubled quote stands for one (not inside brackets).
                    if (close != u']' && j + 1 < n && sql[j + 1] == close) {
                        inner += close;
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                inner += sql[j++];
            }
            if (!closed) {
                why = c == u'\'' ? QStringLiteral("a quoted text is not closed")
                                 : QStringLiteral("a quoted name is not closed");
                return false;
            }
            if (c == u'\'')
                out.push_back({Token::String, sql.mid(i, j - i)});
            else
                out.push_back({Token::Ident, inner});
            i = j;
        } else if (isWordChar(c)) {
            qsizetype j = i;
            while (j < n && isWordChar(sql[j]))
                ++j;
            out.push_back({Token::Word, sql.mid(i, j - i)});
            i = j;
        } else if (c == u'?') {
            out.push_back({Token::Param, QStringLiteral("?")});
            ++i;
        } else {
            out.push_back({Token::Punct, QString(c)});
            ++i;
        }
    }
    return true;
}

}  // namespace

QString pgName(const QString &s)
{
    QString r = s;
    for (QChar &c : r) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    }
    return r;
}

namespace {

bool isWord(const Token &t, const char *word)
{
    return t.kind == Token::Word && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// The index of the next token that is not space or comment, from i on; size() when none.
size_t nextSignificant(const std::vector<Token> &t, size_t i)
{
    while (i < t.size() && (t[i].kind == Token::Space || t[i].kind == Token::Comment))
        ++i;
    return i;
}

// The index of the last significant token before i; npos when none.
size_t previousSignificant(const std::vector<Token> &t, size_t i)
{
    while (i > 0) {
        --i;
        if (t[i].kind != Token::Space && t[i].kind != Token::Comment)
            return i;
    }
    return std::string::npos;
}

// Words that end a column's type in a column definition.
bool endsType(const Token &t)
{
    static const char *const words[] = {"NOT", "NULL", "PRIMARY", "UNIQUE", "DEFAULT", "CHECK", "REFERENCES",
                                        "COLLATE", "CONSTRAINT", "GENERATED", "AS", "AUTOINCREMENT"};
    for (const char *w : words) {
        if (isWord(t, w))
            return true;
    }
    return false;
}

// Replaces the types in the column definitions of a CREATE TABLE text, in place.
void mapCreateTable(std::vector<Token> &t)
{
    size_t i = nextSignificant(t, 0);
    if (i >= t.size() || !isWord(t[i], "CREATE"))
        return;
    i = nextSignificant(t, i + 1);
    if (i < t.size() && (isWord(t[i], "TEMP") || isWord(t[i], "TEMPORARY")))
        i = nextSignificant(t, i + 1);
    if (i >= t.size() || !isWord(t[i], "TABLE"))
        return;
    // The table's name (possibly schema-qualified, possibly after IF NOT EXISTS), then "(".
    size_t open = i + 1;
    while (open < t.size() && !(t[open].kind == Token::Punct && t[open].text == QLatin1String("(")))
        ++open;
    if (open >= t.size())
        return;
    int depth = 0;
    size_t defStart = open + 1;
    std::vector<std::pair<size_t, size_t>> defs;  // [start, end) of each column definition
    size_t k = open;
    for (; k < t.size(); ++k) {
        if (t[k].kind != Token::Punct)
            continue;
        if (t[k].text == QLatin1String("(")) {
            ++depth;
        } else if (t[k].text == QLatin1String(")")) {
            if (--depth == 0) {
                defs.emplace_back(defStart, k);
                break;
            }
        } else if (t[k].text == QLatin1String(",") && depth == 1) {
            defs.emplace_back(defStart, k);
            defStart = k + 1;
        }
    }
    if (k >= t.size())
        return;
    // From the last definition backwards, so that the indexes of earlier ones stay valid.
    for (auto d = defs.rbegin(); d != defs.rend(); ++d) {
        const size_t nameAt = nextSignificant(t, d->first);
        if (nameAt >= d->second)
            continue;
        const Token &name = t[nameAt];
        if (name.kind == Token::Word
            && (isWord(name, "CONSTRAINT") || isWord(name, "PRIMARY") || isWord(name, "UNIQUE")
                || isWord(name, "CHECK") || isWord(name, "FOREIGN") || isWord(name, "EXCLUDE")))
            continue;
        if (name.kind != Token::Word && name.kind != Token::Ident)
            continue;
        // The type: words up to a constraint, with one parenthesised size after them.
        size_t typeStart = nextSignificant(t, nameAt + 1);
        size_t typeEnd = typeStart;
        QStringList words;
        while (typeEnd < d->second && t[typeEnd].kind == Token::Word && !endsType(t[typeEnd])) {
            words << t[typeEnd].text;
            typeEnd = nextSignificant(t, typeEnd + 1);
        }
        if (!words.isEmpty() && typeEnd < d->second && t[typeEnd].kind == Token::Punct
            && t[typeEnd].text == QLatin1String("(")) {
            size_t close = typeEnd;
            while (close < d->second && !(t[close].kind == Token::Punct && t[close].text == QLatin1String(")")))
                ++close;
            if (close < d->second)
                typeEnd = close + 1;
        }
        const QString columnName = name.kind == Token::Ident ? name.text : name.text;
        const Token mapped{Token::Word, pgColumnType(columnName, words.join(u' '))};
        if (words.isEmpty()) {
            t.insert(t.begin() + static_cast<std::ptrdiff_t>(nameAt + 1),
                     {Token{Token::Space, QStringLiteral(" ")}, mapped});
        } else {
            // Keep the space after the type, if the type ended before one.
            size_t lastTypeToken = typeEnd;
            while (lastTypeToken > typeStart && (t[lastTypeToken - 1].kind == Token::Space
                                                 || t[lastTypeToken - 1].kind == Token::Comment))
                --lastTypeToken;
            t.erase(t.begin() + static_cast<std::ptrdiff_t>(typeStart),
                    t.begin() + static_cast<std::ptrdiff_t>(lastTypeToken));
            t.insert(t.begin() + static_cast<std::ptrdiff_t>(typeStart), mapped);
        }
    }
}

// A grouped query without ORDER BY gets its groups from the embedded engine in the order
// of the grouping columns (as it did from the list tools' engine, and the runs read them
// in that order); the server hands them over in any order. Orders it by the grouping
// columns, in place.
void orderGroups(std::vector<Token> &t)
{
    const size_t first = nextSignificant(t, 0);
    if (first >= t.size() || !isWord(t[first], "SELECT"))
        return;
    constexpr size_t none = std::string::npos;
    size_t keysStart = none, keysEnd = none, tailAt = none, end = 0;
    int depth = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const Token &tok = t[i];
        if (tok.kind == Token::Punct) {
            if (tok.text == QLatin1String("("))
                ++depth;
            else if (tok.text == QLatin1String(")"))
                --depth;
        }
        if (tok.kind != Token::Space && tok.kind != Token::Comment
            && !(tok.kind == Token::Punct && tok.text == QLatin1String(";")))
            end = i + 1;
        if (depth != 0 || tok.kind != Token::Word)
            continue;
        const size_t next = nextSignificant(t, i + 1);
        const bool byFollows = next < t.size() && isWord(t[next], "BY");
        if (isWord(tok, "GROUP") && byFollows && keysStart == none) {
            keysStart = next + 1;
        } else if ((isWord(tok, "ORDER") && byFollows) || isWord(tok, "UNION") || isWord(tok, "INTERSECT")
                   || isWord(tok, "EXCEPT")) {
            return;  // ordered already, or a compound query: left as written
        } else if (isWord(tok, "HAVING") || isWord(tok, "WINDOW")) {
            if (keysStart != none && keysEnd == none)
                keysEnd = i;
        } else if (isWord(tok, "LIMIT") || isWord(tok, "OFFSET") || isWord(tok, "FETCH")) {
            if (keysStart != none && keysEnd == none)
                keysEnd = i;
            if (tailAt == none)
                tailAt = i;
        }
    }
    if (keysStart == none)
        return;
    if (keysEnd == none)
        keysEnd = end;
    std::vector<Token> order{{Token::Space, QStringLiteral(" ")},
                             {Token::Word, QStringLiteral("ORDER")},
                             {Token::Space, QStringLiteral(" ")},
                             {Token::Word, QStringLiteral("BY")}};
    for (size_t i = keysStart; i < keysEnd; ++i)
        order.push_back(t[i]);
    while (order.back().kind == Token::Space || order.back().kind == Token::Comment)
        order.pop_back();
    order.push_back({Token::Space, QStringLiteral(" ")});
    const size_t at = tailAt != none ? tailAt : end;
    t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), order.begin(), order.end());
}

}  // namespace

QString pgColumnType(const QString &column, const QString &declared)
{
    if (ColumnLetterKind(column) == ColumnLetter::Date)
        return QStringLiteral("timestamp");
    const QString t = declared.toUpper();
    if (t.isEmpty())
        return QStringLiteral("text");
    if (t.contains(QLatin1String("DATE")) || t.contains(QLatin1String("TIME")))
        return QStringLiteral("timestamp");
    auto any = [&](std::initializer_list<const char *> words) {
        for (const char *w : words) {
            if (t.contains(QLatin1String(w)))
                return true;
        }
        return false;
    };
    // The embedded engine's integers are 64-bit whatever the declaration; the checks of a
    // column's range are the recordset layer's, by the column's letter.
    if (any({"INT", "LONG", "SHORT", "BYTE", "COUNTER", "BIT", "YESNO", "BOOL"}))
        return QStringLiteral("bigint");
    // A declared width is not enforced by the embedded engine either.
    if (any({"CHAR", "TEXT", "CLOB", "MEMO", "STRING"}))
        return QStringLiteral("text");
    if (any({"REAL", "FLOA", "DOUB", "SINGLE", "CURRENCY", "MONEY"}))
        return QStringLiteral("double precision");
    if (any({"NUMERIC", "DECIMAL"}))
        return QStringLiteral("numeric");
    if (any({"BLOB", "BINARY", "OLE", "IMAGE", "BYTEA"}))
        return QStringLiteral("bytea");
    return declared;
}

PgText forPostgres(const QString &sql)
{
    std::vector<Token> t;
    QString why;
    if (!tokenize(sql, t, why))
        return {QString(), why};
    mapCreateTable(t);
    orderGroups(t);
    QString out;
    out.reserve(sql.size() + 16);
    int params = 0;
    std::vector<qsizetype> marks;  // where each "?" stands in out
    for (size_t i = 0; i < t.size(); ++i) {
        const Token &tok = t[i];
        // The server cuts a longer name to its first 63 bytes without an error, so that
        // two long names with one beginning (CD configuration tables of long host names)
        // would be one table: such a name is refused instead.
        if ((tok.kind == Token::Ident || tok.kind == Token::Word) && pgName(tok.text).toUtf8().size() > kPgMaxNameBytes)
            return {QString(), QStringLiteral("the name %1 is longer than the server keeps (%2 bytes)")
                                   .arg(tok.text)
                                   .arg(kPgMaxNameBytes)};
        switch (tok.kind) {
        case Token::Ident:
            out += quoteIdent(pgName(tok.text));
            break;
        case Token::Param: {
            ++params;
            // "x IS ?" compares NULL with NULL as equal; the server spells that
            // "IS NOT DISTINCT FROM".
            const size_t prev = previousSignificant(t, i);
            if (prev != std::string::npos && isWord(t[prev], "IS")) {
                out += QStringLiteral("NOT DISTINCT FROM ?");
            } else if (prev != std::string::npos && isWord(t[prev], "NOT")) {
                const size_t before = previousSignificant(t, prev);
                if (before != std::string::npos && isWord(t[before], "IS")) {
                    // "IS NOT" is already written out; take back the "NOT".
                    const qsizetype at = out.lastIndexOf(t[prev].text);
                    out.truncate(at);
                    out += QStringLiteral("DISTINCT FROM ?");
                } else {
                    out += tok.text;
                }
            } else {
                out += tok.text;
            }
            marks.push_back(out.size() - 1);
            break;
        }
        case Token::Punct:
            if (tok.text == QLatin1String(";")) {
                if (nextSignificant(t, i + 1) < t.size())
                    return {QString(), QStringLiteral("the text holds more than one statement")};
                break;  // a closing ";" is dropped
            }
            out += tok.text;
            break;
        default:
            out += tok.text;
            break;
        }
    }
    QString numbered;
    numbered.reserve(out.size() + 3 * qsizetype(marks.size()));
    qsizetype from = 0;
    for (size_t m = 0; m < marks.size(); ++m) {
        numbered += QStringView(out).mid(from, marks[m] - from);
        numbered += u'$' + QString::number(m + 1);
        from = marks[m] + 1;
    }
    numbered += QStringView(out).mid(from);
    return {out, QString(), params, numbered};
}

}  // namespace qvn::db
