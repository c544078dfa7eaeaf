// One shard of a level-by-level search, for running the search across
// processes (the cluster layer in Python moves its messages).
//
// The breadth-first search works one level at a time: every circuit of a
// level is extended, and each extension is offered to the map once per
// permutation pair.  Whether an offer is admitted depends only on the
// members already filed under its key, so the map is split by key into S
// shards, each holding the buckets of its keys in a map of its own:
//   1. expand: each shard extends the circuits it opened at the level before
//      and sends every offer to the shard of its key;
//   2. file: each shard files the offers it received in the order one
//      process files them (dequeued circuit, then instruction, then
//      permutation pair) and reports the extensions that opened a bucket;
//   3. merge_level (anywhere): those reports merged in the same order give
//      every new bucket its global number, the number one process gives it;
//   4. number: each shard learns its new buckets' numbers, which are also
//      their places in the next level's queue.
// A dequeued circuit's number is its bucket's number, because every bucket
// below the size limit is enqueued as it opens.  Messages are plain bytes
// in this machine's byte order; they name instructions by their index in
// the search's list, and the finished classes carry the gate handles of the
// process that merges them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "circ/instr.h"
#include "search/ecc.h"
#include "search/evaluator.h"
#include "search/raw_eccs.h"
#include "utils/console.h"

namespace borvane {

// The shard (of `shards`) that files the circuits with key `key`.
uint32_t shard_of_key(uint64_t key, uint32_t shards);

class LevelShard {
public:
    // Shard `index` of `shards` for the search over `instrs` (in the order
    // the search extends by) up to `max_size` instructions.  The shard of
    // the empty circuit's key holds the root and extends it first.
    LevelShard(const Evaluator& ev, std::vector<Instr32> instrs, size_t max_size, uint32_t index, uint32_t shards);

    // The circuits it extends at a level, numbered from `begin` (the first
    // number of the level).  Every `kProgressEvery`-th number is a progress
    // point, where one process prints a line.
    static constexpr uint64_t kProgressEvery = 400;
    struct Expanded {
        std::vector<std::string> messages;  // one per shard
        uint64_t extended = 0, offered = 0;
        // Per progress point of [begin, end): the extensions and offers of
        // this shard's circuits numbered below it.
        std::vector<std::pair<uint64_t, uint64_t>> before_points;
        // The progress points that are this shard's circuits, and their text.
        std::vector<std::pair<uint64_t, std::string>> texts;
    };
    Expanded expand(uint64_t begin, uint64_t end, Console& console);

    // Files the offers of every shard's message to this one.  Returns the
    // extensions that opened a bucket, in filing order: (number of the
    // extended circuit, instruction index) as a u64 and a u32 each.  A call
    // interrupted part way leaves the shard refusing every further call.
    std::string file(std::span<const std::string_view> messages, Console& console);

    // What merge_level tells each shard, and the counts the progress lines
    // need: per progress point, the buckets opened by circuits below it.
    struct Merged {
        std::vector<std::string> numbers;  // one per shard: a u64 per opened bucket
        uint64_t opened = 0;
        std::vector<uint64_t> opened_before_points;
    };
    // `opened` is every shard's file() result; new buckets are numbered from
    // `first`, the number of buckets before the level.
    static Merged merge_level(std::span<const std::string_view> opened, uint64_t first,
                              std::span<const uint64_t> points);

    // Numbers the buckets this shard opened at the level (merge_level's
    // message for it); below the size limit, they are the circuits it
    // extends next.
    void number(std::string_view numbers);

    // This shard's classes in the collection's order, each with its bucket's
    // number (which orders equal classes), packed: a u32 qubit count, then
    // per class its number (u64) and entry count (u32), and per entry its
    // permutation, instruction count and instructions (u32 each).
    std::string classes(Console& console) const;
    // The classes of every shard, merged into the collection's order.
    static ECCs merge_classes(std::span<const std::string_view> parts, Console& console);

    // Classes are written with each gate handle h as table[h] (the numbers
    // of the process that merges them); an empty table keeps them.
    void write_gates_as(std::vector<uint16_t> table) { to_driver_ = std::move(table); }

    size_t bucket_count() const { return map_.bucket_count(); }
    size_t stored_circuits() const { return map_.stored_circuits(); }
    size_t memory_bytes() const;

private:
    // Throws once a call failed part way through filing.
    void usable() const;
    std::string file_level(std::span<const std::string_view> messages, Console& console);

    Evaluator ev_;
    std::vector<Instr32> instrs_;
    std::vector<uint8_t> masks_;  // the free variables of each instruction
    size_t max_size_;
    uint32_t index_, shards_;
    std::shared_ptr<InstrArena> arena_;
    RawECCs map_;
    std::vector<uint64_t> numbers_;  // per local bucket
    // The circuits of a level are kept as their instruction indices (a path
    // of `level_` of them each, end to end): that is how they travel.
    size_t level_ = 0;  // the length of the circuits extended next
    struct Queued {
        uint64_t number;
        size_t path;  // into the level's paths
    };
    std::vector<Queued> frontier_;  // the circuits to extend, by number
    std::vector<uint16_t> paths_;
    std::vector<Queued> opened_;  // buckets opened at the current level; `number` unset
    std::vector<uint16_t> new_paths_;
    std::vector<uint16_t> to_driver_;  // see write_gates_as
    // The calls go expand, file, number, level after level; file stops part
    // way only when interrupted or given bad bytes, and the shard is then
    // of no further use.
    bool awaiting_numbers_ = false;
    bool broken_ = false;
};

}  // namespace borvane
