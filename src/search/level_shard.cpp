/*
 * Runs one shard of a level-by-level circuit search that is split over several shards, each owning
 * the keys that shard_of_key assigns to it. Each level goes through expand, then file, then
 * merge_level over every shard's file report, then number, before the next expand; the file/number
 * flags refuse any other order. expand evaluates every one-instruction extension of the frontier
 * and packs offers per destination shard, and file stores the offers addressed here by opening or
 * joining buckets. classes and merge_classes then collect the results. Messages are raw host-order
 * bytes, and every read is checked against their length.
 */
#include "search/level_shard.h"

#include <algorithm>
#include <cstring>
#include <queue>

#include "circ/gate.h"
#include "search/drivers.h"
#include "search/simplify.h"
#include "utils/errors.h"

namespace borvane {

namespace {

// Appends the raw bytes of `v` in host byte order. Every message and report here is built this
// way, so the shards exchanging them must share that byte order and these widths.
template <class T>
void put(std::string& out, T v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Reads a message front to back; a message cut short is an error, never a
// read past its end.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}
    template <class T>
    T get() {
        if (data_.size() < sizeof(T)) throw ValueError("search shard: a message ends early");
        T v;
        std::memcpy(&v, data_.data(), sizeof v);
        data_.remove_prefix(sizeof v);
        return v;
    }
    bool done() const { return data_.empty(); }
    // Bytes already consumed, measured from the start of `whole`, the message the reader was built
    // on. file_level uses it to cut records out of a message.
    size_t offset(std::string_view whole) const { return size_t(data_.data() - whole.data()); }

private:
    std::string_view data_;
};

}  // namespace

// The multiplication wraps modulo 2^64 and its high 32 bits choose the shard. shards must be
// nonzero, which the constructor checks.
uint32_t shard_of_key(uint64_t key, uint32_t shards) {
    // Keys are hashes, but their low bits also pick slots in each shard's
    // table: mix them, so that a shard's keys still spread over its slots.
    uint64_t x = key * 0x9E3779B97F4A7C15ull;
    return uint32_t((x >> 32) % shards);
}

// Only the shard owning the empty circuit's key seeds its map. It gets one bucket with identity
// permutations and number 0, plus a frontier entry whose path starts at offset 0.
LevelShard::LevelShard(const Evaluator& ev, std::vector<Instr32> instrs, size_t max_size, uint32_t index,
                       uint32_t shards)
    : ev_(ev),
      instrs_(std::move(instrs)),
      max_size_(max_size),
      index_(index),
      shards_(shards),
      arena_(std::make_shared<InstrArena>()),
      map_(ev.nqubits(), arena_) {
    check(shards > 0 && index < shards, "a search shard's index must be below the shard count");
    check(instrs_.size() <= 0xFFFF, "a search shard takes at most 65535 instructions");
    // expand drops extension k of any circuit whose variables_used overlaps masks_[k].
    masks_ = variable_masks(instrs_);
    if (shard_of_key(ev_.initial_key(), shards_) == index_) {
        const Permut32 id = Permut32::identity(ev_.nqubits());
        map_.put_bucket(ev_.initial_key(), 0, {CircTriple{id, AliasList{}, id}});
        numbers_.push_back(0);
        frontier_.push_back(Queued{0, 0});
    }
}

// For each frontier circuit, rebuilds the circuit from its path, keys every extension with
// keys_extended and routes the offers to the shard owning each key. Per circuit, a destination
// message holds the uint64 circuit number, level_ uint16 path indices, a uint32 offer count, then
// 18-byte offers: uint16 instruction index, uint64 key, and uint32 front and back permutations.
LevelShard::Expanded LevelShard::expand(uint64_t begin, uint64_t end, Console& console) {
    usable();
    if (awaiting_numbers_) throw ValueError("search shard: the level's buckets must be numbered before it extends");
    Expanded out;
    out.messages.assign(shards_, std::string());
    std::vector<uint64_t> points;
    // Progress points are the multiples of kProgressEvery in [begin, end). For example, begin 5,
    // end 20 and kProgressEvery 4 give 8, 12 and 16.
    for (uint64_t p = (begin + kProgressEvery - 1) / kProgressEvery * kProgressEvery; p < end; p += kProgressEvery)
        points.push_back(p);
    out.before_points.assign(points.size(), {0, 0});
    size_t point = 0;

    EvalPrefix prefix;
    std::vector<uint64_t> keys(instrs_.size());
    std::vector<std::vector<PermPair>> pairs(instrs_.size());
    std::vector<Instr32> working;
    constexpr size_t kNone = ~size_t(0);
    std::vector<size_t> count_at(shards_);  // where each message holds this circuit's offer count
    std::vector<uint32_t> counts(shards_);
    for (const Queued& q : frontier_) {
        console.poll();
        if (q.number < begin || q.number >= end) throw InternalError("search shard: a queued circuit outside its level");
        // before_points[i] holds the extended and offered counts reached before the first circuit
        // numbered at or past point i. This relies on the frontier being in ascending number
        // order.
        while (point < points.size() && points[point] <= q.number)
            out.before_points[point++] = {out.extended, out.offered};
        const uint16_t* path = paths_.data() + q.path;
        working.clear();
        for (size_t i = 0; i < level_; ++i) working.push_back(instrs_[path[i]]);
        if (q.number % kProgressEvery == 0) out.texts.emplace_back(q.number, display_instrs(working, " "));
        ev_.prepare(working, prefix);
        // One batch call fills keys[k] and pairs[k] for this circuit followed by instrs_[k], for
        // every k.
        ev_.keys_extended(prefix, instrs_, keys, pairs);
        const uint8_t used = variables_used(working);
        std::fill(count_at.begin(), count_at.end(), kNone);
        for (size_t k = 0; k < instrs_.size(); ++k) {
            if (masks_[k] & used) continue;
            ++out.extended;
            const uint32_t dest = shard_of_key(keys[k], shards_);
            std::string& m = out.messages[dest];
            if (count_at[dest] == kNone) {
                // The extended circuit, once per shard it sends offers to;
                // its offer count is written once they are all made.
                put<uint64_t>(m, q.number);
                for (size_t i = 0; i < level_; ++i) put<uint16_t>(m, path[i]);
                // The count's position is kept as an offset rather than a pointer because later
                // appends may reallocate the string. It is patched once all of this circuit's
                // offers are written.
                count_at[dest] = m.size();
                put<uint32_t>(m, 0);
                counts[dest] = 0;
            }
            // Each pair becomes its own offer, so one extension can send several offers carrying
            // the same key.
            for (PermPair p : pairs[k]) {
                put<uint16_t>(m, uint16_t(k));
                put<uint64_t>(m, keys[k]);
                put<uint32_t>(m, p.front_perm.raw());
                put<uint32_t>(m, p.back_perm.raw());
            }
            counts[dest] += uint32_t(pairs[k].size());
            out.offered += pairs[k].size();
        }
        for (size_t d = 0; d < shards_; ++d)
            if (count_at[d] != kNone) std::memcpy(out.messages[d].data() + count_at[d], &counts[d], sizeof counts[d]);
    }
    while (point < points.size()) out.before_points[point++] = {out.extended, out.offered};
    return out;
}

void LevelShard::usable() const {
    if (broken_) throw ValueError("search shard: an earlier call was interrupted or failed while filing; the search "
                                  "must start again");
}

// broken_ is set before filing and cleared only after file_level returns, so an exception leaves
// the shard refusing every later call. On success the shard then waits for number.
std::string LevelShard::file(std::span<const std::string_view> messages, Console& console) {
    usable();
    if (awaiting_numbers_) throw ValueError("search shard: the level's buckets must be numbered before it files again");
    // A call that stops part way leaves the map half filed.
    broken_ = true;
    std::string opened = file_level(messages, console);
    broken_ = false;
    awaiting_numbers_ = true;
    return opened;
}

// Works in two passes. The first reads each record through a Reader, so a truncated message throws
// before anything is filed, and gathers the records of all messages. The second files their offers
// in ascending circuit number.
std::string LevelShard::file_level(std::span<const std::string_view> messages, Console& console) {
    // Every extended circuit's record, from any shard, in number order.
    struct Record {
        uint64_t number;
        std::string_view body;  // from the circuit's path on
    };
    std::vector<Record> records;
    for (std::string_view m : messages) {
        Reader r(m);
        while (!r.done()) {
            const uint64_t number = r.get<uint64_t>();
            const size_t start = r.offset(m);
            for (size_t i = 0; i < level_; ++i) r.get<uint16_t>();
            const uint32_t n = r.get<uint32_t>();
            // Offers are only skipped here; the pass needs just their count and extent to cut the
            // record.
            for (uint32_t o = 0; o < n; ++o) {
                r.get<uint16_t>();
                r.get<uint64_t>();
                r.get<uint32_t>();
                r.get<uint32_t>();
            }
            records.push_back(Record{number, m.substr(start, r.offset(m) - start)});
        }
    }
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.number < b.number; });

    std::string opened;
    opened_.clear();
    new_paths_.clear();
    std::vector<Instr32> working;
    std::vector<uint16_t> path(level_);
    RawECCs::SurfaceScratch surfaces;
    // An offer is 18 bytes: instruction index, key, two permutations.  The
    // records were measured above, so these reads stay inside them.
    constexpr size_t kOffer = 18;
    auto key_at = [&](const Record& rec, size_t o) {
        uint64_t key;
        // The body starts at the path. With level_ 3, offer 1's key starts at byte 6 (path) + 4
        // (count) + 18 + 2 = 30.
        std::memcpy(&key, rec.body.data() + 2 * level_ + 4 + kOffer * o + 2, sizeof key);
        return key;
    };
    auto offers_of = [&](const Record& rec) {
        uint32_t n;
        std::memcpy(&n, rec.body.data() + 2 * level_, sizeof n);
        return n;
    };
    for (size_t i = 0; i < records.size(); ++i) {
        if ((i & 255) == 0) console.poll();
        // The slots of the keys filed two records on, as one process fetches
        // them while it evaluates.
        if (i + 2 < records.size())
            for (uint32_t o = 0, n = offers_of(records[i + 2]); o < n; ++o) map_.prefetch_slot(key_at(records[i + 2], o));
        Reader r(records[i].body);
        working.clear();
        for (size_t j = 0; j < level_; ++j) {
            path[j] = r.get<uint16_t>();
            if (path[j] >= instrs_.size()) throw ValueError("search shard: an instruction index out of range");
            working.push_back(instrs_[path[j]]);
        }
        // The circuit's own list, made when its first extension is stored.
        std::optional<AliasList> tail;
        // The list is built at most once per record, and only when an offer is stored. It conses
        // the level_ path instructions in order into the shared arena.
        auto tail_list = [&] {
            if (!tail) {
                AliasList l{};
                for (Instr32 g : std::span<const Instr32>(working).first(level_)) l = arena_->cons(l, g);
                tail = l;
            }
            return *tail;
        };
        const uint32_t n = r.get<uint32_t>();
        for (uint32_t o = 0; o < n; ++o) {
            const uint16_t k = r.get<uint16_t>();
            const uint64_t key = r.get<uint64_t>();
            const Permut32 front = Permut32::from_raw(r.get<uint32_t>());
            const Permut32 back = Permut32::from_raw(r.get<uint32_t>());
            if (k >= instrs_.size()) throw ValueError("search shard: an instruction index out of range");
            if (o + 1 < n) map_.prefetch_bucket(key_at(records[i], o + 1));
            // Cut back to the path before each offer, so working holds exactly the path plus the
            // offered instruction.
            working.resize(level_);
            working.push_back(instrs_[k]);
            const auto b = map_.find(key);
            // A new key opens a bucket with this circuit as its first member. Its frontier entry
            // keeps number 0 until number() assigns one, and its level_ + 1 path indices go into
            // new_paths_ at the offset the entry stores. The 12-byte report pairs the parent's
            // number with k.
            if (!b) {
                map_.open_bucket(key, working.size(), front, back, tail_list(), instrs_[k]);
                opened_.push_back(Queued{0, new_paths_.size()});
                new_paths_.insert(new_paths_.end(), path.begin(), path.end());
                new_paths_.push_back(k);
                put<uint64_t>(opened, records[i].number);
                put<uint32_t>(opened, k);
                continue;
            }
            // Admitted only when its surfaces avoid every member's.
            RawECCs::frame_surfaces(working, front, back, surfaces);
            if (!map_.collides(*b, 0, surfaces)) map_.join_bucket(*b, front, back, tail_list(), instrs_[k]);
        }
    }
    return opened;
}

