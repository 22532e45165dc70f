#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

namespace quillora {

// A list model over engine values that keeps its rows when a new list
// arrives: rows are matched by key, so QML delegates survive a progress
// update instead of being rebuilt on every change.
template<typename T>
class KeyedListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_items.size()); }

    const QList<T> &items() const { return m_items; }

    const T *find(const QString &key) const
    {
        for (const T &item : m_items) {
            if (keyOf(item) == key)
                return &item;
        }
        return nullptr;
    }

    void setItems(const QList<T> &items)
    {
        removeMissing(items);
        if (!insertNew(items)) {
            // Rows changed order: rare enough to simply rebuild.
            beginResetModel();
            m_items = items;
            endResetModel();
            return;
        }
        for (int row = 0; row < m_items.size(); ++row) {
            if (!(m_items[row] == items[row])) {
                m_items[row] = items[row];
                Q_EMIT dataChanged(index(row), index(row));
            }
        }
    }

    // Every row's roles again, for a value derived from outside the items.
    void refreshAll()
    {
        if (!m_items.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_items.size()) - 1));
    }

protected:
    virtual QString keyOf(const T &item) const = 0;

    const T *itemAt(const QModelIndex &index) const
    {
        if (!index.isValid() || index.row() >= m_items.size())
            return nullptr;
        return &m_items[index.row()];
    }

private:
    void removeMissing(const QList<T> &items)
    {
        QSet<QString> keys;
        for (const T &item : items)
            keys.insert(keyOf(item));
        for (int row = int(m_items.size()) - 1; row >= 0; --row) {
            if (!keys.contains(keyOf(m_items[row]))) {
                beginRemoveRows({}, row, row);
                m_items.removeAt(row);
                endRemoveRows();
            }
        }
    }

    // Inserts the rows that are new; false when the kept rows changed order.
    bool insertNew(const QList<T> &items)
    {
        QSet<QString> present;
        for (const T &item : m_items)
            present.insert(keyOf(item));
        for (int row = 0; row < items.size(); ++row) {
            const QString key = keyOf(items[row]);
            if (row < m_items.size() && keyOf(m_items[row]) == key)
                continue;
            if (present.contains(key))
                return false;
            beginInsertRows({}, row, row);
            m_items.insert(row, items[row]);
            endInsertRows();
        }
        return m_items.size() == items.size();
    }

    QList<T> m_items;
};

} // namespace quillora
