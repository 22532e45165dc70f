#pragma once

#include "ui/KeyedListModel.h"
#include "engine/TransferTypes.h"

#include <optional>

namespace quillora {

// The received texts; the row of the text just copied shows the copied title.
class TextMessageListModel final : public KeyedListModel<IncomingTextMessage>
{
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, TextRole, PeerNameRole, CopyTitleRole, CopiedRole };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Only the rows of the old and the new id change.
    void setCopiedMessageID(const std::optional<QString> &id, const std::optional<QString> &previous);

protected:
    QString keyOf(const IncomingTextMessage &message) const override { return message.id; }

private:
    std::optional<QString> m_copiedMessageID;
};

} // namespace quillora
