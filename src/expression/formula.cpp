#include "expression/formula.h"

#include "expression/formula_math.h"

#include <cmath>
#include <cstdlib>

namespace tc::formula {
namespace {

static_assert(sizeof(Program::Instruction) == 8);

// --- Lexer -------------------------------------------------------------------------------------

const char* const kFunctionNames[] = {"sin", "cos", "tan", "asin", "acos", "atan", "sqrt", "abs", "exp", "ln", "rand"};

inline char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when word[0..length) equals `name` ignoring the case of ASCII letters only.
bool WordIs(const char* word, CV_UInt32 length, const char* name)
{
    if (!name) return false;
    CV_UInt32 i = 0;
    for (; i < length; ++i)
        if (!name[i] || FoldAscii(word[i]) != FoldAscii(name[i])) return false;
    return name[i] == 0;
}

void AppendToken(Buffer<Token>& tokens, CV_Byte kind, CV_Byte code, float value)
{
    if (tokens.Size() >= kMaxTokens) CV_Throw(CV_E_FAIL);
    tokens.Append(Token{kind, code, value});
}

// A word becomes, in this order: a function, a variable (first matching name), PI, a literal.
void AppendWord(Buffer<Token>& tokens, const char* word, CV_UInt32 length, const CV_String names[4])
{
    for (CV_Byte f = 0; f < 11; ++f)
        if (WordIs(word, length, kFunctionNames[f])) return AppendToken(tokens, kOperator, static_cast<CV_Byte>(kOpSin + f), 0);
    for (CV_Byte v = 0; v < 4; ++v)
        if (WordIs(word, length, names[v].Raw())) return AppendToken(tokens, kOperand, static_cast<CV_Byte>(kLeafVariable1 + v), 0);
    if (WordIs(word, length, "pi")) return AppendToken(tokens, kOperand, kLeafPi, kPi);
    AppendToken(tokens, kOperand, kLeafLiteral, LiteralValue(word, length));
}

CV_Byte OperatorCode(char c)
{
    switch (c) {
    case '+': return kOpAdd;
    case '-': return kOpSubtract;
    case '*': return kOpMultiply;
    case '/': return kOpDivide;
    case '(': return kOpOpen;
    case ')': return kOpClose;
    case '^': return kOpPower;
    default: return 0;
    }
}

// --- Decimal to double, correctly rounded -------------------------------------------------------

// An unsigned integer of up to 1280 bits, least significant word first: enough for 30 digits
// times 10^309 (anything larger is infinite as a double).
struct BigInteger {
    std::uint32_t w[40];
    int n = 0;  // words in use; w[n-1] != 0 unless n == 0

