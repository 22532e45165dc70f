#pragma once

#include <QString>

namespace quillora {

// Names and texts come from peers: on a terminal, control characters could
// move the cursor or change the title, so they are shown as "?".
inline QString printableOnTerminal(QString text)
{
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return text;
}

} // namespace quillora
