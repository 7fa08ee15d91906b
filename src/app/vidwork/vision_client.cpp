/*
 * Sends chat completion requests with text and images to an Azure OpenAI deployment and turns the
 * answers into work segments or a description of the cycle. The analyzer builds the message parts,
 * chat() sends them through create_with_fallback() and counts the tokens, and
 * ChatCompletionsClient::create() makes one blocking HTTP exchange. Segment answers then pass
 * through loads_reply() and read_segment_reply(), which ties them back to the cards that were
 * sent. Failed exchanges leave create() as ChatError with the key masked, a cancel as
 * MotionCancelled, and unusable answers as EngineError.
 */
#include "app/vidwork/vision_client.h"

#include "app/json_io.h"
#include "app/pyvalues.h"
#include "app/vidwork/key_transport.h"
#include "app/vidwork/model_prompts.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <map>

namespace qor::vidwork {

namespace {

// Bad bytes become replacement characters instead of an error. It serves error bodies, where a
// garbled text must not hide the HTTP status that came with it.
QString lossy_utf8(const QByteArray &bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    return utf8.decode(bytes);
}

// Whole seconds are written without a fraction: 2000 gives 2, while 1500 is written from 1.5.
QString seconds_text(int ms) {
    return ms % 1000 == 0 ? QString::number(ms / 1000) : py::float_repr(ms / 1000.0);
}

// Only a count of seconds is understood; the date form that HTTP also allows for this header gives
// nullopt, as does a negative number. Zero is kept.
std::optional<int> retry_after_seconds(const QByteArray &header) {
    bool ok = false;
    const int s = header.trimmed().toInt(&ok);
    if (!ok || s < 0) return std::nullopt;
    return s;
}

// A missing or non-numeric count is 0, so that a reply without usable figures can still be read;
// fractions are cut off.
long long token_count(const ojson &usage, const char *key) {
    const ojson *v = json_member(usage, key);
    if (!v || !v->is_number()) return 0;
    if (v->is_number_integer()) return v->get<long long>();
    const auto t = py::trunc_int(v->get<double>());
    return t.value_or(0);
}

// Control characters in the key would end the header line early.
bool sendable_key(const QString &key) {
    for (QChar c : key)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    return !key.isEmpty();
}

// Missing members leave defaults instead of failing. Only the first choice is read, and a null
// content stays empty, which chat() later reports together with the finish reason.
ChatReply read_reply(const ojson &body) {
    ChatReply r;
    r.body = body;
    if (const ojson *usage = json_member(body, "usage")) {
        r.prompt_tokens = token_count(*usage, "prompt_tokens");
        r.completion_tokens = token_count(*usage, "completion_tokens");
    }
    r.finish_reason = QStringLiteral("None");
    const ojson *choices = json_member(body, "choices");
    if (choices && choices->is_array() && !choices->empty()) {
        const ojson &first = choices->front();
        if (const ojson *fr = json_member(first, "finish_reason")) r.finish_reason = json_text(*fr);
        if (const ojson *message = json_member(first, "message")) {
            if (const ojson *content = json_member(*message, "content"); content && !content->is_null())
                r.content = json_text(*content);
        }
    }
    return r;
}

// A reply item's segment number: a number cut toward zero, a text that spells
// a whole number; absent gives -1; anything else gives none (the item is skipped).
std::optional<long long> segment_number(const ojson &item) {
    const ojson *v = json_member(item, "segment_index");
    // Items without a number all share the key -1 in read_segment_reply(), so they match no card
    // unless a card has that index.
    if (!v) return -1;
    // A boolean counts as a number: true names segment 1, false segment 0.
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_integer()) return v->get<long long>();
    if (v->is_number_float()) return py::trunc_int(v->get<double>());
    if (v->is_string()) return py::parse_int(QString::fromStdString(v->get<std::string>()));
    return std::nullopt;
}

// Absent and of another type look the same to the caller, so lists read through here are optional.
// The segments list is read without it because a wrong type there has to be an error.
const ojson *list_member(const ojson &reply, const char *key) {
    const ojson *v = json_member(reply, key);
    return v && v->is_array() ? v : nullptr;
}

} // namespace

ChatError::ChatError(Kind kind, const QString &text, int status, const QString &body, std::optional<int> retry_after)
    : EngineError(text), kind_(kind), status_(status), body_(body), retry_after_(retry_after) {}