    void MultiplyAdd(std::uint32_t factor, std::uint32_t addend)
    {
        std::uint64_t carry = addend;
        for (int i = 0; i < n; ++i) {
            std::uint64_t t = static_cast<std::uint64_t>(w[i]) * factor + carry;
            w[i] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        if (carry) w[n++] = static_cast<std::uint32_t>(carry);
    }
    int BitLength() const
    {
        if (n == 0) return 0;
        int bits = 32 * (n - 1);
        for (std::uint32_t top = w[n - 1]; top; top >>= 1) ++bits;
        return bits;
    }
    bool Bit(int i) const { return i >= 0 && i / 32 < n && ((w[i / 32] >> (i % 32)) & 1); }
    bool AnyBitBelow(int i) const
    {
        for (int k = 0; k < n && 32 * k < i; ++k) {
            std::uint32_t word = w[k];
            if (32 * k + 32 > i) word &= (1u << (i - 32 * k)) - 1;
            if (word) return true;
        }
        return false;
    }
    void ShiftLeftOne()
    {
        std::uint32_t carry = 0;
        for (int i = 0; i < n; ++i) {
            std::uint32_t next = w[i] >> 31;
            w[i] = (w[i] << 1) | carry;
            carry = next;
        }
        if (carry) w[n++] = carry;
    }
    bool NotBelow(const BigInteger& other) const
    {
        if (n != other.n) return n > other.n;
        for (int i = n - 1; i >= 0; --i)
            if (w[i] != other.w[i]) return w[i] > other.w[i];
        return true;
    }
    void Subtract(const BigInteger& other)  // *this >= other
    {
        std::int64_t borrow = 0;
        for (int i = 0; i < n; ++i) {
            std::int64_t t = static_cast<std::int64_t>(w[i]) - (i < other.n ? other.w[i] : 0) - borrow;
            borrow = t < 0;
            w[i] = static_cast<std::uint32_t>(t + (borrow << 32));
        }
        while (n > 0 && w[n - 1] == 0) --n;
    }
};

// mantissa * 2^exponent rounded to the nearest double, ties to even. `mantissa` has at most 64
// bits; `sticky` tells whether nonzero bits below it were cut off. Results stay normal here.
double RoundToDouble(std::uint64_t mantissa, int exponent, bool sticky)
{
    int length = 0;
    for (std::uint64_t m = mantissa; m; m >>= 1) ++length;
    if (length > 53) {
        int drop = length - 53;
        std::uint64_t rest = mantissa & ((std::uint64_t(1) << drop) - 1);
        std::uint64_t half = std::uint64_t(1) << (drop - 1);
        mantissa >>= drop;
        exponent += drop;
        if (rest > half || (rest == half && (sticky || (mantissa & 1)))) {
            ++mantissa;
            if (mantissa >> 53) {
                mantissa >>= 1;
                ++exponent;
            }
        }
    }
    if (exponent + 52 > 1023) return HUGE_VAL;
    double value = static_cast<double>(static_cast<std::uint32_t>(mantissa >> 32)) * 0x1p32 +
                   static_cast<double>(static_cast<std::uint32_t>(mantissa));  // exact: 53 bits
    // Scale by 2^exponent in steps that stay exact (the result is a normal double).
    while (exponent > 0) {
        int step = exponent > 1000 ? 1000 : exponent;
        value *= std::ldexp(1.0, step);
        exponent -= step;
    }
    while (exponent < 0) {
        int step = exponent < -1000 ? -1000 : exponent;
        value *= std::ldexp(1.0, step);
        exponent -= step;
    }
    return value;
}

// The top `take` (<= 64) bits of `big` below bit `length`, as an integer.
std::uint64_t TopBits(const BigInteger& big, int length, int take)
{
    std::uint64_t m = 0;
    for (int i = length - 1; i >= length - take; --i) m = (m << 1) | (big.Bit(i) ? 1 : 0);
    return m;
}

// digits (decimal, no sign) times 10^exponent10, correctly rounded to double.
double DecimalToDouble(const char* digits, int count, long exponent10)
{
    BigInteger value;
    for (int i = 0; i < count; ++i) value.MultiplyAdd(10, static_cast<std::uint32_t>(digits[i] - '0'));
    if (value.n == 0) return 0.0;
    if (exponent10 >= 0) {
        if (exponent10 > 309) return HUGE_VAL;  // at least 10^309
        for (long i = 0; i < exponent10; ++i) value.MultiplyAdd(10, 0);
        int length = value.BitLength();
        int take = length < 64 ? length : 64;
        return RoundToDouble(TopBits(value, length, take), length - take, value.AnyBitBelow(length - take));
    }
    // value / 10^k, k <= 29 here: long division of value * 2^shift by 10^k, with the shift
    // (negative: the divisor shifted instead) chosen for a quotient of 63 or 64 bits.
    BigInteger divisor;
    divisor.w[0] = 1;
    divisor.n = 1;
    for (long i = 0; i < -exponent10; ++i) divisor.MultiplyAdd(10, 0);
    int shift = 63 + divisor.BitLength() - value.BitLength();
    for (int i = 0; i < -shift; ++i) divisor.ShiftLeftOne();
    int valueShift = shift > 0 ? shift : 0;
    BigInteger remainder;
    std::uint64_t quotient = 0;
    for (int i = value.BitLength() + valueShift - 1; i >= 0; --i) {
        remainder.ShiftLeftOne();
        if (i >= valueShift && value.Bit(i - valueShift)) {
            if (remainder.n == 0) remainder.w[remainder.n++] = 1;
            else remainder.w[0] |= 1;
        }
        quotient <<= 1;
        if (remainder.NotBelow(divisor)) {
            remainder.Subtract(divisor);
            quotient |= 1;
        }
    }
    return RoundToDouble(quotient, -shift, remainder.n != 0);
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// <literal>  =  [ <digits> ] [ "." [ <digits> ] ] [ ("e" | "E" | "d" | "D") <digits> ] <anything>
//                                            at least one digit before the exponent counts
float LiteralValue(const char* word, CV_UInt32 length)
{
    // [digits][.digits][{e|E|d|D}digits]: signs cannot occur inside a word (they are operators).
    char digits[32];
    int count = 0, fraction = 0;
    CV_UInt32 i = 0;
    bool any = false;
    for (; i < length && IsDigit(word[i]); ++i) {
        digits[count++] = word[i];
        any = true;
    }
    if (i < length && word[i] == '.') {
        for (++i; i < length && IsDigit(word[i]); ++i) {
            digits[count++] = word[i];
            ++fraction;
            any = true;
        }
    }
    if (!any) return 0.0f;
    long exponent = 0;
    if (i + 1 < length && (word[i] == 'e' || word[i] == 'E' || word[i] == 'd' || word[i] == 'D') && IsDigit(word[i + 1])) {
        for (++i; i < length && IsDigit(word[i]); ++i)
            if (exponent < 100000) exponent = exponent * 10 + (word[i] - '0');
    }
    return static_cast<float>(DecimalToDouble(digits, count, exponent - fraction));
}

// <text>     =  { <operator> | <blank> | <word> }
// <operator> =  "+" | "-" | "*" | "/" | "(" | ")" | "^"
// <blank>    =  " " | "\t"                  skipped; does not end a word
// <word>     =  up to 30 other bytes         a function, a variable, PI or a literal
void Lex(const char* text, const CV_String names[4], Buffer<Token>& tokens)
{
    tokens.Clear();
    char word[31];
    CV_UInt32 length = 0;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (CV_Byte op = OperatorCode(*p)) {
            if (length) AppendWord(tokens, word, length, names);
            length = 0;
            AppendToken(tokens, kOperator, op, 0);
        } else if (*p != ' ' && *p != '\t') {
            if (length == 30) CV_Throw(CV_E_FAIL);  // the word would reach 31 bytes
            word[length++] = *p;
        }
    }
    if (length) AppendWord(tokens, word, length, names);
}

// --- Node arithmetic ------------------------------------------------------------------------------

namespace {

inline float Divide(float a, float b) { return b > 0.0f ? a / b : 0.0f; }  // 0 for b <= 0 and NaN

inline float Random(float v)
{
    // The C run-time's rand() gives 0..32767 on Windows; where it gives more bits, the low 15.
    int r = std::rand() & 0x7FFF;
    return static_cast<float>(static_cast<double>(r) * static_cast<double>(kRandScale) * static_cast<double>(v));
}

}  // namespace

float ApplyBinary(CV_Byte op, float a, float b)
{
    switch (op) {
    case kOpAdd: return a + b;
    case kOpSubtract: return a - b;
    case kOpMultiply: return a * b;
    case kOpDivide: return Divide(a, b);
    case kOpPower: return Pow(a, b);
    default: return 0.0f;
    }
}

float ApplyFunction(CV_Byte op, float v)
{
    switch (op) {
    case kOpSin: return Sin(v);
    case kOpCos: return Cos(v);
    case kOpTan: return v < kPi ? Tan(v) : 0.0f;
    case kOpAsin: return v > -1.0f && v < 1.0f ? Asin(v) : 0.0f;
    case kOpAcos: return v > -1.0f && v < 1.0f ? Acos(v) : 0.0f;
    case kOpAtan: return Atan(v);
    case kOpSqrt: return v > 0.0f ? std::sqrt(v) : 0.0f;
    case kOpAbs: return std::fabs(v);
    case kOpExp: return v < 100.0f ? Exp(v) : 0.0f;
    case kOpLn: return v > 0.0f ? Log(v) : 0.0f;
    case kOpRand: return Random(v);
    default: return 0.0f;
    }
}

// --- Parser ----------------------------------------------------------------------------------------
//
// The parser follows the language's own rules literally: a list of tokens is split at its
// loosest operator outside parentheses (the leftmost of the loosest class), and each side is a
// list again, with the enclosing parentheses stripped and the leading sign rule applied anew.
// Done naively that is quadratic and recursive; here it is neither:
//   - the parentheses are matched once (a formula whose parentheses do not balance cannot
//     parse: every rule keeps the balance of what it accepts);
//   - for each parenthesised group, the operators at its own level form a Cartesian tree by
//     (class, position): its root is the leftmost operator of the loosest class, the root of the
//     operators before it is its left child, of those after it its right child. Every list the
//     rules produce is such a subtree, so the split operator of a list is known at once;
//   - the walk runs on an explicit stack of pending work and emits the tree in postfix order.

namespace {

// Operator classes: the split takes the smallest class, the leftmost among equals.
inline int ClassOf(const Token& t)
{
    if (t.kind != kOperator) return 0;
    switch (t.code) {
    case kOpAdd: return 1;
    case kOpSubtract: return 2;
    case kOpMultiply: return 3;
    case kOpDivide: return 4;
    case kOpPower: return 5;
    case kOpOpen:
    case kOpClose: return 0;
    default: return 6;  // functions
    }
}

inline bool Is(const Token& t, CV_Byte op) { return t.kind == kOperator && t.code == op; }

// Program operations.
enum : std::uint16_t {
    kPushConstant,
    kPushVariable,
    kAdd, kSubtract, kMultiply, kDivide, kPower,                         // both operands on the stack
    kAddConstant, kSubtractConstant, kMultiplyConstant, kDivideConstant, kPowerConstant,
    kAddVariable, kSubtractVariable, kMultiplyVariable, kDivideVariable, kPowerVariable,
    kSin, kCos, kTan, kAsin, kAcos, kAtan, kSqrt, kAbs, kExp, kLn, kRand,  // token order
};

inline std::uint16_t BinaryIndex(CV_Byte op) { return op == kOpPower ? 4 : static_cast<std::uint16_t>(op - kOpAdd); }

// Emits the postfix program, folding constant subtrees and merging a constant or variable
// right operand into its operator. Every value on the (symbolic) stack remembers where its code
// starts, so "the right operand is one push" is a test on the last instruction.
class Emitter {
public:
    explicit Emitter(Buffer<Program::Instruction>& code) : m_code(code) {}

