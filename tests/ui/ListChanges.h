#pragma once

#include <QHash>
#include <QList>

namespace quillora {

// Reports how `current` differs from `previous`, item by item, matched by
// key: removed keys first, then each added or changed item in list order.
// The fake engine publishes through it as the real engine does.
template<typename T, typename Key, typename KeyOf, typename Added, typename Changed, typename Removed>
void reportListChanges(const QList<T> &previous, const QList<T> &current, KeyOf keyOf, Added added,
                       Changed changed, Removed removed)
{
    QHash<Key, const T *> before;
    for (const T &item : previous)
        before.insert(keyOf(item), &item);
    QHash<Key, bool> kept;
    for (const T &item : current)
        kept.insert(keyOf(item), true);
    for (const T &item : previous) {
        if (!kept.contains(keyOf(item)))
            removed(keyOf(item));
    }
    for (const T &item : current) {
        const T *old = before.value(keyOf(item));
        if (!old)
            added(item);
        else if (!(*old == item))
            changed(item);
    }
}

} // namespace quillora
