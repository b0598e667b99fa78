// libFuzzer target for the control connection's reply reader and the passive-mode
// and SIZE reply parsers. The first input byte picks how the rest is cut into reads,
// so that split replies are covered too. Invariants are checked, not just crashes.
#include "platform/net/ftpreply.h"

#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qvn::ftp;

namespace {

void parseAll(QByteArrayView text)
{
    if (const auto port = parsePasvPort(text))
        check(*port >= 1);
    if (const auto port = parseEpsvPort(text))
        check(*port >= 1);
    if (const auto size = parseSizeReply(text))
        check(*size >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype chunk = 1 + data[0] % 64;
    const QByteArrayView input(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    parseAll(input);

    ReplyReader reader;
    for (qsizetype at = 0; at < input.size(); at += chunk) {
        reader.feed(input.sliced(at, qMin(chunk, input.size() - at)));
        Reply reply;
        ReplyReader::Result result;
        while ((result = reader.next(reply)) == ReplyReader::Result::Ready) {
            check(isReplyCode(reply.raw));
            check(reply.raw.endsWith('\n'));
            check(reply.raw.size() <= ReplyReader::kMaxReply);
            check(reply.code == (reply.raw[0] - '0') * 100 + (reply.raw[1] - '0') * 10 + (reply.raw[2] - '0'));
            parseAll(reply.raw);
        }
        if (result == ReplyReader::Result::Failed) {
            check(reader.fault() != ReplyReader::Fault::None);
            break;
        }
    }
    return 0;
}