    void Reserve(CV_UInt32 tokens)
    {
        m_code.Reserve(tokens + 1);
        m_starts.Reserve(tokens + 1);
    }

    void Leaf(const Token& t)
    {
        m_starts.Append(m_code.Size());
        if (t.code >= kLeafVariable1 && t.code < kLeafVariable1 + 4)
            m_code.Append({kPushVariable, static_cast<std::uint16_t>(t.code - kLeafVariable1), 0.0f});
        else
            m_code.Append({kPushConstant, 0, t.value});  // literals and PI
    }

    // The literal 0 that a leading "-" stands on.
    void Zero() { Leaf(Token{kOperand, kLeafLiteral, 0.0f}); }

    void Binary(CV_Byte op)
    {
        CV_UInt32 right = Pop();
        CV_UInt32 left = m_starts[m_starts.Size() - 1];
        CV_UInt32 end = m_code.Size();
        Program::Instruction& last = m_code[end - 1];
        bool rightIsPush = right == end - 1 && (last.op == kPushConstant || last.op == kPushVariable);
        if (rightIsPush && left == right - 1 && last.op == kPushConstant && m_code[left].op == kPushConstant) {
            m_code[left].value = ApplyBinary(op, m_code[left].value, last.value);  // fold
            m_code.Resize(end - 1);
        } else if (rightIsPush) {
            std::uint16_t base = last.op == kPushConstant ? kAddConstant : kAddVariable;
            last.op = static_cast<std::uint16_t>(base + BinaryIndex(op));
        } else {
            m_code.Append({static_cast<std::uint16_t>(kAdd + BinaryIndex(op)), 0, 0.0f});
        }
    }

