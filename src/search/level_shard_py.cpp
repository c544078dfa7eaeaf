// Python class SearchShard: one shard of a level-by-level search, as the
// cluster layer drives it on its workers.  Messages are bytes.
#include "search/level_shard.h"

#include <algorithm>
#include <cstring>

#include "py/classes.h"
#include "py/console.h"
#include "py/convert.h"
#include "py/entry.h"
#include "search/drivers.h"

namespace borvane::py {

namespace {

// Views the bytes object's buffer in place, without copying; the view is valid only while the
// object stays alive.
std::string_view bytes_arg(PyObject* o, const char* name) {
    if (!PyBytes_Check(o))
        raise(PyExc_TypeError, std::string("argument '") + name + "': expected bytes, got '" + type_name(o) + "'");
    return std::string_view(PyBytes_AS_STRING(o), size_t(PyBytes_GET_SIZE(o)));
}

// The items of a list or tuple of bytes, viewed in place: the sequence
// keeps them alive for the call.
std::vector<std::string_view> bytes_list_arg(PyObject* o, const char* name) {
    if (!PyList_Check(o) && !PyTuple_Check(o))
        raise(PyExc_TypeError, std::string("argument '") + name + "': expected a list of bytes, got '" + type_name(o) +
                                   "'");
    std::vector<std::string_view> out;
    // The check above ensures o is a list or tuple, and PySequence_Fast_GET_SIZE accepts both
    // without converting them.
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(bytes_arg(PySequence_Fast_GET_ITEM(o, i), name));
    return out;
}

// Copies the bytes into a new Python bytes object; Ref::check handles a failed allocation.
Ref bytes_of(std::string_view s) { return Ref::check(PyBytes_FromStringAndSize(s.data(), Py_ssize_t(s.size()))); }

Ref bytes_list(const std::vector<std::string>& v) {
    Ref list = Ref::check(PyList_New(Py_ssize_t(v.size())));
    // PyList_SET_ITEM steals the item's reference, so the Ref gives up ownership with release()
    // rather than dropping it.
    for (size_t i = 0; i < v.size(); ++i) PyList_SET_ITEM(list.get(), Py_ssize_t(i), bytes_of(v[i]).release());
    return list;
}

// The handles of the instructions a search over `gates` extends by, as
// bytes: two processes that compute the same bytes search identically.
std::string handles_of(std::span<const Instr32> instrs) {
    // Four bytes per instruction, holding its raw 32-bit value in this machine's byte order. The
    // length therefore depends on the instruction count, and so on nqubits.
    std::string out;
    for (Instr32 i : instrs) {
        const uint32_t raw = i.raw();
        out.append(reinterpret_cast<const char*>(&raw), sizeof raw);
    }
    return out;
}

// The handles of the process that started the search for this process's
// own, gate by gate, from `handles` (that process's instructions, in search
// order).  The two processes may number the gates differently, as long as
// they order them alike: then each lists the same placements in the same
// order, and every comparison a shard makes (which sees only the run's
// gates) comes out the same.  Empty when the numbers are the same.
std::vector<uint16_t> driver_handles(std::span<const Instr32> instrs, std::string_view handles) {
    auto refuse = [] {
        raise(PyExc_ValueError,
              "this process orders the gates differently from the process that started the search (it defined "
              "other gates first); run the search on fresh worker processes");
    };
    // A different byte length means a different instruction list. For example, a different qubit
    // count yields a different number of placements.
    if (handles.size() != instrs.size() * 4) refuse();
    std::vector<std::pair<uint16_t, uint16_t>> pairs;  // (here, there)
    for (size_t i = 0; i < instrs.size(); ++i) {
        uint32_t there;
        std::memcpy(&there, handles.data() + 4 * i, 4);
        const uint32_t here = instrs[i].raw();
        // The upper 16 bits must agree exactly; only the lower 16 bits, the gate handle, may
        // differ between the processes.
        if ((here >> 16) != (there >> 16)) refuse();  // the qubits
        pairs.emplace_back(uint16_t(here & 0xFFFF), uint16_t(there & 0xFFFF));
    }
    std::sort(pairs.begin(), pairs.end());
    // The same gate appears in many placements, so duplicate pairs are removed before the mapping
    // is checked.
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    bool same = true;
    for (size_t k = 0; k < pairs.size(); ++k) {
        same = same && pairs[k].first == pairs[k].second;
        // One gate each way, and the same order.
        if (k > 0 && (pairs[k].first == pairs[k - 1].first || pairs[k].second <= pairs[k - 1].second)) refuse();
    }
    // This also covers an empty instruction list, in which case pairs.back() is never reached.
    if (same) return {};
    // For example, with pairs (3,5),(4,7), the table has size 5, with table[3]=5 and table[4]=7;
    // the handles that are never used stay 0.
    std::vector<uint16_t> table(size_t(pairs.back().first) + 1, 0);
    for (auto [here, there] : pairs) table[here] = there;
    return table;
}

Ref shard_new(PyTypeObject* type, const Args& a) {
    static constexpr Signature<6> sig{"SearchShard.__new__",
                                      {"evaluator", "gates", "max_size", "index", "shards", "handles"}};
    auto [pe, pg, pm, pi, ps, ph] = sig.parse(a);
    auto ev = arg_ref<Evaluator>(pe, "evaluator");
    auto gates = arg<std::vector<Gate16>>(pg, "gates");
    auto max_size = arg<size_t>(pm, "max_size");
    auto index = arg<uint32_t>(pi, "index");
    auto shards = arg<uint32_t>(ps, "shards");
    const std::string_view handles = bytes_arg(ph, "handles");
    // The shard arguments are checked before the instructions are generated, and the handle check
    // runs before the shard is built, so a mismatched process raises without creating a shard.
    if (shards == 0 || index >= shards) raise(PyExc_ValueError, "index must be below shards, and shards at least 1");
    std::vector<Instr32> instrs = generate_instructions(std::move(gates), ev->nqubits());
    std::vector<uint16_t> to_driver = driver_handles(instrs, handles);
    LevelShard shard(*ev, std::move(instrs), max_size, index, shards);
    shard.write_gates_as(std::move(to_driver));
    return wrap_as(type, std::move(shard));
}

Ref shard_run_gates(PyObject*, const Args& a) {
    static constexpr Signature<1> sig{"SearchShard.run_gates", {"gates"}};
    auto [pg] = sig.parse(a);
    auto gates = arg<std::vector<Gate16>>(pg, "gates");
    std::vector<Gate16> out;
    // The instructions are generated on two qubits here. The result is only the distinct gates
    // they use, deduplicated by linear search and then sorted by Gate16's ordering.
    for (Instr32 i : generate_instructions(std::move(gates), 2))
        if (std::find(out.begin(), out.end(), i.gate()) == out.end()) out.push_back(i.gate());
    std::sort(out.begin(), out.end());
    return to_py(out);
}

Ref shard_handles(PyObject*, const Args& a) {
    static constexpr Signature<2> sig{"SearchShard.handles", {"gates", "nqubits"}};
    auto [pg, pn] = sig.parse(a);
    auto gates = arg<std::vector<Gate16>>(pg, "gates");
    auto n = arg<uint32_t>(pn, "nqubits");
    // The starting process calls this with the same gates and qubit count as the shards;
    // driver_handles compares the result byte for byte against each shard's own instructions.
    return bytes_of(handles_of(generate_instructions(std::move(gates), n)));
}

Ref shard_expand(PyObject* self, const Args& a) {
    static constexpr Signature<2> sig{"SearchShard.expand", {"begin", "end"}};
    auto [pb, pe] = sig.parse(a);
    auto begin = arg<uint64_t>(pb, "begin");
    auto end = arg<uint64_t>(pe, "end");
    PythonConsole console;
    // The tuple's order matches the docstring of expand: messages, extended, offered,
    // before_points, texts.
    LevelShard::Expanded r = Exclusive<LevelShard>(self)->expand(begin, end, console);
    Ref messages = bytes_list(r.messages);
    Ref extended = to_py(r.extended), offered = to_py(r.offered);
    Ref before = to_py(r.before_points), texts = to_py(r.texts);
    // PyTuple_Pack takes its own references, so the five Refs can release theirs when the function
    // returns.
    return Ref::check(PyTuple_Pack(5, messages.get(), extended.get(), offered.get(), before.get(), texts.get()));
}

Ref shard_file(PyObject* self, const Args& a) {
    static constexpr Signature<1> sig{"SearchShard.file", {"messages"}};
    auto [pm] = sig.parse(a);
    // The views point into the caller's bytes objects, which the argument sequence keeps alive for
    // the whole file() call.
    const std::vector<std::string_view> messages = bytes_list_arg(pm, "messages");
    PythonConsole console;
    return bytes_of(Exclusive<LevelShard>(self)->file(messages, console));
}

Ref shard_merge_level(PyObject*, const Args& a) {
    static constexpr Signature<3> sig{"SearchShard.merge_level", {"opened", "first", "points"}};
    auto [po, pf, pp] = sig.parse(a);
    const std::vector<std::string_view> opened = bytes_list_arg(po, "opened");
    auto first = arg<uint64_t>(pf, "first");
    auto points = arg<std::vector<uint64_t>>(pp, "points");
    // merge_level is static and touches no shard, so any process holding every shard's file()
    // result can run it.
    LevelShard::Merged r = LevelShard::merge_level(opened, first, points);
    Ref numbers = bytes_list(r.numbers);
    Ref count = to_py(r.opened), before = to_py(r.opened_before_points);
    return Ref::check(PyTuple_Pack(3, numbers.get(), count.get(), before.get()));
}

Ref shard_number(PyObject* self, const Args& a) {
    static constexpr Signature<1> sig{"SearchShard.number", {"numbers"}};
    auto [pn] = sig.parse(a);
    Exclusive<LevelShard>(self)->number(bytes_arg(pn, "numbers"));
    return Ref::borrow(Py_None);
}

Ref shard_classes(PyObject* self, const Args& a) {
    Signature<0>{"SearchShard.classes", {}}.parse(a);
    PythonConsole console;
    // classes() is const, so this method and the getters below need only Shared access, while
    // expand, file and number take Exclusive access.
    return bytes_of(Shared<LevelShard>(self)->classes(console));
}

Ref shard_merge_classes(PyObject*, const Args& a) {
    static constexpr Signature<1> sig{"SearchShard.merge_classes", {"parts"}};
    auto [pp] = sig.parse(a);
    const std::vector<std::string_view> parts = bytes_list_arg(pp, "parts");
    PythonConsole console;
    return to_py(LevelShard::merge_classes(parts, console));
}

Ref shard_get_bucket_count(PyObject* self) { return to_py(Shared<LevelShard>(self)->bucket_count()); }
Ref shard_get_stored_circuits(PyObject* self) { return to_py(Shared<LevelShard>(self)->stored_circuits()); }
Ref shard_get_memory_bytes(PyObject* self) { return to_py(Shared<LevelShard>(self)->memory_bytes()); }

// handles, run_gates, merge_level and merge_classes are registered as kStatic, so they can be
// called on the class without a shard. The entry of nulls ends the table.
PyMethodDef shard_methods[] = {
    {"handles", method_ptr<shard_handles>(), kStatic,
     "handles(gates, nqubits)\n--\n\nThe gate handles of the instructions a search over `gates` extends by, as bytes: "
     "every shard of a search checks that its process orders the gates alike."},
    {"run_gates", method_ptr<shard_run_gates>(), kStatic,
     "run_gates(gates)\n--\n\nThe gates a search over `gates` places, adjoints included, in the order of their "
     "handles: a fresh process that defines them in this order numbers them in the same order."},
    {"expand", method_ptr<shard_expand>(), kMethod,
     "expand($self, begin, end)\n--\n\nExtends this shard's circuits of the level numbered begin .. end-1.\n\nReturns "
     "(messages, extended, offered, before_points, texts): one message of offers for each shard, the counts of "
     "extensions and offers, per progress point of the level the counts of this shard's circuits numbered below it, "
     "and (number, circuit text) of the progress points that are this shard's circuits."},
    {"file", method_ptr<shard_file>(), kMethod,
     "file($self, messages)\n--\n\nFiles the offers every shard sent to this one, in the order of one process; "
     "returns the extensions that opened a bucket."},
    {"merge_level", method_ptr<shard_merge_level>(), kStatic,
     "merge_level(opened, first, points)\n--\n\nNumbers the buckets every shard opened at a level, from `first`.\n\n"
     "Returns (numbers, opened, opened_before_points): the message for each shard's number(), the count opened, "
     "and per progress point the count opened by circuits numbered below it."},
    {"number", method_ptr<shard_number>(), kMethod,
     "number($self, numbers)\n--\n\nNumbers the buckets this shard opened at the level; below the size limit they "
     "are the circuits it extends next."},
    {"classes", method_ptr<shard_classes>(), kMethod,
     "classes($self)\n--\n\nThis shard's classes in the collection's order, with their bucket numbers, packed."},
    {"merge_classes", method_ptr<shard_merge_classes>(), kStatic,
     "merge_classes(parts)\n--\n\nMerges every shard's classes() into one ECCs, in the order one process gives."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef shard_getset[] = {
    {"bucket_count", getter_entry<shard_get_bucket_count>, nullptr, "Buckets this shard holds.", nullptr},
    {"stored_circuits", getter_entry<shard_get_stored_circuits>, nullptr, "Circuits this shard holds.", nullptr},
    {"memory_bytes", getter_entry<shard_get_memory_bytes>, nullptr, "Bytes held by this shard's map and queue.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject* PyClass<LevelShard>::type() {
    // The type is built on the first call and cached in the static pointer, so every later call
    // returns the same type object.
    static PyTypeObject* t = nullptr;
    if (!t)
        t = build_class_for<LevelShard>(
            "builtins.SearchShard",
            "SearchShard(evaluator, gates, max_size, index, shards, handles)\n--\n\nShard `index` of `shards` of a "
            "search run level by level, holding the buckets of its keys.\n\nThe cluster mode "
            "(borvane.cluster) runs one on each worker and moves its messages; `handles` is "
            "SearchShard.handles(gates, nqubits) from the process that starts the search.",
            {
                slot(Py_tp_new, ctor_entry<shard_new>),
                {Py_tp_methods, shard_methods},
                {Py_tp_getset, shard_getset},
            });
    return t;
}

}  // namespace borvane::py
