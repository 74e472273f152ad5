/*
 * Chooses and runs the way server functions send SMS, WhatsApp and support messages.
 * makeMessageProvider reads the configured kind and returns one of three providers: one that
 * always fails, one that records each message in the database, or one that POSTs JSON to an
 * outside service. Each send reports delivery problems as a ProviderResult instead of throwing.
 * The HTTP provider shares a PgStop between its sends and interrupt(). Once interrupt() trips it,
 * a send that is waiting is cut off and every later send fails at once with the "stopped" message.
 */
#include "message_provider.h"

#include "crypto.h"
#include "http_util.h"
#include "pg_pool.h"

#include <httplib.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::backend {

namespace {

// Any channel other than "sms" or "whatsapp", including "support", gets the generic wording.
std::string channelWord(const std::string &channel)
{
    if (channel == "sms")
        return "SMS";
    if (channel == "whatsapp")
        return "WhatsApp";
    return "Support notification";
}

// A project without a message service: every send fails and says so.
class NoMessageProvider final : public MessageProvider
{
public:
    ProviderResult send(const OutgoingMessage &message) override
    {
        return {false, std::nullopt, channelWord(message.channel) + " provider is not configured."};
    }
};

// Development and tests: the message is stored, as sent, in private.provider_messages.
class RecordingMessageProvider final : public MessageProvider
{
public:
    explicit RecordingMessageProvider(GatewayContext &context)
        : m_context(context)
    { }

    ProviderResult send(const OutgoingMessage &message) override
    {
        // The id is made before the insert and is returned as the provider message id on success.
        const std::string id = "rec_" + newUuid();
        try {
            // Empty optional fields are stored as NULL, and the document is bound as raw bytes.
            m_context.asService([&](PgConnection &conn) {
                conn.exec("insert into private.provider_messages (owner_id, channel, recipient, message, file_name, "
                          "caption, document, payload, provider_message_id) values ($1::uuid, $2, $3, $4, $5, $6, $7, "
                          "$8::jsonb, $9)",
                    {message.ownerId.empty() ? PgParam(std::nullopt) : PgParam(message.ownerId), message.channel,
                        message.recipient, message.message,
                        message.fileName.empty() ? PgParam(std::nullopt) : PgParam(message.fileName),
                        message.caption ? PgParam(*message.caption) : PgParam(std::nullopt),
                        message.document.empty() ? PgParam(std::nullopt) : PgParam::bytes(message.document),
                        message.payload.dump(), id});
            });
        } catch (const std::exception &) {
            // Any failure to record becomes an unsuccessful result, which keeps send's promise not
            // to throw.
            return {false, std::nullopt, "The message could not be recorded."};
        }
        return {true, id, std::nullopt};
    }

private:
    GatewayContext &m_context;
};

// A configured service: each message is POSTed as JSON with a bearer token; a 2xx answer is
// delivery, its "id" (or "messageId") the provider's message id.
class HttpMessageProvider final : public MessageProvider
{
public:
    explicit HttpMessageProvider(MessageProviderConfig config)
        : m_config(std::move(config))
    {
        const std::size_t scheme = m_config.url.find("://");
        if (scheme == std::string::npos)
            throw std::invalid_argument("the message provider URL must start with http:// or https://");
        const std::size_t pathStart = m_config.url.find('/', scheme + 3);
        m_origin = m_config.url.substr(0, pathStart);
        m_path = pathStart == std::string::npos ? "/" : m_config.url.substr(pathStart);
    }