    void Function(CV_Byte op)
    {
        CV_UInt32 argument = m_starts[m_starts.Size() - 1];
        Program::Instruction& last = m_code[m_code.Size() - 1];
        if (op != kOpRand && argument == m_code.Size() - 1 && last.op == kPushConstant)
            last.value = ApplyFunction(op, last.value);  // fold
        else
            m_code.Append({static_cast<std::uint16_t>(kSin + (op - kOpSin)), 0, 0.0f});
    }

private:
    CV_UInt32 Pop()
    {
        CV_UInt32 top = m_starts[m_starts.Size() - 1];
        m_starts.Resize(m_starts.Size() - 1);
        return top;
    }

    Buffer<Program::Instruction>& m_code;
    Buffer<CV_UInt32> m_starts;
};

// A pending piece of work: parse a list, or emit an operator whose operands are done.
struct Work {
    CV_Int32 lo, hi;  // the list is tokens[lo, hi), preceded by a literal 0 when `zero`
    CV_Int32 root;    // the split operator of the list (root of its Cartesian tree), or -1
    CV_Byte zero;
    CV_Byte emit;     // 0: parse the list; otherwise the operator code to emit
};

class Parser {
public:
    Parser(const Token* tokens, CV_Int32 count, Buffer<Program::Instruction>& code)
        : m_t(tokens), m_n(count), m_emit(code)
    {
    }

