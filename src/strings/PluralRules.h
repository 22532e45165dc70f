#pragma once

#include <QString>
#include <QStringList>

namespace quillora {

// The plural categories a language's counted texts choose between, as the
// Unicode CLDR names them (zero, one, two, few, many, other), for whole
// numbers: a translation holds one form per category, in this order.
struct PluralRule
{
    QStringList categories;
    // The same rule as a gettext "Plural-Forms" header, so translators'
    // tools show the forms in the same order.
    QString gettextHeader;
    int (*formFor)(qint64 count) = nullptr;
};

// The rule of a language ("de", "pt_BR", "ar"); English's for a language
// without one of its own.
const PluralRule &pluralRule(const QString &language);

} // namespace quillora
