#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <limits>
#include <optional>

namespace qvn::ftp {

// One complete FTP reply (RFC 959 section 4.2): its three-digit code and every line
// of it exactly as the server sent it, line ends included.
struct Reply
{
    int code = 0;
    QByteArray raw;
    QString text() const { return QString::fromUtf8(raw); }
};

// Incremental reader of the control connection: bytes go in as they arrive, complete
// replies come out. A multi-line reply starts with "ddd-" and ends at the first line
// that starts with the same three digits and a blank (RFC 959 4.2); lines may end in
// CR LF or a bare LF. Memory is bounded: a line longer than kMaxLine, or a reply
// longer than kMaxReply, or a line that should start a reply but does not start with
// a valid code, puts the reader into a failed state that it never leaves (the
// connection cannot be trusted any more).
class ReplyReader
{
public:
    static constexpr qsizetype kMaxLine = 8192;
    static constexpr qsizetype kMaxReply = 65536;

    enum class Result { NeedMore, Ready, Failed };
    enum class Fault { None, LineTooLong, ReplyTooLong, BadCode };

    // Appends received bytes. Cheap; the parsing happens in next().
    void feed(QByteArrayView bytes);
    // Takes the next complete reply out of what was fed.
    [[nodiscard]] Result next(Reply &out);
    Fault fault() const { return m_fault; }
    // True while bytes were fed that no reply handed out so far holds.
    bool holdsBytes() const { return m_buffer.size() > m_start; }
    void reset();

private:
    QByteArray m_buffer;      // received bytes; those before m_start were handed out already
    qsizetype m_start = 0;    // where the current reply begins
    qsizetype m_scanned = 0;  // end of the complete lines of the current reply seen so far
    int m_code = 0;        // code of a multi-line reply in progress, 0 when none
    Fault m_fault = Fault::None;
};

// Valid reply code: three digits, the first 1 to 5 (RFC 959 4.2).
bool isReplyCode(QByteArrayView digits);

// Port of a 227 reply "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)". The address
// part is checked for shape only and never used: the data connection always goes to
// the control connection's peer. nullopt unless six numbers 0..255 are found and the
// port is 1..65535.
std::optional<quint16> parsePasvPort(QByteArrayView reply);

// Port of a 229 reply "229 Entering Extended Passive Mode (|||port|)" (RFC 2428 3):
// the delimiter is the character after "(", the three fields before the port empty.
std::optional<quint16> parseEpsvPort(QByteArrayView reply);

// Size of a 213 reply "213 <size>": the digits that start at the fifth character, up
// to the first non-digit. nullopt unless the reply starts "213 " followed by a digit,
// or when the value does not fit in 63 bits.
std::optional<qint64> parseSizeReply(QByteArrayView reply);

// True when text holds a character that must never reach the control connection
// inside an argument: CR, LF or NUL would end or split the command line.
bool hasForbiddenControlChar(const QString &text);

}  // namespace qvn::ftp