    void Run()
    {
        if (m_n == 0) CV_Throw(CV_E_FAIL);  // an empty list
        MatchParentheses();
        BuildSplitTrees();
        m_emit.Reserve(static_cast<CV_UInt32>(m_n));
        m_work.Reserve(static_cast<CV_UInt32>(2 * m_n + 2));
        m_work.Append(Work{0, m_n, m_topRoot, 0, 0});
        while (m_work.Size() > 0) {
            Work w = m_work[m_work.Size() - 1];
            m_work.Resize(m_work.Size() - 1);
            if (w.emit == 0) ParseList(w);
            else if (w.emit >= kOpSin) m_emit.Function(w.emit);
            else m_emit.Binary(w.emit);
        }
    }

private:
    // match[i] is the index of the parenthesis that pairs with token i. Throws E_FAIL when the
    // parentheses do not balance.
    void MatchParentheses()
    {
        m_match.Resize(static_cast<CV_UInt32>(m_n));
        Buffer<CV_Int32>& open = m_left;  // borrowed as the stack of open parentheses
        open.Reserve(static_cast<CV_UInt32>(m_n));
        open.Clear();
        for (CV_Int32 i = 0; i < m_n; ++i) {
            m_match[i] = -1;
            if (Is(m_t[i], kOpOpen)) {
                open.Append(i);
            } else if (Is(m_t[i], kOpClose)) {
                if (open.Size() == 0) CV_Throw(CV_E_FAIL);
                CV_Int32 o = open[open.Size() - 1];
                open.Resize(open.Size() - 1);
                m_match[o] = i;
                m_match[i] = o;
            }
        }
        if (open.Size() != 0) CV_Throw(CV_E_FAIL);
    }

