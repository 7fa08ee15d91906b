/*
 * Turns the facts of a failed AI call into one translated message for the user, and passes raw
 * detail to the error log through a separate call. chat_error_facts flattens a chat error into
 * AiErrorFacts, which ai_error_message tests in a fixed order where the first match wins: cycle
 * phrases, statuses 401, 403 and 429, content-policy words, the kind of chat failure, then plain
 * words. Facts that match nothing show their own trimmed text.
 */
#include "app/ai/ai_errors.h"

#include "app/i18n.h"
#include "app/services/error_reporter.h"

#include <QDebug>

namespace qor::ai {

namespace {

QString T(const char *key, const char *english, const py::NamedValues &values = {}) {
    return i18n::tr_ui(QString::fromLatin1(key), QString::fromUtf8(english), values);
}

// Plain substring search that respects case, so callers pass lowered text and the words must be
// lower-case too.
bool has_any(const QString &low, std::initializer_list<const char *> words) {
    for (const char *word : words)
        if (low.contains(QString::fromUtf8(word))) return true;
    return false;
}

// Building this sentence writes nothing: the caller has to call log_ai_error itself for it to
// hold.
QString log_note() { return T("msg_ai_error_log_note", "The details were written to the error log."); }

QString rate_limit(const std::optional<int> &retry_after) {
    // A wait of zero or less is treated like a missing one, so the message does not say "in 0
    // seconds".
    if (retry_after && *retry_after > 0)
        return T("msg_ai_error_rate_limit_retry", "Azure request limit exceeded. Try again in {seconds} seconds.",
                 {{"seconds", *retry_after}});
    return T("msg_ai_error_rate_limit", "Azure request limit exceeded. Wait and retry.");
}

} // namespace

AiErrorFacts chat_error_facts(const vidwork::ChatError &error) {
    AiErrorFacts f;
    f.text = error.text();
    f.chat = error.kind();
    // A status of 0 or below stays unset, which makes ai_error_message skip its status test.
    if (error.status() > 0) f.http_status = error.status();
    f.retry_after = error.retry_after();
    // The service's own words decide, never anything of ours.
    f.match_text = error.body().isEmpty() ? error.text() : error.body();
    return f;
}

QString ai_error_message(const AiErrorFacts &facts) {
    using Kind = vidwork::ChatError::Kind;
    const QString text = facts.text.trimmed();
    const QString plain = facts.match_text.isEmpty() ? text : facts.match_text;
    const QString low = plain.toLower();
    const QString auth =
        T("msg_ai_error_auth", "Azure authentication failed. Check the API key, endpoint, and deployment.");
    const QString network = T("msg_ai_error_network", "Network or timeout error. Check the connection and retry.");
    // Comes before the status test, so an error that carries one of these phrases gets the cycle
    // message whatever its status. The Korean phrases are looked up in the text as it came, the
    // English one in the lowered text.
    if (plain.contains(QStringLiteral("사이클 자동분류 실패")) || plain.contains(QStringLiteral("유효한 대표 사이클")) ||
        has_any(low, {"no motion cycles"}))
        return T("msg_ai_error_cycle_classify",
                 "Auto cycle classification failed (no valid representative cycle). Please divide or select a cycle "
                 "manually.");
    // The service's status decides before any words do.
    if (facts.http_status) {
        const int status = *facts.http_status;
        if (status == 401 || status == 403) return auth;
        if (status == 429) return rate_limit(facts.retry_after);
    }
    // Has to stay ahead of the switch: a policy block that arrives as a bad request with status
    // 400 would otherwise end in the general refusal.
    if (has_any(low, {"content_policy", "content safety", "not allowed by"}))
        return T("msg_ai_error_content_safety",
                 "Azure content safety blocked a video image. Try Face Mosaic or another segment.");
    // The listed kinds all return, so the word tests after the switch serve errors that carry no
    // chat kind.
    if (facts.chat) {
        switch (*facts.chat) {
        case Kind::Refused:
            return T("msg_azure_key_needs_https",
                     "The API key is sent only to an https:// address or to this computer. The endpoint must begin "
                     "with https:// (or http:// for this computer).");
        case Kind::Connection:
        case Kind::Timeout:
            return network;
        case Kind::BadReply:
            return T("msg_ai_error_bad_reply",
                     "The endpoint did not answer as the Azure OpenAI service does. Check the Endpoint URL.") +
                   QLatin1Char('\n') + log_note();
        case Kind::BadRequest:
        case Kind::Status: {
            // 401, 403 and 429 have already returned above. Of the rest, 404 gives the deployment
            // message, 503 the server message and 400 the refusal; a missing status counts as 0
            // and is a refusal too.
            const int status = facts.http_status.value_or(0);
            if (status == 404)
                return T("msg_ai_error_not_found",
                         "The deployment was not found at this endpoint. Check the Endpoint URL, the Deployment Name "
                         "and the API Version.");
            if (status >= 500)
                return T("msg_ai_error_server", "The Azure service failed to answer (HTTP {status}). Try again later.",
                         {{"status", status}}) +
                       QLatin1Char('\n') + log_note();
            return T("msg_ai_error_refused",
                     "The Azure service refused the request (HTTP {status}). Check the settings and try again.",
                     {{"status", status}}) +
                   QLatin1Char('\n') + log_note();
        }
        }
    }
    if (has_any(low, {"401", "403", "unauthorized", "invalid api key"})) return auth;
    if (has_any(low, {"429", "rate limit", "too many requests"})) return rate_limit(facts.retry_after);
    if (has_any(low, {"timeout", "timed out", "connection"})) return network;
    // A reply the engine could not read as JSON: the parser's own words are no message.
    if (has_any(low, {"the reply is not json", "json.exception", "is not a json object"}))
        return T("msg_ai_error_unreadable_reply",
                 "The AI service's reply could not be read. Try again; if it happens again, check the deployment.") +
               QLatin1Char('\n') + log_note();
    return text.isEmpty() ? T("msg_ai_error_unknown", "Unknown error.") : text;
}

void log_ai_error(const QString &what, const QString &detail) {
    qWarning().noquote() << what << detail;
    // The reporter is optional; the warning above is issued either way.
    if (ExceptionReporter *reporter = installed_exception_reporter()) reporter->write_entry(what, detail);
}

} // namespace qor::ai
