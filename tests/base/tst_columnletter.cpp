#include "base/columnletter.h"

#include <QTest>

using namespace qvn;

Q_DECLARE_METATYPE(qvn::ColumnLetter)

// The rule the database layer converts values by and the list tables are declared by:
// only a name of one letter and three ASCII digits has a kind from its letter.
class TstColumnLetter : public QObject
{
    Q_OBJECT
private slots:
    void kinds_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<ColumnLetter>("kind");
        QTest::addRow("M text") << "M010" << ColumnLetter::Text;
        QTest::addRow("A text") << "A013" << ColumnLetter::Text;
        QTest::addRow("L 32-bit") << "L000" << ColumnLetter::Int32;
        QTest::addRow("I 16-bit") << "I001" << ColumnLetter::Int16;
        QTest::addRow("D date") << "D002" << ColumnLetter::Date;
        // PostgreSQL hands back the names it folded to lower case.
        QTest::addRow("lower-case l") << "l010" << ColumnLetter::Int32;
        QTest::addRow("lower-case d") << "d000" << ColumnLetter::Date;
        QTest::addRow("lower-case i") << "i000" << ColumnLetter::Int16;
        // Other names keep their declared type: the first letter alone says nothing.
        QTest::addRow("ID") << "ID" << ColumnLetter::None;
        QTest::addRow("Date") << "Date" << ColumnLetter::None;
        QTest::addRow("four digits") << "L0000" << ColumnLetter::None;
        QTest::addRow("two digits") << "L00" << ColumnLetter::None;
        QTest::addRow("letter not in the rule") << "X000" << ColumnLetter::None;
        QTest::addRow("digit is a letter") << "L00a" << ColumnLetter::None;
        QTest::addRow("full-width digits") << QStringLiteral("L０００") << ColumnLetter::None;
        QTest::addRow("full-width letter") << QStringLiteral("Ｌ000") << ColumnLetter::None;
        QTest::addRow("row id column") << "qvn_rowid__" << ColumnLetter::None;
        QTest::addRow("empty") << "" << ColumnLetter::None;
    }
    void kinds()
    {
        QFETCH(QString, column);
        QFETCH(ColumnLetter, kind);
        QCOMPARE(ColumnLetterKind(column), kind);
    }
};

QTEST_GUILESS_MAIN(TstColumnLetter)
#include "tst_columnletter.moc"
