/*
 * Fetches an HTTP or HTTPS URL into a file. It starts a QNetworkReply and polls it in a loop that
 * yields to the event loop. The reply's signal handlers write each arriving chunk to a QSaveFile
 * and the digest and flag an oversized body, while the loop watches for cancel, size, idle time
 * and rate. The reply's final error and status, the announced length and the body's framing then
 * decide the result, and only a zero result commits the file.
 */
#include "platform/net/httpdownload.h"

#include "platform/crypto/sha256.h"

#include "platform/os/clock.h"
#include "platform/net/tls.h"
#include "platform/os/yield.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

namespace qvn {

namespace {
constexpr qint64 kReadBuffer = 1 << 20;
}

qint32 URLDownloadToFile(const QString &url, const QString &localPath, const qint16 *cancel, int idleTimeoutMs,
                         quint16 defaultPort, const TransferBounds &bounds, const QString &caFile)
{
    QUrl target(url);
    const bool https = target.scheme() == QLatin1String("https");
    if (!target.isValid() || (target.scheme() != QLatin1String("http") && !https) || target.host().isEmpty())
        return HttpErr::NotFound;
    if (target.port() < 0 && defaultPort != (https ? 443 : 80))
        target.setPort(defaultPort);

    // The digest is reset before the request goes out, so it covers exactly the file's contents.
    if (bounds.digest)
        bounds.digest->reset();
    QSaveFile out(localPath);
    if (!out.open(QIODevice::WriteOnly))
        return HttpErr::WriteFault;
    // Every byte written goes into the digest too, so the file needs no second read.
    const auto write = [&](const QByteArray &bytes) {
        if (out.write(bytes) != bytes.size())
            return false;
        if (bounds.digest)
            bounds.digest->add(bytes);
        return true;
    };

    QNetworkAccessManager manager;
    // Connects straight to the host, whatever proxy the system names.
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Cache-Control", "no-cache");
    // Redirects are followed only when they keep the scheme as safe, so an https URL never
    // continues over http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (https)
        request.setSslConfiguration(ClientTlsConfiguration(caFile));  // errors are never ignored
    QNetworkReply *reply = manager.get(request);
    // What is not written yet stays bounded in memory: the server waits for the disk.
    reply->setReadBufferSize(kReadBuffer);

    QElapsedTimer idle;
    idle.start();
    bool writeFailed = false;
    bool tooLarge = false;
    qint64 received = 0;
    const auto overBound = [&](qint64 n) { return bounds.maxBytes >= 0 && n > bounds.maxBytes; };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        // An announced Content-Length over the bound fails the download before any of the body is
        // read.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && overBound(length.toLongLong()))
            tooLarge = true;
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        idle.restart();
        // Once the body is too large, bytes are left unread, and the loop breaks on the flag at
        // its next pass.
        if (tooLarge)
            return;
        const QByteArray chunk = reply->readAll();
        // received is counted before the bound check, so a chunk that crosses maxBytes is never
        // written: with maxBytes 100, 80 received and a 30-byte chunk, the total of 110 is over
        // and none of the chunk reaches the file.
        received += chunk.size();
        if (overBound(received)) {
            tooLarge = true;
            return;
        }
        // After a failed write, later chunks are still counted but not written; the download runs
        // to its end and reports WriteFault only if nothing else failed.
        if (!writeFailed && !write(chunk))
            writeFailed = true;
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&] { idle.restart(); });

    RateWatch watch(bounds);
    watch.start(SecondsSinceMidnight(), 0);
    qint32 result = 0;
    // After each yield the checks run, so a cancel, an oversized body or a stall ends the wait
    // within one pass of the loop.
    while (!reply->isFinished()) {
        yieldToEventLoop();
        if (cancel && *cancel) {
            result = HttpErr::Aborted;
            break;
        }
        if (tooLarge) {
            result = HttpErr::DownloadFailure;
            break;
        }
        // Every readyRead and downloadProgress restarts idle, so it measures the time since the
        // last sign of data.
        if (idle.elapsed() > idleTimeoutMs || watch.tooSlow(SecondsSinceMidnight(), received)) {
            result = HttpErr::Timeout;
            break;
        }
    }
    if (result != 0) {
        reply->abort();
    } else {
        // Bytes still buffered when the reply finished are counted and bounded like any other
        // chunk.
        const QByteArray rest = tooLarge ? QByteArray() : reply->readAll();
        received += rest.size();
        if (!tooLarge && !overBound(received) && !writeFailed && !write(rest))
            writeFailed = true;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        switch (reply->error()) {
        case QNetworkReply::NoError:
            // Without a network error, only a 2xx status counts as success.
            result = (status >= 200 && status < 300) ? 0 : HttpErr::DownloadFailure;
            break;
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
            result = HttpErr::CannotConnect;
            break;
        case QNetworkReply::ContentNotFoundError:
        case QNetworkReply::ContentGoneError:
            result = HttpErr::NotFound;
            break;
        case QNetworkReply::TimeoutError:
            result = HttpErr::Timeout;
            break;
        case QNetworkReply::SslHandshakeFailedError:
            result = HttpErr::SecurityProblem;
            break;
        default:
            result = HttpErr::DownloadFailure;
            break;
        }
        if (result == 0 && (tooLarge || overBound(received)))
            result = HttpErr::DownloadFailure;
        // A body shorter than its announced length is a broken download, not a file.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (result == 0 && length.isValid() && out.size() != length.toLongLong())
            result = HttpErr::DownloadFailure;
        // Over TLS a body that neither announces its length nor comes in chunks ends where
        // the connection ends, and only the server's close_notify tells that end from a
        // cut in the path. Qt's HTTP stack does not say whether close_notify came, so such
        // a body counts as failed: the sites' web servers announce the length of a file.
        const bool chunked = reply->rawHeader("Transfer-Encoding").toLower().contains("chunked");
        if (result == 0 && https && !length.isValid() && !chunked)
            result = HttpErr::DownloadFailure;
    }
    reply->deleteLater();
    if (result == 0 && writeFailed)
        result = HttpErr::WriteFault;
    if (result != 0) {
        // cancelWriting discards the temporary file and leaves any older file at localPath as it
        // was.
        out.cancelWriting();
        return result;
    }
    // commit moves the file into place; a failed commit is a write fault too.
    if (!out.commit())
        return HttpErr::WriteFault;
    return 0;
}

}  // namespace qvn
