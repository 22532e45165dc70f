/*
 * Gives views the received texts by role and remembers which one was copied last.
 * setCopiedMessageID() changes that id and refreshes the rows concerned, whose title and flag
 * data() derives from it on each call.
 */
#include "ui/TextMessageListModel.h"

#include "ui/DisplayTexts.h"

namespace quillora {

QVariant TextMessageListModel::data(const QModelIndex &index, int role) const
{
    const IncomingTextMessage *message = itemAt(index);
    if (!message)
        return {};
    switch (role) {
    case IdRole:
        return message->id;
    case TextRole:
    case Qt::DisplayRole:
        return message->text;
    case PeerNameRole:
        return message->peerName;
    case CopyTitleRole:
        return copyButtonTitle(*message, m_copiedMessageID);
    case CopiedRole:
        // An empty optional never equals an id, so no row is marked while nothing is copied.
        return m_copiedMessageID == message->id;
    }
    return {};
}

QHash<int, QByteArray> TextMessageListModel::roleNames() const
{
    return {{IdRole, "messageId"},
            {TextRole, "text"},
            {PeerNameRole, "peerName"},
            {CopyTitleRole, "copyTitle"},
            {CopiedRole, "copied"}};
}

void TextMessageListModel::setCopiedMessageID(const std::optional<QString> &id,
                                              const std::optional<QString> &previous)
{
    // Stored before the refreshes, so that a view reading the rows again at once gets the new
    // state.
    m_copiedMessageID = id;
    if (previous)
        refresh(*previous);
    if (id)
        refresh(*id);
}

} // namespace quillora
