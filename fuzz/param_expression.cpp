// Fuzz target: the parser and evaluator of gate parameter texts.  A parse
// tree must cover the text it was parsed from, in pre-order with exact
// subtree sizes; evaluation returns a number or an error, never more.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "circ/param/evaluate.h"
#include "circ/param/grammar.h"

namespace {

void check_tree(const borvane::param::ParseTree& t) {
    if (t.nodes.empty() || t.nodes[0].subtree + 1 != t.nodes.size()) std::abort();
    for (size_t i = 0; i < t.nodes.size(); ++i) {
        const auto& n = t.nodes[i];
        if (n.start > n.end || n.end > t.text.size() || i + n.subtree >= t.nodes.size()) std::abort();
        // Children tile the subtree and lie inside the parent's text.
        size_t covered = 0;
        for (uint32_t c : t.children(uint32_t(i))) {
            const auto& child = t.nodes[c];
            if (child.start < n.start || child.end > n.end) std::abort();
            covered += child.subtree + 1;
        }
        if (covered != n.subtree) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = borvane::param::parse_exp(text);
    if (auto* tree = std::get_if<borvane::param::ParseTree>(&parsed)) check_tree(*tree);
    (void)borvane::param::evaluate_with_pi(text);
    (void)borvane::param::evaluate(text, {{"pi", 3.141592653589793}, {"x", -0.0}, {"theta", 1e308}});
    return 0;
}
