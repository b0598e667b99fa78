/*
 * Converts between Unicode text and a process-wide code page through iconv, always by way of
 * UTF-8. The code page name lives in one static string, which starts as CP932 until
 * setAnsiCodePage changes it. Each conversion opens a fresh converter for whatever name is set at
 * that moment. The strict calls give nullopt on any unmappable byte or character. encodeAnsiLossy
 * retries character by character and puts "?" for each character that fails.
 */
#include "platform/os/codepage.h"

#include <cerrno>
#include <iconv.h>

namespace qvn {
namespace {

QString &currentCodePage()
{
    static QString name = QStringLiteral("CP932");
    return name;
}

// Converts with iconv; returns nullopt on an invalid or unmappable sequence.
std::optional<QByteArray> convert(const QByteArray &in, const char *to, const char *from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    QByteArray out;
    // Four output bytes per input byte plus 16 is only a first guess. On E2BIG the buffer doubles,
    // and the write position is rebuilt from its offset, because the resize may move the data.
    out.resize(in.size() * 4 + 16);
    char *src = const_cast<char *>(in.constData());
    size_t srcLeft = static_cast<size_t>(in.size());
    char *dst = out.data();
    size_t dstLeft = static_cast<size_t>(out.size());
    bool ok = true;
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
            if (errno == E2BIG) {
                const auto used = dst - out.data();
                out.resize(out.size() * 2);
                dst = out.data() + used;
                dstLeft = static_cast<size_t>(out.size() - used);
                continue;
            }
            ok = false;  // EILSEQ or EINVAL: bytes that are not text in this code page
            break;
        }
    }
    // The flushing call with no input writes any closing shift sequence that a stateful code page
    // needs.
    if (ok && iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1))
        ok = false;
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.resize(dst - out.data());
    return out;
}

}  // namespace

void setAnsiCodePage(const QString &name) { currentCodePage() = name; }
QString ansiCodePage() { return currentCodePage(); }

bool codePageAvailable(const QString &name)
{
    iconv_t cd = iconv_open("UTF-8", name.toLatin1().constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

std::optional<QString> decodeAnsi(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    auto utf8 = convert(bytes, "UTF-8", currentCodePage().toLatin1().constData());
    if (!utf8)
        return std::nullopt;
    return QString::fromUtf8(*utf8);
}

std::optional<QByteArray> encodeAnsi(const QString &text)
{
    if (text.isEmpty())
        return QByteArray();
    return convert(text.toUtf8(), currentCodePage().toLatin1().constData(), "UTF-8");
}

QByteArray encodeAnsiLossy(const QString &text)
{
    if (auto whole = encodeAnsi(text))
        return *whole;
    QByteArray out;
    out.reserve(text.size() * 2);
    // Character by character (surrogate pairs kept together) so that one unmappable
    // character does not lose the rest of the line.
    for (qsizetype i = 0; i < text.size();) {
        // A high surrogate takes the next unit with it, so a character outside the basic plane is
        // encoded whole rather than as two halves.
        const qsizetype n = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        if (auto one = encodeAnsi(text.mid(i, n)))
            out += *one;
        else
            out += '?';
        i += n;
    }
    return out;
}

}  // namespace qvn
