// Offering files to peers and streaming them once accepted.
#include "TransferManager.h"

namespace quillora {

QList<QUuid> TransferManager::sendFiles(const QList<QUrl> &urls, const std::optional<QString> &toPeerID)
{
    QList<TransferFileItem> items;
    items.reserve(urls.size());
    for (const QUrl &url : urls) {
        TransferFileItem item;
        item.url = url;
        items.append(item);
    }
    return sendFileItems(items, toPeerID);
}

QList<QUuid> TransferManager::sendFileItems(const QList<TransferFileItem> &, const std::optional<QString> &)
{
    return {};
}

} // namespace quillora
