/*
 * Turns Qt's signal-driven replies into blocking GET calls. perform does the whole transfer: it
 * checks the address, runs a local event loop until the reply finishes, hands the body to a sink
 * piece by piece, then returns a response or throws. get and download differ in their sink and in
 * where the body ends up. Problems met inside a signal handler are stored and the reply aborted;
 * they are thrown once the loop has ended, so that no exception passes through Qt's event loop.
 */
#include "platform/qtnet/QtHttpClient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <memory>

namespace tessarine {

namespace {

// The first part of an error answer's body kept for the caller.
constexpr std::size_t kErrorBodyBytes = 16 * 1024;
// How often a running transfer looks at its stop token.
constexpr int kStopPollMilliseconds = 50;

// Receives the body as it arrives, with the status of the answer.
using Sink = std::function<void(int status, std::span<const char> data)>;

// 0 stands for an answer without a status, as when the connection failed before any header came.
int statusOf(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

bool isRedirect(int status) { return status >= 300 && status < 400; }

HttpResponse perform(const HttpRequest& request, const Sink& sink, const std::stop_token& stop) {
    if (!isAllowedHttpUrl(request.url)) throw HttpError(HttpError::Case::refusedAddress, request.url);
    const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
    if (!url.isValid()) throw HttpError(HttpError::Case::refusedAddress, request.url);
    if (!QCoreApplication::instance())
        throw HttpError(HttpError::Case::network, "aucune application Qt n'est en cours d'exécution");
    if (stop.stop_requested()) throw HttpError(HttpError::Case::cancelled, request.url);

    QNetworkAccessManager manager;
    QNetworkRequest qrequest(url);
    // With this policy Qt holds each redirect until redirectAllowed is emitted, which the handler
    // below does only for an allowed address.
    qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    qrequest.setMaximumRedirectsAllowed(request.maxRedirects);
    // At least 1 ms, because Qt takes 0 as no timeout: 30 s gives 30000, 0.0002 s gives 1.
    qrequest.setTransferTimeout(static_cast<int>(std::max(1.0, request.inactivityTimeout.count() * 1000.0)));
    qrequest.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Tessarine"));
    for (const auto& [name, value] : request.headers)
        qrequest.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));

    QEventLoop loop;
    // Declared after the manager so that it is destroyed first; the manager is the reply's parent
    // and would otherwise delete it a second time.
    std::unique_ptr<QNetworkReply> reply(manager.get(qrequest));
    std::exception_ptr failure;
    std::string refusedRedirect;
    std::int64_t received = 0;

    // Runs on each readyRead and once more after the loop. The data is read even when it is then
    // dropped (redirect bodies, anything after a failure), and only bytes offered to the sink
    // count as received.
    auto drain = [&] {
        if (!reply->isOpen()) return;  // aborted
        const int status = statusOf(*reply);
        const QByteArray data = reply->readAll();
        if (failure || data.isEmpty() || isRedirect(status)) return;
        received += data.size();
        try {
            sink(status, std::span<const char>(data.constData(), static_cast<std::size_t>(data.size())));
        } catch (...) {
            failure = std::current_exception();
            reply->abort();
        }
    };

    QObject::connect(reply.get(), &QNetworkReply::redirected, reply.get(), [&](const QUrl& target) {
        const std::string address = target.toString().toStdString();
        if (isAllowedHttpUrl(address)) {
            emit reply->redirectAllowed();
        } else {
            refusedRedirect = address;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), drain);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer poll;
    // Aborting makes the reply finish, which quits the loop; a stop request is therefore noticed
    // at the next poll.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (stop.stop_requested()) reply->abort();
    });
    poll.start(kStopPollMilliseconds);
    // A reply that has already finished will not signal again, and the loop would never quit.
    if (!reply->isFinished()) loop.exec();
    poll.stop();
    // Takes what arrived after the last readyRead; an aborted reply is closed, and drain returns
    // at once.
    drain();

    // These causes come before the reply's own error: each one aborts the reply, which would
    // otherwise surface as a plain network failure.
    if (failure) std::rethrow_exception(failure);
    if (!refusedRedirect.empty()) throw HttpError(HttpError::Case::refusedAddress, refusedRedirect);
    if (stop.stop_requested()) throw HttpError(HttpError::Case::cancelled, request.url);

    HttpResponse response;
    response.status = statusOf(*reply);
    response.finalUrl = reply->url().toString().toStdString();
    for (const auto& [name, value] : reply->rawHeaderPairs())
        response.headers.emplace_back(name.toStdString(), value.toStdString());

    // An answer with an error status is returned as such; anything else that
    // went wrong is a failure of the transfer.
    if (reply->error() != QNetworkReply::NoError && response.status < 400)
        throw HttpError(HttpError::Case::network, reply->errorString().toStdString());
    if (response.status == 0) throw HttpError(HttpError::Case::network, "réponse sans statut HTTP");
    // Detects a body cut short: 600 bytes received of an announced 1000 throws. Encoded bodies are
    // exempt, since Qt may decompress them and the two counts then measure different things.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (response.isSuccess() && length.isValid() && reply->rawHeader("Content-Encoding").isEmpty() &&
        received < length.toLongLong())
        throw HttpError(HttpError::Case::network, "réponse incomplète");
    return response;
}

}  // namespace

HttpResponse QtHttpClient::get(const HttpRequest& request, std::size_t maxBodyBytes, std::stop_token stop) {
    std::string body;
    HttpResponse response = perform(
        request,
        [&](int, std::span<const char> data) {
            // A body of exactly maxBodyBytes passes: with a limit of 10 and 8 held, 2 more fit and
            // 3 throw. drain catches the exception and aborts the transfer, so the rest is not
            // fetched. The limit applies to error answers too.
            if (body.size() + data.size() > maxBodyBytes) throw HttpError(HttpError::Case::tooLarge, request.url);
            body.append(data.data(), data.size());
        },
        stop);
    response.body = std::move(body);
    return response;
}

HttpResponse QtHttpClient::download(const HttpRequest& request,
                                    const std::function<void(std::span<const char>)>& onData, std::stop_token stop) {
    std::string errorBody;
    HttpResponse response = perform(
        request,
        [&](int status, std::span<const char> data) {
            // Only a 2xx body reaches onData. If onData throws, the transfer is aborted and its
            // exception comes out of download.
            if (status >= 200 && status < 300) {
                onData(data);
            } else if (errorBody.size() < kErrorBodyBytes) {
                // Fills up to the limit and no further: with 16000 bytes held and 1000 arriving,
                // 384 are kept.
                errorBody.append(data.data(), std::min(data.size(), kErrorBodyBytes - errorBody.size()));
            }
        },
        stop);
    // On success the body stays empty, as its bytes have already gone to onData.
    if (!response.isSuccess()) response.body = std::move(errorBody);
    return response;
}

}  // namespace tessarine