// Trailing slashes are cut so that the joined path has no double slash. Deployment and version are
// percent-encoded, so a slash or question mark in them cannot change the path or the query: "a b"
// becomes "a%20b".
QString chat_completions_url(const AzureConfig &cfg) {
    QString endpoint = py::strip(cfg.endpoint);
    while (endpoint.endsWith(QLatin1Char('/'))) endpoint.chop(1);
    const QByteArray deployment = QUrl::toPercentEncoding(py::strip(cfg.deployment));
    const QByteArray version = QUrl::toPercentEncoding(py::strip(cfg.api_version));
    return endpoint + QStringLiteral("/openai/deployments/") + QString::fromLatin1(deployment) +
           QStringLiteral("/chat/completions?api-version=") + QString::fromLatin1(version);
}

ojson text_part(const QString &text) {
    ojson p = ojson::object();
    p["type"] = "text";
    p["text"] = text.toStdString();
    return p;
}

// The picture travels inside the JSON as base64, which makes it about a third larger. The bytes
// are labelled JPEG without being looked at, so the caller has to pass JPEG data.
ojson image_part(const QByteArray &jpeg_bytes) {
    ojson url = ojson::object();
    url["url"] = "data:image/jpeg;base64," + jpeg_bytes.toBase64().toStdString();
    url["detail"] = "auto";
    ojson p = ojson::object();
    p["type"] = "image_url";
    p["image_url"] = url;
    return p;
}

// A file that cannot be opened throws here, while the message is still being built and before a
// request is made.
ojson image_part_from_file(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw EngineError(QStringLiteral("%1: %2").arg(f.errorString(), path));
    return image_part(f.readAll());
}

ojson chat_request_body(const QString &model, const QString &system_text, const ojson &user_parts,
                        int max_completion_tokens, const std::optional<ojson> &response_format) {
    ojson system = ojson::object();
    system["role"] = "system";
    system["content"] = system_text.toStdString();
    ojson user = ojson::object();
    user["role"] = "user";
    user["content"] = user_parts;
    ojson body = ojson::object();
    body["model"] = model.toStdString();
    body["messages"] = ojson::array({system, user});
    body["max_completion_tokens"] = max_completion_tokens;
    // Without a format the member is left out altogether, not sent as null; create_with_fallback()
    // relies on this for its last attempt.
    if (response_format) body["response_format"] = *response_format;
    return body;
}

// ---- the client ---------------------------------------------------------------

ChatCompletionsClient::ChatCompletionsClient(const AzureConfig &cfg, int timeout_ms, MotionCancelCheck cancel)
    : cfg_(cfg), timeout_ms_(timeout_ms > 0 ? timeout_ms : kDefaultTimeoutMs), cancel_(std::move(cancel)) {}

