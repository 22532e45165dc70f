/*
 * Checks TXT data and converts it between the map used here and Avahi's linked string list. For
 * publishing, txtRecordError comes first, as toAvahiStringList does no checks of its own. Reading
 * is lenient instead: entries without a usable key are skipped and not reported as errors.
 */
#include "protocol/dnssd/TxtRecord.h"

#include "strings/LocalizedStrings.h"

namespace quillora {

namespace {
constexpr qsizetype maxTxtEntryBytes = 255;
}

QString txtRecordError(const TxtMap &txt)
{
    for (auto it = txt.cbegin(); it != txt.cend(); ++it) {
        if (it.key().isEmpty())
            return localized(QStringLiteral("dnssd_txt_key_empty"));
        if (it.key().contains(u'='))
            return localizedFormat(QStringLiteral("dnssd_txt_key_has_equals_format"), it.key());
        // The limit applies to UTF-8 bytes, not characters, and the 1 is for the equals sign: a
        // 4-byte key leaves 250 bytes for the value.
        if (it.key().toUtf8().size() + 1 + it.value().toUtf8().size() > maxTxtEntryBytes)
            return localizedFormat(QStringLiteral("dnssd_txt_entry_too_long_format"), it.key());
    }
    return {};
}

AvahiStringListPtr toAvahiStringList(const TxtMap &txt)
{
    AvahiStringList *list = nullptr;
    for (auto it = txt.cbegin(); it != txt.cend(); ++it) {
        const QByteArray key = it.key().toUtf8();
        const QByteArray value = it.value().toUtf8();
        // Each call returns the new head of the list, which must replace the old one. The value
        // goes with its size, so it may contain zero bytes.
        list = avahi_string_list_add_pair_arbitrary(list, key.constData(),
                                                    reinterpret_cast<const uint8_t *>(value.constData()),
                                                    size_t(value.size()));
    }
    return AvahiStringListPtr(list);
}

std::optional<TxtMap> fromAvahiStringList(const AvahiStringList *list)
{
    // Avahi links the entries in reverse wire order.
    QList<QByteArray> entries;
    // Prepending restores the wire order, which the first-key-wins rule below depends on.
    for (const AvahiStringList *entry = list; entry; entry = entry->next)
        entries.prepend(QByteArray(reinterpret_cast<const char *>(entry->text), qsizetype(entry->size)));

    TxtMap txt;
    QStringList seenKeys;
    for (const QByteArray &bytes : std::as_const(entries)) {
        if (bytes.isEmpty())
            continue;
        const qsizetype equals = bytes.indexOf('=');
        const QString key = QString::fromUtf8(equals < 0 ? bytes : bytes.left(equals));
        // With "A=1" followed by "a=2" only A -> 1 is kept. An entry such as "=x" has an empty key
        // and is dropped.
        if (key.isEmpty() || seenKeys.contains(key, Qt::CaseInsensitive))
            continue;
        seenKeys.append(key);
        txt.insert(key, equals < 0 ? QString() : QString::fromUtf8(bytes.mid(equals + 1)));
    }
    // A record of only empty strings is how DNS-SD writes "no TXT data".
    if (txt.isEmpty())
        return std::nullopt;
    return txt;
}

} // namespace quillora
