/*
 * Parses the text of the FTP control connection. ReplyReader buffers incoming bytes and cuts them
 * into complete single- or multi-line replies, keeping its place between calls so that each line
 * is scanned once. The free functions take a data port out of a 227 or 229 reply and a size out of
 * a 213 reply, and check argument text for characters that would break a command line. Bad input
 * gives nullopt or a failed reader, never an exception.
 */
#include "platform/net/ftpreply.h"

namespace qvn::ftp {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads an unsigned decimal number of at most maxDigits digits at pos; advances pos.
std::optional<int> readNumber(QByteArrayView s, qsizetype &pos, int maxDigits)
{
    // The digit count bounds the value so the int cannot overflow: with maxDigits 3, "255," reads
    // 255 and stops at the comma, while "1234" gives nullopt at its fourth digit.
    qsizetype start = pos;
    int value = 0;
    while (pos < s.size() && isDigit(s[pos])) {
        if (pos - start >= maxDigits)
            return std::nullopt;
        value = value * 10 + (s[pos] - '0');
        ++pos;
    }
    if (pos == start)
        return std::nullopt;
    return value;
}

}  // namespace

bool isReplyCode(QByteArrayView d)
{
    return d.size() >= 3 && d[0] >= '1' && d[0] <= '5' && isDigit(d[1]) && isDigit(d[2]);
}

void ReplyReader::reset()
{
    // Clearing m_fault here is the one way out of a failed state.
    m_buffer.clear();
    m_start = 0;
    m_scanned = 0;
    m_code = 0;
    m_fault = Fault::None;
}

void ReplyReader::feed(QByteArrayView bytes)
{
    // A failed reader takes no more bytes, so a server that keeps sending after a fault costs no
    // memory.
    if (m_fault != Fault::None)
        return;
    // Drop the replies already handed out before growing the buffer.
    if (m_start > 0) {
        // m_scanned moves with the buffer so scanning resumes inside the same unfinished line:
        // m_start 40 and m_scanned 55 become 0 and 15.
        m_buffer.remove(0, m_start);
        m_scanned -= m_start;
        m_start = 0;
    }
    m_buffer.append(bytes.data(), bytes.size());
}

ReplyReader::Result ReplyReader::next(Reply &out)
{
    if (m_fault != Fault::None)
        return Result::Failed;
    for (;;) {
        // Searching from m_scanned rather than m_start means each byte of a long multi-line reply
        // is looked at once, however often feed and next alternate.
        const qsizetype nl = m_buffer.indexOf('\n', m_scanned);
        if (nl < 0) {
            // An unfinished line: fail as soon as it cannot fit any more, so that a
            // server sending megabytes without a line end costs no memory.
            if (m_buffer.size() - m_scanned > kMaxLine)
                m_fault = Fault::LineTooLong;
            else if (m_buffer.size() - m_start > kMaxReply)
                m_fault = Fault::ReplyTooLong;
            return m_fault == Fault::None ? Result::NeedMore : Result::Failed;
        }
        QByteArrayView line(m_buffer.constData() + m_scanned, nl - m_scanned);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > kMaxLine) {
            m_fault = Fault::LineTooLong;
            return Result::Failed;
        }
        // nl + 1 - m_start covers the whole reply so far, so the bound counts line ends and every
        // earlier line of a multi-line reply.
        if (nl + 1 - m_start > kMaxReply) {
            m_fault = Fault::ReplyTooLong;
            return Result::Failed;
        }
        m_scanned = nl + 1;
        bool last = false;
        if (m_code == 0) {
            // A fourth character, when present, must be a blank or a hyphen: "200 OK" and "200"
            // end at once, "200-" opens a multi-line reply, and "200x" is BadCode.
            if (!isReplyCode(line) || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
                m_fault = Fault::BadCode;
                return Result::Failed;
            }
            const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
            if (line.size() > 3 && line[3] == '-')
                m_code = code;
            else
                last = true;
            out.code = code;
        } else {
            // Inside a multi-line reply any text may appear; only "ddd " (or a bare
            // "ddd") with the opening code ends it.
            const char a = char('0' + m_code / 100), b = char('0' + m_code / 10 % 10), c = char('0' + m_code % 10);
            // With m_code 226, "226 done" and "226" end the reply, but "226-more" and " 226 done"
            // do not.
            last = line.size() >= 3 && line[0] == a && line[1] == b && line[2] == c
                   && (line.size() == 3 || line[3] == ' ');
            out.code = m_code;
        }
        if (last) {
            // raw is a copy of every line from m_start to this line's end, line ends kept; moving
            // m_start past it marks it as handed out for holdsBytes() and the next feed.
            out.raw = m_buffer.mid(m_start, m_scanned - m_start);
            m_start = m_scanned;
            m_code = 0;
            return Result::Ready;
        }
    }
}

std::optional<quint16> parsePasvPort(QByteArrayView reply)
{
    // Starting at the fifth byte skips the code, so the 2 of "227" is never taken as h1; any text
    // before the first digit is skipped.
    qsizetype pos = 4 < reply.size() ? 4 : reply.size();
    while (pos < reply.size() && !isDigit(reply[pos]))
        ++pos;
    int numbers[6];
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            // Blanks are allowed only after a comma, so "1, 2" passes and "1 ,2" fails.
            if (pos >= reply.size() || reply[pos] != ',')
                return std::nullopt;
            ++pos;
            while (pos < reply.size() && reply[pos] == ' ')
                ++pos;
        }
        const auto n = readNumber(reply, pos, 3);
        if (!n || *n > 255)
            return std::nullopt;
        numbers[i] = *n;
    }
    // p1 19 and p2 137 give 19 x 256 + 137 = 4873; "0,0" gives port 0, which is refused.
    const int port = numbers[4] * 256 + numbers[5];
    if (port < 1)
        return std::nullopt;
    return static_cast<quint16>(port);
}

std::optional<quint16> parseEpsvPort(QByteArrayView reply)
{
    const qsizetype open = reply.indexOf('(');
    if (open < 0 || open + 5 > reply.size())
        return std::nullopt;
    qsizetype pos = open + 1;
    const char d = reply[pos];
    // The delimiter must be printable ASCII and not a digit, or it could not be told apart from
    // the port.
    if (d < 33 || d > 126 || isDigit(d))
        return std::nullopt;
    if (reply[pos + 1] != d || reply[pos + 2] != d)
        return std::nullopt;
    pos += 3;
    const auto port = readNumber(reply, pos, 5);
    if (!port || *port < 1 || *port > 65535)
        return std::nullopt;
    if (pos + 1 >= reply.size() || reply[pos] != d || reply[pos + 1] != ')')
        return std::nullopt;
    return static_cast<quint16>(*port);
}

std::optional<qint64> parseSizeReply(QByteArrayView reply)
{
    if (reply.size() < 5 || !reply.startsWith("213 ") || !isDigit(reply[4]))
        return std::nullopt;
    qint64 value = 0;
    for (qsizetype pos = 4; pos < reply.size() && isDigit(reply[pos]); ++pos) {
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
            return std::nullopt;
        value = value * 10 + (reply[pos] - '0');
    }
    return value;
}

bool hasForbiddenControlChar(const QString &text)
{
    for (const QChar c : text) {
        if (c == u'\r' || c == u'\n' || c == u'\0')
            return true;
    }
    return false;
}

}  // namespace qvn::ftp
