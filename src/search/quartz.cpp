/*
 * Turns a collection of equivalence classes into a Quartz-style JSON document, built as one string
 * or streamed into a file. JsonWriter builds the text step by step. It tracks the open arrays and
 * objects so that it can place commas, and it refuses a value without a key and keys out of order.
 * EccSwapVariants makes one variant per distinct entry permutation of a class, and ecc_to_json
 * writes one variant. write_quartz keeps the classes with at least two entries, orders their keys
 * as strings, writes every variant and hands the text to a sink in pieces of about a megabyte.
 */
#include "search/quartz.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "io/atomic_file.h"
#include "utils/errors.h"

namespace borvane {

// --- JsonWriter ---------------------------------------------------------------

void JsonWriter::before_value() {
    // At top level, only one value is allowed; done_ records that it has been written, and take()
    // requires it.
    if (open_.empty()) {
        check(!done_, "JSON writer: a document holds a single top-level value");
        done_ = true;
        return;
    }
    Level& top = open_.back();
    // An object's value consumes the pending key, and the comma was already written by key(). An
    // array needs a comma before every element but the first.
    if (top.object) {
        check(top.has_key, "JSON writer: an object member needs a key before its value");
        top.has_key = false;
        return;
    }
    if (!top.empty) out_ += ',';
    top.empty = false;
}

void JsonWriter::begin_array() {
    before_value();
    open_.push_back(Level{false});
    out_ += '[';
}

void JsonWriter::end_array() {
    // A close must match the innermost open container; end_object also refuses a key that is still
    // waiting for its value.
    check(!open_.empty() && !open_.back().object, "JSON writer: no array to close");
    open_.pop_back();
    out_ += ']';
}

void JsonWriter::begin_object() {
    before_value();
    open_.push_back(Level{true});
    out_ += '{';
}

void JsonWriter::end_object() {
    check(!open_.empty() && open_.back().object && !open_.back().has_key, "JSON writer: no object to close");
    open_.pop_back();
    out_ += '}';
}

void JsonWriter::key(std::string_view k) {
    check(!open_.empty() && open_.back().object && !open_.back().has_key,
          "JSON writer: a key belongs inside an object, before a value");
    Level& top = open_.back();
    // The first key of an object needs no order check and no comma. After that, each key must sort
    // strictly after the previous one, so a duplicate key is refused.
    if (!top.empty) {
        // string_view compares through char_traits<char>, that is as unsigned
        // bytes: the order Quartz's sorted maps use.
        check(std::string_view(top.last_key) < k, "JSON writer: object keys must be written in ascending order");
        out_ += ',';
    }
    top.empty = false;
    top.has_key = true;
    top.last_key.assign(k);
    append_json_string(out_, k);
    out_ += ':';
}

void JsonWriter::value(uint64_t v) {
    before_value();
    // 24 bytes hold the 20 decimal digits of the largest uint64_t, so to_chars cannot run out of
    // room here.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, res.ptr);
}

void JsonWriter::value(std::string_view s) {
    before_value();
    append_json_string(out_, s);
}

void JsonWriter::raw(std::string_view json) {
    before_value();
    out_ += json;
}

std::string JsonWriter::take() {
    // Resetting done_ leaves the writer ready for a fresh top-level value once its text has been
    // moved out.
    check(open_.empty() && done_, "JSON writer: the document is incomplete");
    done_ = false;
    return std::move(out_);
}

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    // Bytes of multi-byte UTF-8 sequences are copied as they
                    // are: the document is UTF-8, not ASCII-escaped.
                    out += ch;
                }
        }
    }
    out += '"';
}

// --- variants -------------------------------------------------------------------

std::optional<EccVariant> EccSwapVariants::next() {
    const std::vector<EccEntry>& entries = ecc_->entries;
    while (pos_ < entries.size() && covered_[pos_]) ++pos_;
    if (pos_ == entries.size()) return std::nullopt;
    // The owner's inverse times each entry's permutation gives that entry's permutation relative
    // to the owner; the owner's own relative permutation is the identity.
    const Permut32 base = entries[pos_].second.inv();
    ++pos_;

    EccVariant variant;
    variant.reserve(entries.size());
    for (size_t j = 0; j < entries.size(); ++j) {
        const auto& [instrs, perm] = entries[j];
        const Permut32 rel = base * perm;
        // Entries with the same permutation as this variant's owner need no
        // swaps here and would only produce a duplicate variant of their own.
        if (rel.is_identity()) covered_[j] = true;
        // Each circuit of the variant is the entry's instructions followed by the swaps of its
        // relative permutation, so the variant has one circuit per entry of the class.
        std::vector<Instr32> swaps = rel.generate_swaps();
        std::vector<Instr32> circuit;
        circuit.reserve(instrs.size() + swaps.size());
        circuit.insert(circuit.end(), instrs.begin(), instrs.end());
        circuit.insert(circuit.end(), swaps.begin(), swaps.end());
        variant.push_back(std::move(circuit));
    }
    return variant;
}

// --- document -------------------------------------------------------------------

