#pragma once
// What every AI error tells the user: in the user's language, what happened
// and what to do. The service's reply body, the parser's text and other raw
// detail never reach a message; they go to the error log.
#include "app/vidwork/vision_client.h"

#include <QString>
#include <optional>

namespace qor::ai {

// What an error is told apart by.
struct AiErrorFacts {
    QString text;                                  // the error's own text, as the log keeps it
    std::optional<vidwork::ChatError::Kind> chat;  // how a chat request failed, when one did
    std::optional<int> http_status;                // the service's status
    std::optional<int> retry_after;                // seconds the service asked to wait
    QString match_text;                            // words the classification may read (the text when empty)
};

// The facts of a failed chat request.
AiErrorFacts chat_error_facts(const vidwork::ChatError &error);

// The user's message for the error, in the current language.
QString ai_error_message(const AiErrorFacts &facts);

// Writes the raw detail of an AI error to the error log (the key is never in
// it: the texts come masked); nothing when no log is installed.
void log_ai_error(const QString &what, const QString &detail);

} // namespace qor::ai
