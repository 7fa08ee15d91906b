#pragma once
// An insertion-ordered map, like a Python dict: iteration follows the order in
// which keys were first inserted; assigning to an existing key keeps its place;
// erasing and re-inserting moves a key to the end. Lookups are hashed.
#include <QHash>
#include <QString>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qor {

template <typename K, typename V>
class OrderedMap {
public:
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    bool contains(const K &k) const { return index_.contains(k); }
    qsizetype size() const { return static_cast<qsizetype>(items_.size()); }
    bool empty() const { return items_.empty(); }
    bool isEmpty() const { return items_.empty(); }
    void clear() {
        items_.clear();
        index_.clear();
    }

    // d[k] (inserting a default value at the end when absent)
    V &operator[](const K &k) {
        auto it = index_.constFind(k);
        if (it != index_.constEnd()) return items_[static_cast<size_t>(*it)].second;
        index_.insert(k, static_cast<int>(items_.size()));
        items_.emplace_back(k, V{});
        return items_.back().second;
    }
    void insert(const K &k, V v) { (*this)[k] = std::move(v); }
    V *find(const K &k) {
        auto it = index_.constFind(k);
        return it == index_.constEnd() ? nullptr : &items_[static_cast<size_t>(*it)].second;
    }
    const V *find(const K &k) const {
        auto it = index_.constFind(k);
        return it == index_.constEnd() ? nullptr : &items_[static_cast<size_t>(*it)].second;
    }
    // d.get(k, fallback)
    V value(const K &k, const V &fallback = V{}) const {
        const V *p = find(k);
        return p ? *p : fallback;
    }
    // d[k] without inserting: a missing key throws, as a dict's KeyError
    const V &at(const K &k) const {
        if (const V *p = find(k)) return *p;
        throw std::out_of_range("OrderedMap::at: key not present");
    }
    V &at(const K &k) {
        if (V *p = find(k)) return *p;
        throw std::out_of_range("OrderedMap::at: key not present");
    }
    // d.pop(k); returns whether it was present
    bool remove(const K &k) {
        auto it = index_.constFind(k);
        if (it == index_.constEnd()) return false;
        const int pos = *it;
        items_.erase(items_.begin() + pos);
        index_.remove(k);
        for (auto &slot : index_)
            if (slot > pos) --slot;
        return true;
    }
    bool take(const K &k, V &out) {
        V *p = find(k);
        if (!p) return false;
        out = std::move(*p);
        remove(k);
        return true;
    }
    // d[new] = d.pop(old): the value moves to the end under the new key.
    bool rename_to_end(const K &from, const K &to) {
        V v;
        if (!take(from, v)) return false;
        remove(to);
        insert(to, std::move(v));
        return true;
    }
    // Renames a key keeping its position (replacing any entry already named `to`).
    bool rename_in_place(const K &from, const K &to) {
        if (from == to) return contains(from);
        if (!contains(from)) return false;
        remove(to);
        const int pos = index_.value(from);
        index_.remove(from);
        items_[static_cast<size_t>(pos)].first = to;
        index_.insert(to, pos);
        return true;
    }
    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(items_.size());
        for (const auto &kv : items_) out.push_back(kv.first);
        return out;
    }
    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    bool operator==(const OrderedMap &o) const { return items_ == o.items_; }
    bool operator!=(const OrderedMap &o) const { return !(*this == o); }

private:
    std::vector<value_type> items_;
    QHash<K, int> index_;
};

} // namespace qor
