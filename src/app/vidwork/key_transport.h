#pragma once
// Where the API key may go and how it is kept out of texts: the rules every
// request that carries the key follows, the connection test's as well as the
// analysis and report requests'.
#include <QString>
#include <optional>

namespace qor::vidwork {

// Why the key must not be sent to this address (no "https://" and not a
// loopback host), in English; nothing when it may.
std::optional<QString> azure_key_transport_refusal(const QString &url);
// The text with every occurrence of the key masked, for error texts and logs.
QString mask_secret(const QString &text, const QString &secret);

} // namespace qor::vidwork