    // For each operator: left[i] and right[i], the roots of the operators of its level before
    // and after it within its subtree (-1 for none). For each "(": right[i] is the root of its
    // group. m_topRoot is the root of the whole formula's level. Ties keep the leftmost on top.
    void BuildSplitTrees()
    {
        m_left.Resize(static_cast<CV_UInt32>(m_n));
        m_right.Resize(static_cast<CV_UInt32>(m_n));
        Buffer<CV_Int32> stack;  // operators of the open levels; -1 marks where a level starts
        stack.Reserve(static_cast<CV_UInt32>(m_n + 1));
        for (CV_Int32 i = 0; i < m_n; ++i) {
            m_left[i] = m_right[i] = -1;
            if (Is(m_t[i], kOpOpen)) {
                stack.Append(-1);
            } else if (Is(m_t[i], kOpClose)) {
                CV_Int32 root = -1;
                while (stack[stack.Size() - 1] != -1) {
                    root = stack[stack.Size() - 1];
                    stack.Resize(stack.Size() - 1);
                }
                stack.Resize(stack.Size() - 1);
                m_right[m_match[i]] = root;
            } else if (int c = ClassOf(m_t[i])) {
                CV_Int32 last = -1;
                while (stack.Size() > 0 && stack[stack.Size() - 1] != -1 && ClassOf(m_t[stack[stack.Size() - 1]]) > c) {
                    last = stack[stack.Size() - 1];
                    stack.Resize(stack.Size() - 1);
                }
                m_left[i] = last;
                if (stack.Size() > 0 && stack[stack.Size() - 1] != -1) m_right[stack[stack.Size() - 1]] = i;
                stack.Append(i);
            }
        }
        m_topRoot = stack.Size() > 0 ? stack[0] : -1;
    }

    // <list>  =  "(" <list> ")"                      the parentheses enclose it all: dropped
    //         |  "-" ...                              becomes  0 - ...
    //         |  "+" ...                              the "+" is dropped (once)
    //         |  <list> <op> <list>  |  <call>  |  <leaf>
    // An empty list, "()" included, is an error.
    void ParseList(Work w)
    {
        if (!w.zero) {
            if (w.lo == w.hi) CV_Throw(CV_E_FAIL);
            while (Is(m_t[w.lo], kOpOpen) && m_match[w.lo] == w.hi - 1) {
                w.root = m_right[w.lo];
                ++w.lo;
                --w.hi;
                if (w.lo == w.hi) CV_Throw(CV_E_FAIL);
            }
            if (Is(m_t[w.lo], kOpSubtract)) {
                w.zero = 1;
            } else if (Is(m_t[w.lo], kOpAdd)) {
                w.root = m_right[w.lo];  // the "+" was the root: nothing stands before it
                ++w.lo;
            }
        }
        if (w.hi - w.lo + w.zero == 1) return Leaf(w);
        if (w.root < 0) CV_Throw(CV_E_FAIL);  // no operator outside parentheses
        if (ClassOf(m_t[w.root]) == 6) return Call(w);
        Split(w);
    }

    // <list>  =  <number> | <variable> | "PI"       a single operand; an operator alone is an error
    void Leaf(const Work& w)
    {
        if (w.zero) return m_emit.Zero();
        if (m_t[w.lo].kind != kOperand) CV_Throw(CV_E_FAIL);
        m_emit.Leaf(m_t[w.lo]);
    }

    // <list>  =  <list> <op> <list>
    // <op> is the loosest operator outside parentheses, the leftmost of its class, with
    //   "+" < "-" < "*" < "/" < "^" (so each class groups from the right). Both sides must be
    //   non-empty; each is parsed as a list of its own, left before right.
    void Split(const Work& w)
    {
        CV_Int32 k = w.root;
        if (!w.zero && w.lo == k) CV_Throw(CV_E_FAIL);
        if (k + 1 == w.hi) CV_Throw(CV_E_FAIL);
        m_work.Append(Work{0, 0, -1, 0, m_t[k].code});
        m_work.Append(Work{k + 1, w.hi, m_right[k], 0, 0});
        m_work.Append(Work{w.lo, k, m_left[k], w.zero, 0});
    }