// Blocks the calling thread in an event loop of its own until the reply, the deadline or a cancel.
// The address and key are checked before the request is made, and a reply with a status of 300 or
// above ends in an exception.
ChatReply ChatCompletionsClient::create(const ojson &body) const {
    const QString key = py::strip(cfg_.api_key);
    // Builds the error but does not throw it; callers write "throw fail(...)". The key is masked
    // in both the message and the reply body before either is logged or stored, so new error paths
    // should go through here too.
    auto fail = [&](ChatError::Kind kind, const QString &text, int status = 0, const QString &reply_body = {},
                    std::optional<int> retry = std::nullopt) -> ChatError {
        const QString masked = mask_secret(text, key);
        qWarning().noquote() << "Chat completion request failed:" << masked;
        return ChatError(kind, masked, status, mask_secret(reply_body, key), retry);
    };

    const QString url_text = chat_completions_url(cfg_);
    const QUrl url(url_text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        throw fail(ChatError::Kind::Refused,
                   QStringLiteral("Invalid endpoint address '%1' (it must start with https://)").arg(url_text));
    if (const auto refusal = azure_key_transport_refusal(url_text)) throw fail(ChatError::Kind::Refused, *refusal);
    if (!sendable_key(key))
        throw fail(ChatError::Kind::Refused, QStringLiteral("The API key is empty or holds control characters"));

    QNetworkAccessManager manager;
    // The key must never follow a redirect to another address.
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("api-key", key.toUtf8());
    QNetworkReply *reply = manager.post(request, json::to_utf8(json::dumps(body)));

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QTimer poll;
    bool timed_out = false;
    bool cancelled = false;
    // abort() makes the reply finish, which ends the loop. The flag is what later tells a timeout
    // from a network error, since an aborted reply carries an error of its own.
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timed_out = true;
        reply->abort();
    });
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cancel_ && cancel_()) {
            cancelled = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The deadline covers the whole exchange and is not restarted when data arrives, so a slow but
    // steady reply is cut off as well.
    deadline.start(timeout_ms_);
    if (cancel_) poll.start(kCancelPollMs);
    // A reply that has already finished would not signal again, and the loop would then wait for
    // the deadline.
    if (!reply->isFinished()) loop.exec();
    deadline.stop();
    poll.stop();
    // The loop also ends when the thread it runs on is told to quit (a worker
    // being stopped). The reply is then unfinished, not empty: say so rather
    // than reading a half-received body.
    const bool interrupted = !reply->isFinished();
    if (interrupted) {
        reply->abort();
        // Asked once more because a worker can be cancelled and told to quit between two polls;
        // the caller then gets the cancel instead of a connection error.
        if (cancel_ && cancel_()) cancelled = true;
    }

    // Everything needed from the reply is copied out before it is deleted, as the checks below run
    // without it. An aborted reply may be closed, hence the test before reading.
    const QByteArray data = reply->isOpen() ? reply->readAll() : QByteArray();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError net_error = reply->error();
    const QString error_text = reply->errorString();
    const QByteArray retry_header = reply->rawHeader("Retry-After");
    delete reply;

    // The order of these checks matters. Cancel, interruption and timeout all leave an aborted
    // reply with a network error, so they have to be told apart before that error is looked at.
    if (cancelled) throw MotionCancelled();
    if (interrupted && !timed_out)
        throw fail(ChatError::Kind::Connection,
                   QStringLiteral("Connection error: the request was stopped before its reply arrived"));
    if (timed_out)
        throw fail(ChatError::Kind::Timeout,
                   QStringLiteral("The request timed out after %1 seconds").arg(seconds_text(timeout_ms_)));
    // Tested before the network error because Qt reports HTTP failures as network errors too, and
    // the server's own explanation in the body would be lost. Code 400 gets its own kind, the one
    // create_with_fallback() reacts to.
    if (status.isValid() && status.toInt() >= 400) {
        const int code = status.toInt();
        const QString text = lossy_utf8(data);
        const std::optional<int> retry = retry_after_seconds(retry_header);
        QString message = QStringLiteral("HTTP %1: %2").arg(code).arg(text);
        if (retry) message += QStringLiteral(" (retry after %1 s)").arg(*retry);
        throw fail(code == 400 ? ChatError::Kind::BadRequest : ChatError::Kind::Status, message, code, text, retry);
    }
    if (net_error != QNetworkReply::NoError)
        throw fail(ChatError::Kind::Connection, QStringLiteral("Connection error: %1").arg(error_text));
    // With redirects left to the caller, a 3xx reply is no network error to Qt and would otherwise
    // be parsed as an answer.
    if (status.isValid() && status.toInt() >= 300)
        throw fail(ChatError::Kind::Status, QStringLiteral("HTTP %1: redirects are not followed").arg(status.toInt()),
                   status.toInt());

    // Strict, unlike lossy_utf8(): this text becomes the answer, so malformed bytes end the call.
    // Stateless makes a character cut off at the end count as an error too.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(data);
    if (utf8.hasError()) throw fail(ChatError::Kind::BadReply, QStringLiteral("The reply is not UTF-8 text"));
    std::string parse_error;
    const auto parsed = json::parse(text.toUtf8(), &parse_error);
    if (!parsed)
        throw fail(ChatError::Kind::BadReply,
                   QStringLiteral("The reply is not JSON: %1").arg(QString::fromStdString(parse_error)));
    if (!parsed->is_object()) throw fail(ChatError::Kind::BadReply, QStringLiteral("The reply is not a JSON object"));
    return read_reply(*parsed);
}

// ---- replies --------------------------------------------------------------------

QString segment_pass_label() { return QStringLiteral("세그먼트카드 상세(Pass3)"); }
QString describe_pass_label() { return QStringLiteral("사이클 설명(Pass2)"); }

// 1000 tokens a card, held between 4000 and 16000: 2 cards get 4000, 10 get 10000 and 20 get
// 16000. The product is taken in long long so that a huge count cannot overflow.
int segment_pass_token_limit(int card_count) {
    const long long wanted = 1000LL * std::max(0, card_count);
    return static_cast<int>(std::max<long long>(4000, std::min<long long>(16000, wanted)));
}