// Merges all shards' opened reports by (parent number, instruction index) and numbers the buckets
// consecutively from `first`. Each shard's report is already in that order, so out.numbers[s]
// lists numbers in the order shard s opened its buckets. Example: shard 0 reports (5, 2) and (9,
// 0) and shard 1 reports (5, 1); they get first + 1, first + 2 and first.
LevelShard::Merged LevelShard::merge_level(std::span<const std::string_view> opened, uint64_t first,
                                           std::span<const uint64_t> points) {
    Merged out;
    out.numbers.assign(opened.size(), std::string());
    out.opened_before_points.assign(points.size(), 0);
    struct Head {
        uint64_t number;
        uint32_t k;
        uint32_t shard;
        bool operator>(const Head& o) const { return number != o.number ? number > o.number : k > o.k; }
    };
    std::vector<Reader> readers;
    for (std::string_view m : opened) {
        // A report must consist of whole 12-byte entries: a uint64 number and a uint32 index.
        if (m.size() % 12 != 0) throw ValueError("search shard: a report of opened buckets ends early");
        readers.emplace_back(m);
    }
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
    auto next = [&](uint32_t s) {
        if (readers[s].done()) return;
        const uint64_t number = readers[s].get<uint64_t>();
        heads.push(Head{number, readers[s].get<uint32_t>(), s});
    };
    for (uint32_t s = 0; s < readers.size(); ++s) next(s);
    size_t point = 0;
    while (!heads.empty()) {
        const Head h = heads.top();
        heads.pop();
        while (point < points.size() && points[point] <= h.number) out.opened_before_points[point++] = out.opened;
        put<uint64_t>(out.numbers[h.shard], first + out.opened);
        ++out.opened;
        next(h.shard);
    }
    while (point < points.size()) out.opened_before_points[point++] = out.opened;
    return out;
}

