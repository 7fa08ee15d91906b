#pragma once
// The engine's link to the vision model: a blocking chat-completions client for
// an Azure OpenAI deployment, and WorkStudyAnalyzer, which makes the two
// requests of one analysis (the segment pass with the image cards under a
// strict JSON schema, and the description pass) and counts their tokens.
//
// Everything here runs on the calling worker thread: each request spins a
// local event loop with a network manager made for it, so no event loop of the
// caller is needed beyond the thread's own dispatcher. The API key goes only
// into the request header: it is masked out of every error text and never
// logged.
#include "app/vidwork/analysis_records.h"
#include "app/vidwork/frame_sampler.h"
#include "app/vidwork/motion.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace qor::vidwork {

// A failed chat request. Its text carries what the workflow tells failures
// apart by: the HTTP status and the service's own error body, "timed out" for
// a time-out, "Connection error" for a broken connection.
class ChatError : public EngineError {
public:
    enum class Kind {
        Refused,    // not sent: the address or the key cannot be used
        BadRequest, // HTTP 400
        Status,     // any other HTTP error status
        Connection, // no HTTP reply (refused, closed, name resolution, TLS)
        Timeout,    // no complete reply within the time-out
        BadReply,   // a 2xx reply that is not a JSON object
    };
    ChatError(Kind kind, const QString &text, int status = 0, const QString &body = {},
              std::optional<int> retry_after = std::nullopt);
    Kind kind() const { return kind_; }
    int status() const { return status_; }
    QString body() const { return body_; }
    // Seconds the service asked to wait (Retry-After of a 429 or 503 reply).
    std::optional<int> retry_after() const { return retry_after_; }

private:
    Kind kind_;
    int status_;
    QString body_;
    std::optional<int> retry_after_;
};

// The reply of one successful request.
struct ChatReply {
    ojson body;                       // the whole reply object
    QString content;                  // the first choice's message content, empty when absent
    QString finish_reason;            // as reported ("None" when absent)
    long long prompt_tokens = 0;      // 0 when the reply reports none
    long long completion_tokens = 0;
};

// {endpoint}/openai/deployments/{deployment}/chat/completions?api-version={version}:
// the endpoint trimmed and without trailing "/", the deployment and the
// version percent-encoded so that neither can change the path or the query.
QString chat_completions_url(const AzureConfig &cfg);

// Content parts of a user message.
ojson text_part(const QString &text);
// {"type": "image_url", "image_url": {"url": "data:image/jpeg;base64,...", "detail": "auto"}}
ojson image_part(const QByteArray &jpeg_bytes);
// The same from a file; throws EngineError when the file cannot be read.
ojson image_part_from_file(const QString &path);

// The request body: model, messages (system text, user parts), the token
// limit and, when given, the response format, in this order.
ojson chat_request_body(const QString &model, const QString &system_text, const ojson &user_parts,
                        int max_completion_tokens, const std::optional<ojson> &response_format);

class ChatCompletionsClient {
public:
    static constexpr int kDefaultTimeoutMs = 180000;
    // How often a running request asks the cancel check.
    static constexpr int kCancelPollMs = 25;

    // timeout_ms <= 0 keeps the default. A cancel check answering true while a
    // request waits aborts it and throws MotionCancelled.
    explicit ChatCompletionsClient(const AzureConfig &cfg, int timeout_ms = 0, MotionCancelCheck cancel = {});

    // One POST of the body. Throws ChatError (with the key masked) or MotionCancelled.
    ChatReply create(const ojson &body) const;

    int timeout_ms() const { return timeout_ms_; }

private:
    AzureConfig cfg_;
    int timeout_ms_;
    MotionCancelCheck cancel_;
};

// Pass labels, as recorded in the token statistics.
QString segment_pass_label();
QString describe_pass_label();
// max(4000, min(16000, 1000 x cards)).
int segment_pass_token_limit(int card_count);
inline constexpr int DESCRIBE_TOKEN_LIMIT = 1500;

// A reply text as JSON: the whole text, else the part from the first "{" to
// the last "}" (code fences and prose around the object). Throws EngineError
// with the parser's message when neither reads.
ojson loads_reply(const QString &text);

// The text with every white-space character removed: the form under which
// two spellings of one work element are taken as the same.
QString spaceless(const QString &text);

// What the segment pass gives back.
struct SegmentPassResult {
    std::optional<CycleDetail> detail; // none when no card had a file
    std::vector<ojson> safety_observations;
};

// The segment pass reply turned into the cycle's decomposition: one element
// per card, in start order. Throws EngineError when the reply or one of its
// segment items is not an object.
SegmentPassResult read_segment_reply(const ojson &reply, const std::vector<SegmentCard> &cards, const Cycle &cycle);

class WorkStudyAnalyzer {
public:
    explicit WorkStudyAnalyzer(const AzureConfig &cfg, int timeout_ms = 0, MotionCancelCheck cancel = {});

    const AzureConfig cfg;
    RunStats stats; // one entry per successful request

    // The segment pass over the cards that have a file; no request without any.
    SegmentPassResult analyze_cycle_segments(const std::vector<SegmentCard> &cards, const Cycle &cycle,
                                             const std::optional<double> &period, const QStringList &part_sheets,
                                             const QStringList &part_names, const ojson &part_refs,
                                             const QStringList &worker_names, const QString &process_desc);

    // The description pass; the reply stripped.
    QString describe_cycle(const std::vector<Segment> &segments, const std::vector<Cycle> &cycles,
                           const std::optional<double> &period, const std::optional<double> &takt,
                           const QStringList &part_names, const QStringList &worker_names,
                           const QString &process_desc);

    // One request with the format fallback; records its tokens; throws
    // EngineError naming the pass when the reply has no content.
    QString chat(const QString &system_text, const ojson &user_parts, int max_completion_tokens,
                 const QString &pass_label, const std::optional<ojson> &response_format);

    // With a format: the format, then {"type": "json_object"}, then none,
    // moving on only when the service answers a bad request.
    ChatReply create_with_fallback(const QString &system_text, const ojson &user_parts, int max_completion_tokens,
                                   const std::optional<ojson> &response_format);

private:
    ChatCompletionsClient client_;
};

} // namespace qor::vidwork
