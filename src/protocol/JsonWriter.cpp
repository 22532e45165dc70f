/*
 * Builds the text of one JSON object, member by member. Every add method goes through appendKey
 * and then appends its value to m_body, which holds the members without their braces. finish()
 * wraps a copy in braces and leaves the writer unchanged, so more members can follow. Keys are not
 * compared, so a repeated key is written twice.
 */
#include "protocol/JsonWriter.h"

#include <charconv>
#include <cmath>

namespace quillora {

void JsonObjectWriter::appendKey(QStringView key)
{
    if (!m_body.isEmpty())
        m_body.append(',');
    appendString(m_body, key);
    m_body.append(':');
}

JsonObjectWriter &JsonObjectWriter::add(QStringView key, QStringView value)
{
    appendKey(key);
    appendString(m_body, value);
    return *this;
}

JsonObjectWriter &JsonObjectWriter::add(QStringView key, qint64 value)
{
    appendKey(key);
    m_body.append(QByteArray::number(value));
    return *this;
}

JsonObjectWriter &JsonObjectWriter::add(QStringView key, bool value)
{
    appendKey(key);
    m_body.append(value ? "true" : "false");
    return *this;
}

JsonObjectWriter &JsonObjectWriter::addDouble(QStringView key, double value)
{
    appendKey(key);
    // The key and colon are already in m_body when a value is refused, so finish() would give text
    // such as {"x":}, which is not JSON; ok() stays false from then on.
    if (!appendDouble(m_body, value))
        m_ok = false;
    return *this;
}

JsonObjectWriter &JsonObjectWriter::addRaw(QStringView key, const QByteArray &json)
{
    appendKey(key);
    m_body.append(json);
    return *this;
}

QByteArray JsonObjectWriter::finish() const
{
    QByteArray out;
    out.reserve(m_body.size() + 2);
    out.append('{').append(m_body).append('}');
    return out;
}

void JsonObjectWriter::appendString(QByteArray &out, QStringView value)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = value.toUtf8();
    out.append('"');
    // Runs of bytes that need no escape are appended whole.
    const char *run = utf8.constData();
    const char *const end = run + utf8.size();
    for (const char *at = run; at != end; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters and pass unescaped; as signed
        // chars they would be negative and fall below 0x20.
        if (byte >= 0x20 && byte != '"' && byte != '\\' && byte != '/')
            continue;
        out.append(run, at - run);
        run = at + 1;
        switch (byte) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '/': out.append("\\/"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: {
            const char escaped[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
            out.append(escaped, sizeof escaped);
        }
        }
    }
    out.append(run, end - run);
    out.append('"');
}

bool JsonObjectWriter::appendDouble(QByteArray &out, double value)
{
    if (!std::isfinite(value))
        return false;
    // Whole numbers are written without a fraction, everything else in the
    // shortest form that reads back to the same double.
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        // The bound above keeps this cast within qint64; 3.0 gives 3 and -0.0 gives 0.
        out.append(QByteArray::number(static_cast<qint64>(value)));
        return true;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero, so the length comes from result.ptr.
    out.append(buffer, static_cast<qsizetype>(result.ptr - buffer));
    return true;
}

} // namespace quillora