// Assigns the opened buckets their global numbers in the order file opened them, records those
// numbers in numbers_, and advances the level. Once level_ reaches max_size_ the frontier is
// emptied, so later expands extend nothing.
void LevelShard::number(std::string_view numbers) {
    usable();
    if (!awaiting_numbers_) throw ValueError("search shard: nothing was filed since the last numbering");
    if (numbers.size() != opened_.size() * sizeof(uint64_t))
        throw ValueError("search shard: the numbers do not match the buckets opened");
    Reader r(numbers);
    for (Queued& q : opened_) {
        q.number = r.get<uint64_t>();
        numbers_.push_back(q.number);
    }
    awaiting_numbers_ = false;
    ++level_;
    if (level_ < max_size_) {
        frontier_ = std::move(opened_);
        paths_ = std::move(new_paths_);
    } else {
        frontier_.clear();
        paths_.clear();
    }
    // Reset in both branches, whether the vectors were moved from or, at the last level, still
    // hold their contents.
    opened_ = {};
    new_paths_ = {};
}

// Simplifies the map and packs the classes as: uint32 qubit count; then per class the uint64
// number of its bucket and a uint32 entry count; then per entry a uint32 permutation, a uint32
// instruction count and the uint32 instructions. When to_driver_ is set, the low 16 gate bits are
// mapped through it and the high 16 qubit bits are kept.
std::string LevelShard::classes(Console& console) const {
    usable();
    if (awaiting_numbers_) throw ValueError("search shard: the level's buckets must be numbered before its classes");
    std::vector<RawECCs::BucketId> order;
    const ECCs eccs = simplify(map_, console, &order);
    std::string out;
    out.reserve(16 + eccs.eccs.size() * 12 + eccs.eccs.total_entries() * 8 + eccs.eccs.total_instrs() * 4);
    put<uint32_t>(out, uint32_t(eccs.nqubits));
    for (size_t c = 0; c < order.size(); ++c) {
        put<uint64_t>(out, numbers_.at(order[c]));
        const size_t n = eccs.eccs.entry_count(c);
        put<uint32_t>(out, uint32_t(n));
        for (size_t k = 0; k < n; ++k) {
            const auto instrs = eccs.eccs.instrs(c, k);
            put<uint32_t>(out, eccs.eccs.perm(c, k).raw());
            put<uint32_t>(out, uint32_t(instrs.size()));
            for (Instr32 i : instrs) {
                uint32_t raw = i.raw();
                if (!to_driver_.empty()) raw = (raw & 0xFFFF0000u) | to_driver_.at(raw & 0xFFFF);
                put<uint32_t>(out, raw);
            }
        }
    }
    return out;
}

