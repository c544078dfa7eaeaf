// An open-addressing index from 64-bit keys to 32-bit record numbers.  The
// keys are hash values already, so a key is its own hash (no mixing): its
// top bits choose the slot.  A slot holds the key's high 32 bits as a tag
// next to the record number, so a probe reads one cache line; the caller
// keeps the full key in its record and confirms a match with it.  Because the
// slot comes from the tag's bits, growing the table re-places every slot from
// its tag alone, in one sequential pass, without reading a record.
#pragma once

#include <cstdint>
#include <vector>

namespace borvane {

class KeyTable {
public:
    static constexpr uint32_t kAbsent = 0xFFFFFFFFu;

    KeyTable() { rehash(16); }

    // The record whose key is `key`, or kAbsent.  `key_of(record)` gives a
    // record's full key.
    template <class KeyOf>
    uint32_t find(uint64_t key, KeyOf&& key_of) const {
        const uint32_t tag = uint32_t(key >> 32);
        for (size_t i = home(key);; i = (i + 1) & mask_) {
            const Slot s = slots_[i];
            if (s.record == kAbsent) return kAbsent;
            if (s.tag == tag && key_of(s.record) == key) return s.record;
        }
    }

    // Points `key` at `record`; returns the record it pointed at, or kAbsent.
    template <class KeyOf>
    uint32_t insert_or_assign(uint64_t key, uint32_t record, KeyOf&& key_of) {
        if ((size_ + 1) * 8 > (mask_ + 1) * 7) grow(key_of);  // load at most 7/8
        const uint32_t tag = uint32_t(key >> 32);
        for (size_t i = home(key);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.record == kAbsent) {
                s = Slot{tag, record};
                ++size_;
                return kAbsent;
            }
            if (s.tag == tag && key_of(s.record) == key) {
                uint32_t old = s.record;
                s.record = record;
                return old;
            }
        }
    }

    // A hint that `key` will be looked up soon.
    void prefetch(uint64_t key) const { __builtin_prefetch(&slots_[home(key)]); }

    size_t size() const { return size_; }
    size_t memory_bytes() const { return slots_.capacity() * sizeof(Slot); }

private:
    struct Slot {
        uint32_t tag;
        uint32_t record;
    };

    // The first slot probed for `key`: its top log2(capacity) bits.
    size_t home(uint64_t key) const { return size_t(key >> shift_); }

    void rehash(size_t capacity) {
        slots_.assign(capacity, Slot{0, kAbsent});
        mask_ = capacity - 1;
        shift_ = 64 - unsigned(__builtin_ctzll(capacity));
        size_ = 0;
    }

    template <class KeyOf>
    void grow(KeyOf&& key_of) {
        std::vector<Slot> old = std::move(slots_);
        rehash(old.size() * 2);
        for (const Slot& s : old) {
            if (s.record == kAbsent) continue;
            // Up to 2^32 slots the tag holds every bit that chooses a slot.
            const uint64_t key = shift_ >= 32 ? uint64_t(s.tag) << 32 : key_of(s.record);
            for (size_t i = home(key);; i = (i + 1) & mask_) {
                if (slots_[i].record == kAbsent) {
                    slots_[i] = s;
                    break;
                }
            }
            ++size_;
        }
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    unsigned shift_ = 64;
    size_t size_ = 0;
};

}  // namespace borvane
