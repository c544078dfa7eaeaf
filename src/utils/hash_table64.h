// HashTable64: a map that stores each key once, under the key's stable
// 64-bit hash, so that other records can refer to a key by that number
// instead of holding a copy.  Two keys with the same hash are one key to the
// table; a clash is detected only by insert.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "utils/errors.h"

namespace borvane {

// The key already is a well-mixed hash: use it as its own bucket hash.
struct IdentityHash64 {
    size_t operator()(uint64_t h) const noexcept { return size_t(h); }
};

// K provides `uint64_t hash_value() const` and equality.
template <class K, class V>
class HashTable64 {
public:
    using Entry = std::pair<K, V>;

    // Stores (key, value) under key.hash_value().  A stored entry with an
    // equal key is replaced and its value handed back; a stored entry with a
    // different key is a hash collision, and the table stays unchanged.
    std::optional<V> insert(K key, V value) {
        const uint64_t h = key.hash_value();
        auto it = map_.find(h);
        if (it == map_.end()) {
            map_.emplace(h, Entry(std::move(key), std::move(value)));
            return std::nullopt;
        }
        if (!(it->second.first == key)) throw InternalError("Hash collision detected in HashTable64");
        V old = std::move(it->second.second);
        it->second = Entry(std::move(key), std::move(value));
        return old;
    }

    const Entry* address(uint64_t h) const {
        auto it = map_.find(h);
        return it == map_.end() ? nullptr : &it->second;
    }
    Entry* address_mut(uint64_t h) {
        auto it = map_.find(h);
        return it == map_.end() ? nullptr : &it->second;
    }
    // The entry under h; when there is none, `fallback` is stored there.  The
    // stored key is never compared with the fallback's.
    Entry& address_or(uint64_t h, Entry fallback) {
        return map_.try_emplace(h, std::move(fallback)).first->second;
    }

    size_t size() const { return map_.size(); }

private:
    // References to entries stay valid while others are added.
    std::unordered_map<uint64_t, Entry, IdentityHash64> map_;
};

}  // namespace borvane