namespace {

void write_qubits(JsonWriter& w, Instr32 instr) {
    const QArgs16 q = instr.qargs();
    w.begin_array();
    for (unsigned k = 0; k < q.count(); ++k) {
        // Each qubit is written as 'Q' followed by its decimal number, so qubit 3 becomes "Q3".
        char buf[8] = {'Q'};
        auto res = std::to_chars(buf + 1, buf + sizeof buf, unsigned(q[k]));
        w.value(std::string_view(buf, size_t(res.ptr - buf)));
    }
    w.end_array();
}

std::string hex_index(size_t i) {
    char buf[24];
    // Base 16 with no prefix, so 255 becomes "ff".
    auto res = std::to_chars(buf, buf + sizeof buf, uint64_t(i), 16);  // lowercase digits
    return std::string(buf, res.ptr);
}

}  // namespace

std::string ecc_to_json(const EccVariant& variant) {
    JsonWriter w;
    w.begin_array();
    for (const std::vector<Instr32>& circuit : variant) {
        // The qubit count written is the largest qubit used plus one: a circuit on qubits 0 and 2
        // gives 3, and an empty circuit gives 1.
        unsigned largest = 0;
        for (Instr32 instr : circuit) largest = std::max<unsigned>(largest, instr.largest_qubit());
        w.begin_array();
        w.begin_array();
        w.value(uint64_t(largest) + 1);
        w.value(uint64_t(circuit.size()));
        w.end_array();
        w.begin_array();
        for (Instr32 instr : circuit) {
            w.begin_array();
            w.value(instr.gate().display());
            // Quartz lists a gate's outputs and then its inputs; for a unitary
            // gate on named wires both are the same qubits.
            write_qubits(w, instr);
            write_qubits(w, instr);
            w.end_array();
        }
        w.end_array();
        w.end_array();
    }
    w.end_array();
    return w.take();
}

namespace {

// Writes the document in key order, handing `sink` a piece of text whenever
// about a megabyte has built up, so that neither the document nor all its
// fragments are ever held at once.  Keys sort as strings: the classes in the
// order of their "<hex>_" prefixes (one class's keys are contiguous, since
// "_" is no hex digit), and inside a class its variant numbers as decimal
// strings.
template <class Sink>
void write_quartz(const ECCs& eccs, Console& console, Sink&& sink) {
    // Only classes with two or more entries are written; the key of each keeps the class's index
    // within eccs.eccs.
    std::vector<uint32_t> classes;
    for (size_t i = 0; i < eccs.eccs.size(); ++i)
        if (eccs.eccs.entry_count(i) >= 2) classes.push_back(uint32_t(i));
    std::vector<std::string> prefixes;
    prefixes.reserve(classes.size());
    for (uint32_t i : classes) prefixes.push_back(hex_index(i) + "_");
    std::vector<uint32_t> order(classes.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = uint32_t(k);
    // The prefixes are sorted as strings, not as numbers: class 16 ("10_") comes before class 1
    // ("1_"), because '0' sorts below '_'. This way the keys reach JsonWriter::key in ascending
    // order across classes.
    std::sort(order.begin(), order.end(),
              polling_less([&](uint32_t a, uint32_t b) { return prefixes[a] < prefixes[b]; }, console));

    JsonWriter w;
    std::string piece;
    w.begin_array();
    // A fixed first element of the top-level array, written before the object of classes.
    w.raw("[[0],[0]]");
    w.begin_object();
    std::vector<std::pair<std::string, std::string>> members;
    for (uint32_t k : order) {
        console.poll();
        members.clear();
        const ECC ecc = eccs.eccs[classes[k]];
        EccSwapVariants variants = generate_ecc_with_swap(ecc);
        size_t j = 0;
        // Variant numbers follow the order in which next() yields them. The sort that follows
        // orders their keys as strings, so "_10" comes before "_2".
        while (std::optional<EccVariant> v = variants.next())
            members.emplace_back(prefixes[k] + std::to_string(j++), ecc_to_json(*v));
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [key, value] : members) {
            w.key(key);
            w.raw(value);
        }
        // The size check runs once per class, so a piece may pass 1 MiB (1 << 20 bytes) by up to
        // one class's text.
        if (w.text().size() >= (size_t(1) << 20)) {
            w.drain(piece);
            sink(piece);
        }
    }
    w.end_object();
    w.end_array();
    // take() checks that every array and object was closed before the last piece is handed over.
    piece = w.take();
    sink(piece);
}

}  // namespace

std::string as_quartz(const ECCs& eccs, Console& console) {
    std::string doc;
    write_quartz(eccs, console, [&](const std::string& piece) { doc += piece; });
    return doc;
}

// --- file ---------------------------------------------------------------------------

void dump_quartz(const ECCs& eccs, const std::string& path, Console& console) {
    // The file is committed only after write_quartz has handed over every piece.
    AtomicFile file(path, "Failed to write JSON: ", console);
    write_quartz(eccs, console, [&](const std::string& piece) {
        file.write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
    });
    file.commit();
}

}  // namespace borvane