// Takes the text as JSON when all of it parses, else the stretch from the first opening to the
// last closing brace, so a sentence or code fence around the object does no harm. Two separate
// objects in one text still fail. The result need not be an object; read_segment_reply() checks
// that.
ojson loads_reply(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    std::string first_error;
    if (auto whole = json::parse(utf8, &first_error)) return *whole;
    const qsizetype open = text.indexOf(QLatin1Char('{'));
    const qsizetype close = text.lastIndexOf(QLatin1Char('}'));
    if (open < 0 || close <= open)
        throw EngineError(QStringLiteral("The reply is not JSON: %1").arg(QString::fromStdString(first_error)));
    std::string inner_error;
    if (auto inner = json::parse(text.mid(open, close - open + 1).toUtf8(), &inner_error)) return *inner;
    throw EngineError(QStringLiteral("The reply is not JSON: %1").arg(QString::fromStdString(inner_error)));
}

// Works on whole code points, so characters outside the basic plane are not split. The result is a
// key for comparing names, not a text to show.
QString spaceless(const QString &text) {
    std::u32string out;
    for (char32_t c : py::to_u32(text))
        if (!py::is_space(c)) out.push_back(c);
    return py::from_u32(out);
}

// The cards decide the result, not the reply: each card gives one element with the card's own
// times, and a card the reply passes over gets an element with nothing but those. Reply items
// whose number fits no card are dropped.
SegmentPassResult read_segment_reply(const ojson &reply, const std::vector<SegmentCard> &cards, const Cycle &cycle) {
    if (!reply.is_object()) throw EngineError(QStringLiteral("The segment reply is not a JSON object"));

    // Canonical spellings: the first spelling of each space-free form wins.
    std::map<QString, QString> canonical;
    if (const ojson *names = list_member(reply, "work_elements")) {
        for (const ojson &n : *names) {
            if (n.is_null()) continue;
            const QString name = py::strip(json_text(n));
            // emplace() keeps the entry already there: with "Fit bolt" listed before "Fitbolt",
            // both spellings end up as "Fit bolt".
            if (!name.isEmpty()) canonical.emplace(spaceless(name), name);
        }
    }

    std::map<long long, ojson> items;
    if (const ojson *segs = json_member(reply, "segments"); segs && !segs->is_null()) {
        if (!segs->is_array()) throw EngineError(QStringLiteral("The segments of the reply are not a list"));
        for (const ojson &item : *segs) {
            if (!item.is_object()) throw EngineError(QStringLiteral("A segment of the reply is not a JSON object"));
            // Here the last one wins: a later item with the same number replaces the earlier one.
            if (const auto n = segment_number(item)) items[*n] = item;
        }
    }

    CycleDetail detail;
    detail.cycle_index = cycle.index;
    detail.start = cycle.start;
    detail.end = cycle.end;
    for (const SegmentCard &card : cards) {
        const auto it = items.find(card.index);
        ojson d = ojson::object();
        d["start"] = card.start;
        d["end"] = card.end;
        if (it != items.end()) {
            // Only these members are taken over, so a start or end in the reply cannot move the
            // card's times.
            for (const char *key : {"work_element", "action", "classification", "waste_type", "note"})
                if (const ojson *v = json_member(it->second, key)) d[key] = *v;
        }
        Segment s = Segment::from_dict(d);
        const auto c = canonical.find(spaceless(py::strip(s.work_element)));
        if (!s.work_element.isEmpty() && c != canonical.end()) s.work_element = c->second;
        detail.elements.push_back(std::move(s));
    }
    // Stable, so that elements with the same start keep the order of their cards.
    std::stable_sort(detail.elements.begin(), detail.elements.end(),
                     [](const Segment &a, const Segment &b) { return a.start < b.start; });

    SegmentPassResult result;
    result.detail = std::move(detail);
    // Observations are extras: a malformed or blank one is skipped, where a malformed segment ends
    // the whole reading. Those kept are passed on whole, with any other members they have.
    if (const ojson *obs = list_member(reply, "safety_observations")) {
        for (const ojson &o : *obs) {
            if (!o.is_object()) continue;
            const ojson *text = json_member(o, "observation");
            if (!text || text->is_null() || py::strip(json_text(*text)).isEmpty()) continue;
            result.safety_observations.push_back(o);
        }
    }
    return result;
}

// ---- the analyzer -----------------------------------------------------------------

WorkStudyAnalyzer::WorkStudyAnalyzer(const AzureConfig &cfg, int timeout_ms, MotionCancelCheck cancel)
    : cfg(cfg), client_(cfg, timeout_ms, std::move(cancel)) {}