namespace {

// One shard's packed classes, read one class at a time.  Every instruction
// and permutation is checked: the bytes may come from another process.
class ClassReader {
public:
    explicit ClassReader(std::string_view data) : r_(data) {
        nqubits_ = r_.get<uint32_t>();
        if (nqubits_ > Permut32::kMaxLen) throw ValueError("search shard: classes of too many qubits");
    }
    unsigned nqubits() const { return nqubits_; }
    // Reads the next class into `ecc`; false at the end.
    bool next(ECC& ecc, uint64_t& number) {
        if (r_.done()) return false;
        number = r_.get<uint64_t>();
        const uint32_t n = r_.get<uint32_t>();
        ecc.entries.resize(n);
        const size_t tables = gate_table_size();
        for (EccEntry& e : ecc.entries) {
            const Permut32 p = Permut32::from_raw(r_.get<uint32_t>());
            if (!p.is_valid() || p.len() != nqubits_) throw ValueError("search shard: a class with a bad permutation");
            e.second = p;
            const uint32_t len = r_.get<uint32_t>();
            e.first.clear();
            for (uint32_t k = 0; k < len; ++k) {
                const uint32_t raw = r_.get<uint32_t>();
                const Gate16 g{uint16_t(raw & 0xFFFF)};
                const uint8_t q0 = uint8_t(raw >> 16), q1 = uint8_t(raw >> 24);
                bool ok = g.raw() < tables && q0 < nqubits_;
                if (ok) ok = g.nqargs() == 2 ? q1 < nqubits_ && q1 != q0 : q1 == QArgs16::kEmpty && g.nqargs() == 1;
                if (!ok) throw ValueError("search shard: a class with a bad instruction");
                e.first.push_back(Instr32::unchecked(g, q0, q1));
            }
        }
        return true;
    }

private:
    Reader r_;
    unsigned nqubits_ = 0;
};

}  // namespace