    // <call>  =  <function> "(" <list> ")"
    // The function must come first, the "(" right after it, and the ")" that closes that "("
    // must end the list: "sin x", "2 sin(x)" and "sin(1)(2)" are errors, and so is "sin()".
    void Call(const Work& w)
    {
        CV_Int32 f = w.root;
        if (w.zero || f != w.lo) CV_Throw(CV_E_FAIL);
        if (f + 1 >= w.hi || !Is(m_t[f + 1], kOpOpen) || m_match[f + 1] != w.hi - 1) CV_Throw(CV_E_FAIL);
        m_work.Append(Work{0, 0, -1, 0, m_t[f].code});
        m_work.Append(Work{f + 2, w.hi - 1, m_right[f + 1], 0, 0});
    }

    const Token* m_t;
    CV_Int32 m_n;
    Emitter m_emit;
    Buffer<CV_Int32> m_match, m_left, m_right;
    Buffer<Work> m_work;
    CV_Int32 m_topRoot = -1;
};

}  // namespace

void Program::Parse(const Token* tokens, CV_UInt32 count)
{
    if (count > kMaxTokens) CV_Throw(CV_E_FAIL);
    Program parsed;
    Parser(tokens, static_cast<CV_Int32>(count), parsed.m_code).Run();
    // The deepest the value stack gets while the program runs.
    CV_UInt32 depth = 0, deepest = 0;
    for (CV_UInt32 i = 0; i < parsed.m_code.Size(); ++i) {
        std::uint16_t op = parsed.m_code[i].op;
        if (op == kPushConstant || op == kPushVariable) {
            if (++depth > deepest) deepest = depth;
        } else if (op <= kPower) {
            --depth;
        }
    }
    parsed.m_stack.Resize(deepest + 1);
    Swap(parsed);
}

float Program::Run(const float variables[4])
{
    const Instruction* ip = m_code.Data();
    const Instruction* end = ip + m_code.Size();
    float* sp = m_stack.Data();  // values below the top; the top lives in `top`
    float top = 0.0f;
    for (; ip != end; ++ip) {
        switch (ip->op) {
        case kPushConstant: *sp++ = top; top = ip->value; break;
        case kPushVariable: *sp++ = top; top = variables[ip->variable]; break;
        case kAdd: top = *--sp + top; break;
        case kSubtract: top = *--sp - top; break;
        case kMultiply: top = *--sp * top; break;
        case kDivide: --sp; top = Divide(*sp, top); break;
        case kPower: --sp; top = Pow(*sp, top); break;
        case kAddConstant: top = top + ip->value; break;
        case kSubtractConstant: top = top - ip->value; break;
        case kMultiplyConstant: top = top * ip->value; break;
        case kDivideConstant: top = Divide(top, ip->value); break;
        case kPowerConstant: top = Pow(top, ip->value); break;
        case kAddVariable: top = top + variables[ip->variable]; break;
        case kSubtractVariable: top = top - variables[ip->variable]; break;
        case kMultiplyVariable: top = top * variables[ip->variable]; break;
        case kDivideVariable: top = Divide(top, variables[ip->variable]); break;
        case kPowerVariable: top = Pow(top, variables[ip->variable]); break;
        case kSin: top = Sin(top); break;
        case kCos: top = Cos(top); break;
        case kTan: top = ApplyFunction(kOpTan, top); break;
        case kAsin: top = ApplyFunction(kOpAsin, top); break;
        case kAcos: top = ApplyFunction(kOpAcos, top); break;
        case kAtan: top = Atan(top); break;
        case kSqrt: top = ApplyFunction(kOpSqrt, top); break;
        case kAbs: top = std::fabs(top); break;
        case kExp: top = ApplyFunction(kOpExp, top); break;
        case kLn: top = ApplyFunction(kOpLn, top); break;
        case kRand: top = Random(top); break;
        }
    }
    // NaNs leave as one NaN: which of two NaN operands an instruction passes on depends on the
    // order the compiler chose for a commutative operation, and NaN-ness is all that counts.
    return top == top ? top : kCanonicalNaN;
}

}  // namespace tc::formula