// Asks for the given format first, then for a plain JSON object, then for no format, so one call
// can make up to three requests, each with its own full timeout.
ChatReply WorkStudyAnalyzer::create_with_fallback(const QString &system_text, const ojson &user_parts,
                                                  int max_completion_tokens,
                                                  const std::optional<ojson> &response_format) {
    auto send = [&](const std::optional<ojson> &format) {
        return client_.create(chat_request_body(cfg.deployment, system_text, user_parts, max_completion_tokens, format));
    };
    if (!response_format) return send(std::nullopt);
    const std::optional<ojson> attempts[] = {*response_format, json_object_response_format()};
    for (const auto &format : attempts) {
        try {
            return send(format);
        } catch (const ChatError &e) {
            // Only a 400 can mean that the format was refused; a timeout or another status would
            // not be cured by a different one. A 400 with another cause comes back on the last
            // attempt, which is outside the try block and reaches the caller.
            if (e.kind() != ChatError::Kind::BadRequest) throw;
            qInfo().noquote() << "The deployment refused the response format; trying the next one";
        }
    }
    return send(std::nullopt);
}

QString WorkStudyAnalyzer::chat(const QString &system_text, const ojson &user_parts, int max_completion_tokens,
                                const QString &pass_label, const std::optional<ojson> &response_format) {
    QElapsedTimer clock;
    clock.start();
    const ChatReply reply = create_with_fallback(system_text, user_parts, max_completion_tokens, response_format);
    // Counted before the empty check, since an answer without text has used tokens too. The time
    // includes refused attempts; a call that throws adds nothing.
    stats.add(pass_label, reply.prompt_tokens, reply.completion_tokens, clock.nsecsElapsed() / 1e9);
    if (reply.content.isEmpty())
        throw EngineError(QStringLiteral("%1: 응답이 비어 있습니다 (finish_reason=%2). max_completion_tokens 를 늘리거나 "
                                         "fps/격자 설정을 줄여보세요.")
                              .arg(pass_label, reply.finish_reason));
    return reply.content;
}

SegmentPassResult WorkStudyAnalyzer::analyze_cycle_segments(const std::vector<SegmentCard> &cards, const Cycle &cycle,
                                                            const std::optional<double> &period,
                                                            const QStringList &part_sheets,
                                                            const QStringList &part_names, const ojson &part_refs,
                                                            const QStringList &worker_names,
                                                            const QString &process_desc) {
    // Cards without a picture are left out of the request and of the result alike:
    // read_segment_reply() gets this list, not the full one.
    std::vector<SegmentCard> sent;
    for (const SegmentCard &c : cards)
        if (c.path && !c.path->isEmpty()) sent.push_back(c);
    // Nothing to show means no request. The result is then a default one that does not carry the
    // cycle's index or times.
    if (sent.empty()) return {};

    const int sheets = static_cast<int>(part_sheets.size());
    ojson parts = ojson::array();
    parts.push_back(text_part(
        segment_card_user_text(sent, period, part_names, part_refs, sheets, worker_names, process_desc)));
    // Sheets go before cards, and the text above was built with the sheet count and the same card
    // list. Change the order or filter of the pictures only together with that text.
    for (const QString &sheet : part_sheets) parts.push_back(image_part_from_file(sheet));
    for (const SegmentCard &c : sent) parts.push_back(image_part_from_file(*c.path));

    const QString text = chat(segment_card_system_prompt(), parts, segment_pass_token_limit(static_cast<int>(sent.size())),
                              segment_pass_label(), cycle_segments_response_format());
    return read_segment_reply(loads_reply(text), sent, cycle);
}

// Sends text alone, without pictures, and asks for no format, so it makes a single request and the
// answer is used as plain text with the blanks around it removed.
QString WorkStudyAnalyzer::describe_cycle(const std::vector<Segment> &segments, const std::vector<Cycle> &cycles,
                                          const std::optional<double> &period, const std::optional<double> &takt,
                                          const QStringList &part_names, const QStringList &worker_names,
                                          const QString &process_desc) {
    ojson parts = ojson::array();
    parts.push_back(text_part(describe_user_text(segments, cycles, period, takt, part_names, worker_names, process_desc)));
    return py::strip(chat(describe_system_prompt(), parts, DESCRIBE_TOKEN_LIMIT, describe_pass_label(), std::nullopt));
}

} // namespace qor::vidwork