    ProviderResult send(const OutgoingMessage &message) override
    {
        const std::string service = "The " + channelWord(message.channel) + " service";
        const std::string stopped = service + " had not answered when the backend stopped.";
        // Checked before any request is built, so a send after interrupt() makes no connection.
        if (m_cut.tripped())
            return {false, std::nullopt, stopped};
        const OrderedJson body = providerRequestBody(message);
        // A service that answers nothing would hold the worker, and the backend's stop, for the
        // timeouts below: every socket the client makes (one per address it tries) is watched by
        // the cut until the call ends.
        struct Watched
        {
            PgStop &cut;
            std::vector<int> sockets; // duplicates, closed here
            ~Watched()
            {
                // Each copy is removed from the cut before it is closed, so the cut never holds a
                // descriptor number the system may hand out again.
                for (const int socket : sockets) {
                    cut.leave(socket);
                    ::close(socket);
                }
            }
        } watched {m_cut, {}};
        httplib::Client client(m_origin);
        client.set_socket_options([&watched](int socket) {
            // A duplicate shares the client's connection, so the cut can act on it while httplib
            // keeps and closes its own descriptor.
            const int copy = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
            if (copy >= 0 && watched.cut.enter(copy)) {
                watched.sockets.push_back(copy);
                return;
            }
            // Stopping already (or no descriptor left to watch it with): the call fails at its
            // first write rather than wait.
            ::shutdown(socket, SHUT_RDWR);
            if (copy >= 0)
                ::close(copy);
        });
        // Allows up to 10 seconds to connect and 20 seconds for each read or write.
        client.set_connection_timeout(10);
        client.set_read_timeout(20);
        client.set_write_timeout(20);
        httplib::Headers headers;
        if (!m_config.token.empty())
            headers.emplace("Authorization", "Bearer " + m_config.token);
        const auto answer = client.Post(m_path, headers, body.dump(), "application/json");
        if (!answer)
            return {false, std::nullopt, m_cut.tripped() ? stopped : service + " could not be reached."};
        if (answer->status < 200 || answer->status > 299)
            return {
                false, std::nullopt, service + " refused the message (HTTP " + std::to_string(answer->status) + ")."};
        std::optional<std::string> id;
        try {
            const auto reply = parseOutsideJson(answer->body);
            // The first of these keys that holds a string wins, in this order.
            for (const char *key : {"id", "messageId", "providerMessageId", "sid"})
                if (reply.is_object() && reply.contains(key) && reply[key].is_string()) {
                    id = reply[key].get<std::string>();
                    break;
                }
        } catch (const std::exception &) {
            // a 2xx answer without JSON still means the message was accepted
        }
        return {true, id, std::nullopt};
    }

    // Trips the cut, which ends a call that is waiting and makes tripped() true for every later
    // send.
    void interrupt() override { m_cut.trip(); }

private:
    MessageProviderConfig m_config;
    std::string m_origin;
    std::string m_path;
    PgStop m_cut;
};

} // namespace

OrderedJson providerRequestBody(const OutgoingMessage &message)
{
    // Keys come out in this order, followed by the optional ones. Caption is sent only for
    // WhatsApp, as an explicit null when absent. The payload is left out when it is an empty
    // object.
    OrderedJson body = {{"channel", message.channel}, {"to", message.recipient}, {"message", message.message}};
    if (!message.fileName.empty())
        body["fileName"] = message.fileName;
    if (message.channel == "whatsapp")
        body["caption"] = message.caption ? OrderedJson(*message.caption) : OrderedJson(nullptr);
    if (!message.document.empty())
        body["documentBase64"] = base64Encode(message.document);
    if (!message.payload.empty())
        body["payload"] = message.payload;
    return body;
}

std::unique_ptr<MessageProvider> makeMessageProvider(GatewayContext &context)
{
    // None falls through to NoMessageProvider. An HTTP URL without "://" throws invalid_argument
    // out of this call.
    switch (context.config().provider.kind) {
    case MessageProviderConfig::Kind::Recording:
        return std::make_unique<RecordingMessageProvider>(context);
    case MessageProviderConfig::Kind::Http:
        return std::make_unique<HttpMessageProvider>(context.config().provider);
    case MessageProviderConfig::Kind::None:
        break;
    }
    return std::make_unique<NoMessageProvider>();
}

} // namespace quorvel::backend
