/*
 * Decides whether a URL may carry the API key, and blanks the key out of texts.
 */
#include "app/vidwork/key_transport.h"

#include "app/pyvalues.h"

#include <QHostAddress>
#include <QUrl>

namespace qor::vidwork {

std::optional<QString> azure_key_transport_refusal(const QString &url) {
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (scheme == QLatin1String("https") && !u.host().isEmpty()) return std::nullopt;
    if (scheme == QLatin1String("http")) {
        const QString host = u.host().toLower();
        const QHostAddress address(host);
        if (host == QLatin1String("localhost") || (!address.isNull() && address.isLoopback())) return std::nullopt;
    }
    return QStringLiteral("The API key is sent only to an https:// address or to this computer; "
                          "the endpoint must begin with https:// (or http:// for this computer).");
}

QString mask_secret(const QString &text, const QString &secret) {
    const QString s = py::strip(secret);
    // Replacing an empty string would insert the mask throughout the text.
    if (s.isEmpty()) return text;
    QString out = text;
    out.replace(s, QStringLiteral("****"));
    return out;
}

} // namespace qor::vidwork
