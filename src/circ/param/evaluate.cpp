/*
 * Evaluates parameter texts to doubles by recursive descent over a ParseTree: evaluate parses the
 * text and starts eval_expr at root node 0, eval_expr and eval_term fold operator-separated
 * children through fold_left, eval_factor chains powers, and eval_power handles the leaves
 * (numbers, variables, parenthesised expressions, functions and negation). Every result is a
 * Numeric, so the first NumericError met is passed up unchanged and no later operand is evaluated.
 */
#include "circ/param/evaluate.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace borvane::param {

namespace {

using Kind = NumericError::Kind;

// Reads a `real` or `nninteger` text (digits with an optional '.') as the
// nearest double.
double read_decimal(std::string_view s) {
    double v = 0.0;
    // chars_format::fixed matches the exponent-free texts; on any failure other than range,
    // from_chars leaves v at 0.0.
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) {
        // Only magnitude can overflow: these texts have no exponent, so a
        // huge integer part means infinity and anything else is an underflow.
        size_t int_digits = s.find('.');
        if (int_digits == std::string_view::npos) int_digits = s.size();
        // The value is big when the first nonzero digit lies before the point: 400 nines give
        // infinity, while "0." followed by 400 zeros and a "1" gives 0.0.
        size_t first = s.find_first_not_of('0');
        bool big = first != std::string_view::npos && first < int_digits;
        return big ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return v;
}

// Folds `first (op next)*` left to right, stopping at the first error.
template <class EvalOperand>
Numeric fold_left(const ParseTree& t, uint32_t node, const Variables& vars, EvalOperand eval) {
    std::vector<uint32_t> ch = t.children(node);
    Numeric acc = eval(t, ch[0], vars);
    if (std::holds_alternative<NumericError>(acc)) return acc;
    // Children alternate operand, operator, operand, so i steps by two with ch[i] the operator
    // text and ch[i + 1] its right operand; a lone child is returned as it is.
    for (size_t i = 1; i + 1 < ch.size(); i += 2) {
        Numeric rhs = eval(t, ch[i + 1], vars);
        if (std::holds_alternative<NumericError>(rhs)) return rhs;
        acc = caculate(t.text_of(ch[i]), std::get<double>(acc), std::get<double>(rhs));
        if (std::holds_alternative<NumericError>(acc)) return acc;
    }
    return acc;
}

}  // namespace

// Only an exact zero divisor is an error; other out-of-domain inputs, such as ln of a negative
// number, yield whatever NaN or infinity the standard function gives. An unknown name gives
// InvalidArgument carrying that name.
Numeric caculate(std::string_view name, double a, double b) {
    if (name == "+") return a + b;
    if (name == "-") return a - b;
    if (name == "*") return a * b;
    if (name == "/") {
        if (b == 0.0) return NumericError{Kind::DivisionByZero, {}};
        return a / b;
    }
    if (name == "^") return std::pow(a, b);
    if (name == "sin") return std::sin(a);
    if (name == "cos") return std::cos(a);
    if (name == "tan") return std::tan(a);
    if (name == "exp") return std::exp(a);
    if (name == "ln") return std::log(a);
    if (name == "sqrt") return std::sqrt(a);
    return NumericError{Kind::InvalidArgument, std::string(name)};
}

Numeric eval_expr(const ParseTree& t, uint32_t node, const Variables& vars) {
    return fold_left(t, node, vars, eval_term);
}

Numeric eval_term(const ParseTree& t, uint32_t node, const Variables& vars) {
    return fold_left(t, node, vars, eval_factor);
}

Numeric eval_factor(const ParseTree& t, uint32_t node, const Variables& vars) {
    // "^" is not a node: the children are the powers, grouped to the left.
    std::vector<uint32_t> ch = t.children(node);
    Numeric acc = eval_power(t, ch[0], vars);
    // Left grouping: "2^3^2" computes pow(pow(2, 3), 2) = 64. An error from the first power ends
    // the loop through its condition and is returned.
    for (size_t i = 1; i < ch.size() && std::holds_alternative<double>(acc); ++i) {
        Numeric p = eval_power(t, ch[i], vars);
        if (std::holds_alternative<NumericError>(p)) return p;
        acc = std::pow(std::get<double>(acc), std::get<double>(p));
    }
    return acc;
}

Numeric eval_power(const ParseTree& t, uint32_t node, const Variables& vars) {
    std::vector<uint32_t> ch = t.children(node);
    uint32_t c = ch[0];
    switch (t.nodes[c].rule) {
        case Rule::real:
        case Rule::nninteger: return read_decimal(t.text_of(c));
        case Rule::id: {
            auto it = vars.find(t.text_of(c));
            if (it == vars.end()) return NumericError{Kind::UndefinedVariable, std::string(t.text_of(c))};
            return it->second;
        }
        case Rule::exp: return eval_expr(t, c, vars);
        case Rule::unary_op: {
            // ch[0] holds the function name and ch[1] its argument expression; b is passed as 0.0
            // and not used by any function.
            Numeric v = eval_expr(t, ch[1], vars);
            if (std::holds_alternative<NumericError>(v)) return v;
            return caculate(t.text_of(c), std::get<double>(v), 0.0);
        }
        case Rule::power: {
            // A nested power node is evaluated and its value negated.
            Numeric v = eval_power(t, c, vars);
            if (std::holds_alternative<NumericError>(v)) return v;
            return -std::get<double>(v);
        }
        default: break;
    }
    return NumericError{Kind::InvalidArgument, rule_name(t.nodes[c].rule)};
}

Numeric evaluate(std::string_view text, const Variables& vars) {
    auto parsed = parse_exp(text);
    if (auto* report = std::get_if<std::string>(&parsed)) return NumericError{Kind::ParseError, *report};
    return eval_expr(std::get<ParseTree>(parsed), 0, vars);
}

Numeric evaluate_with_pi(std::string_view text) {
    // The variable map is built once, on the first call.
    static const Variables vars{{"pi", 3.141592653589793}};
    return evaluate(text, vars);
}

std::optional<double> evaluate_whole_with_pi(std::string_view text) {
    static const Variables vars{{"pi", 3.141592653589793}};
    auto parsed = parse_exp(text);
    const ParseTree* t = std::get_if<ParseTree>(&parsed);
    if (!t) return std::nullopt;
    // nodes[0].end is where the parsed expression stops; only spaces, tabs and line breaks may
    // follow it, so "pi/2 x" gives nullopt here.
    size_t end = t->nodes[0].end;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t' || text[end] == '\n' || text[end] == '\r'))
        ++end;
    if (end != text.size()) return std::nullopt;
    Numeric v = eval_expr(*t, 0, vars);
    const double* x = std::get_if<double>(&v);
    // Parse failures, evaluation errors, NaN and infinities all give nullopt.
    if (!x || !std::isfinite(*x)) return std::nullopt;
    return *x;
}

}  // namespace borvane::param
