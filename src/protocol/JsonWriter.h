#pragma once

#include <QByteArray>
#include <QString>

namespace quillora {

// A compact JSON object writer that keeps keys in the order they are added
// and escapes "/" as "\/", so our bytes match what peers and older stores
// produce. QJsonDocument would sort the keys.
class JsonObjectWriter
{
public:
    JsonObjectWriter &add(QStringView key, QStringView value);
    JsonObjectWriter &add(QStringView key, qint64 value);
    JsonObjectWriter &add(QStringView key, bool value);
    // Fails the writer (see ok()) when the value is not finite.
    JsonObjectWriter &addDouble(QStringView key, double value);
    // Inserts an already encoded JSON value (an object or array).
    JsonObjectWriter &addRaw(QStringView key, const QByteArray &json);

    bool ok() const { return m_ok; }
    QByteArray finish() const;

    static void appendString(QByteArray &out, QStringView value);
    static bool appendDouble(QByteArray &out, double value);

private:
    void appendKey(QStringView key);

    QByteArray m_body;
    bool m_ok = true;
};

} // namespace quillora
