#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>

namespace quillora {

// A list model over engine values, changed one item at a time: a hash from
// key to row finds an item without walking the list, so each change costs
// the same however long the list is (plus the row shift of an insert or a
// removal, which the view pays as well). QML delegates survive updates.
template<typename T>
class KeyedListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_items.size()); }
    int count() const { return int(m_items.size()); }

    const QList<T> &items() const { return m_items; }

    // The row of a key; -1 when the key is not listed.
    int rowOf(const QString &key) const { return m_rows.value(key, -1); }
    bool contains(const QString &key) const { return m_rows.contains(key); }

    const T *find(const QString &key) const
    {
        const int row = rowOf(key);
        return row < 0 ? nullptr : &m_items[row];
    }

    const T &at(int row) const { return m_items[row]; }

    // Starts over from a whole list; only for the first load.
    void reset(const QList<T> &items)
    {
        beginResetModel();
        m_items = items;
        m_rows.clear();
        reindexFrom(0);
        endResetModel();
    }

    // Inserts at `row` (clamped to the list); an item already listed is updated in place.
    void insert(int row, const T &item)
    {
        if (contains(keyOf(item))) {
            update(item);
            return;
        }
        row = std::clamp(row, 0, count());
        beginInsertRows({}, row, row);
        m_items.insert(row, item);
        reindexFrom(row);
        endInsertRows();
    }

    void append(const T &item) { insert(count(), item); }

    // Replaces a listed item; false when its key is not listed.
    bool update(const T &item)
    {
        const int row = rowOf(keyOf(item));
        if (row < 0)
            return false;
        if (!(m_items[row] == item)) {
            m_items[row] = item;
            Q_EMIT dataChanged(index(row), index(row));
        }
        return true;
    }

    bool remove(const QString &key)
    {
        const int row = rowOf(key);
        if (row < 0)
            return false;
        removeAt(row);
        return true;
    }

    void removeAt(int row)
    {
        beginRemoveRows({}, row, row);
        m_rows.remove(keyOf(m_items[row]));
        m_items.removeAt(row);
        reindexFrom(row);
        endRemoveRows();
    }

    // Moves a listed item to `to`, the row it has once the move is done.
    void move(int from, int to)
    {
        if (from == to)
            return;
        // Qt counts the destination before the moved row is taken out.
        beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
        m_items.move(from, to);
        reindexFrom(std::min(from, to));
        endMoveRows();
    }

    // Makes the rows equal `head`, a short list (the first rows of a longer
    // one): work grows with the length of `head`, not of the longer list.
    void syncTo(const QList<T> &head)
    {
        QSet<QString> keys;
        for (const T &item : head)
            keys.insert(keyOf(item));
        for (int row = count() - 1; row >= 0; --row) {
            if (!keys.contains(keyOf(m_items[row])))
                removeAt(row);
        }
        for (int row = 0; row < head.size(); ++row) {
            const int at = rowOf(keyOf(head[row]));
            if (at < 0) {
                insert(row, head[row]);
                continue;
            }
            move(at, row);
            update(head[row]);
        }
    }

    // One row's roles again, for a value derived from outside the items.
    void refresh(const QString &key)
    {
        const int row = rowOf(key);
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row));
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
    void reindexFrom(int row)
    {
        for (int i = row; i < m_items.size(); ++i)
            m_rows.insert(keyOf(m_items[i]), i);
    }

    QList<T> m_items;
    QHash<QString, int> m_rows;
};

} // namespace quillora
