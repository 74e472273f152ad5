#include "core/storage/chunked_secure_store.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace quorvel {

namespace {

// Every entry under the key itself starts with its kind: "v:" and the value, or "c:<parts>:<sha256>".
const QString kInline = QStringLiteral("v:");
const QString kChunked = QStringLiteral("c:");

QString partKey(const QString &key, int index)
{
    return key + QLatin1Char('#') + QString::number(index);
}

QString digestOf(const QString &value)
{
    return QString::fromLatin1(QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha256).toHex());
}

struct Header
{
    int parts = 0;
    QString digest;
};

std::optional<Header> chunkedHeader(const QString &entry)
{
    static const QRegularExpression shape(QStringLiteral("^c:(\\d{1,4}):([0-9a-f]{64})$"));
    const auto match = shape.match(entry);
    if (!match.hasMatch())
        return std::nullopt;
    return Header {match.captured(1).toInt(), match.captured(2)};
}

} // namespace

ChunkedSecureStore::ChunkedSecureStore(std::shared_ptr<SecureStore> inner, qsizetype entryBytes)
    : m_inner(std::move(inner))
    , m_entryBytes(entryBytes)
{ }

QStringList ChunkedSecureStore::split(const QString &value, qsizetype entryBytes)
{
    QStringList pieces;
    QString current;
    qsizetype currentBytes = 0;
    for (qsizetype i = 0; i < value.size();) {
        const qsizetype length = value[i].isHighSurrogate() && i + 1 < value.size() ? 2 : 1;
        const QString character = value.mid(i, length);
        const qsizetype bytes = character.toUtf8().size();
        if (currentBytes + bytes > entryBytes && !current.isEmpty()) {
            pieces.append(current);
            current.clear();
            currentBytes = 0;
        }
        current += character;
        currentBytes += bytes;
        i += length;
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces;
}

QCoro::Task<std::optional<QString>> ChunkedSecureStore::read(QString key)
{
    const std::optional<QString> entry = co_await m_inner->read(key);
    if (!entry)
        co_return std::nullopt;
    if (entry->startsWith(kInline))
        co_return std::optional<QString>(entry->mid(kInline.size()));
    const auto header = chunkedHeader(*entry);
    if (!header)
        co_return std::nullopt; // not written by this store: nothing usable
    QString value;
    for (int i = 1; i <= header->parts; ++i) {
        const std::optional<QString> part = co_await m_inner->read(partKey(key, i));
        if (!part)
            co_return std::nullopt;
        value += *part;
    }
    if (digestOf(value) != header->digest)
        co_return std::nullopt;
    co_return std::optional<QString>(value);
}

QCoro::Task<> ChunkedSecureStore::write(QString key, QString value)
{
    int oldParts = 0;
    try {
        oldParts = co_await partCount(key);
    } catch (const SecureStoreError &) {
        // The new value is written anyway; stale parts of an unreadable entry cannot be known.
        oldParts = 0;
    }
    int newParts = 0;
    if (value.toUtf8().size() + kInline.size() <= m_entryBytes) {
        co_await m_inner->write(key, kInline + value);
    } else {
        const QStringList pieces = split(value, m_entryBytes);
        // The parts first, the entry naming them last: until then a reader still sees the old value
        // (or, when old parts were overwritten, a digest mismatch, which reads as none).
        for (int i = 0; i < pieces.size(); ++i)
            co_await m_inner->write(partKey(key, i + 1), pieces[i]);
        newParts = int(pieces.size());
        const QString header = kChunked + QString::number(newParts) + QLatin1Char(':') + digestOf(value);
        co_await m_inner->write(key, header);
    }
    if (oldParts > newParts)
        co_await removeParts(key, newParts + 1, oldParts);
}

QCoro::Task<> ChunkedSecureStore::remove(QString key)
{
    int parts = 0;
    try {
        parts = co_await partCount(key);
    } catch (const SecureStoreError &) {
        parts = 0;
    }
    co_await m_inner->remove(key);
    if (parts > 0)
        co_await removeParts(key, 1, parts);
}

QCoro::Task<int> ChunkedSecureStore::partCount(QString key)
{
    const std::optional<QString> entry = co_await m_inner->read(key);
    if (!entry)
        co_return 0;
    const auto header = chunkedHeader(*entry);
    co_return header ? header->parts : 0;
}

QCoro::Task<> ChunkedSecureStore::removeParts(QString key, int from, int to)
{
    for (int i = from; i <= to; ++i)
        co_await m_inner->remove(partKey(key, i));
}

} // namespace quorvel