// Merges the parts into one collection. Each step takes the earliest head across all parts by
// class_order, with ties broken by bucket number. All parts must share one qubit count; with no
// parts, out.nqubits keeps its default.
ECCs LevelShard::merge_classes(std::span<const std::string_view> parts, Console& console) {
    ECCs out;
    // Each part's next class, compared as the collection orders classes:
    // by the class order, then by bucket number.
    struct Head {
        ECC ecc;
        uint64_t number;
        size_t part;
    };
    std::vector<ClassReader> readers;
    for (std::string_view p : parts) {
        readers.emplace_back(p);
        if (readers.size() > 1 && readers.back().nqubits() != readers.front().nqubits())
            throw ValueError("search shard: classes of different qubit counts");
        out.nqubits = readers.back().nqubits();
    }
    // Returns true when a comes after b, which keeps the earliest class at the top of the queue.
    auto later = [](const Head& a, const Head& b) {
        const auto c = class_order(a.ecc, b.ecc);
        return c != 0 ? c > 0 : a.number > b.number;
    };
    std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
    auto next = [&](size_t p, Head h) {
        h.part = p;
        if (readers[p].next(h.ecc, h.number)) heads.push(std::move(h));
    };
    for (size_t p = 0; p < readers.size(); ++p) next(p, Head{});
    size_t done = 0;
    while (!heads.empty()) {
        if ((++done & 0xFFF) == 0) console.poll();
        Head h = heads.top();
        heads.pop();
        out.eccs.push_back(h.ecc);
        // The popped head is moved back in, so the part's next class is read into the same entry
        // buffers.
        next(h.part, std::move(h));
    }
    return out;
}

// An estimate from the containers' capacities plus the map's own memory_bytes.
size_t LevelShard::memory_bytes() const {
    return map_.memory_bytes() + numbers_.capacity() * sizeof(uint64_t) +
           (frontier_.capacity() + opened_.capacity()) * sizeof(Queued) +
           (paths_.capacity() + new_paths_.capacity()) * sizeof(uint16_t);
}

}  // namespace borvane
