// The formula language: tokens, the lexer, the parser and the evaluator behind CV_Expression.
//
// A formula is parsed once into a Program: the expression tree in postfix order, with constant
// subtrees folded and a variable or constant right operand merged into its operator. Running a
// Program walks that array with a small value stack allocated at parse time, so evaluation
// allocates nothing and never recurses, however deep the formula nests.
//
// The language (each rule is kept exactly; stored formulas depend on them):
//   - Words are split by the operator characters + - * / ( ) ^; blanks and tabs are skipped
//     without ending a word, so "1 2" is 12 and "s in(x)" is sin(x). A word has at most 30
//     bytes. A word is, in this order: a function name (any letter case), one of the four
//     variable names (any case, the first that matches), "PI" (any case), or else the number
//     that its leading digits spell (0 when there are none: "foo" is 0, "2x" is 2).
//   - Precedence, loosest first: + - * / ^ then function calls, each operator its own level:
//     "+" is looser than "-" and "*" looser than "/". Every level groups from the right:
//     8-4-2 = 8-(4-2), 2*3/4 = 2*(3/4), 2^3^2 = 2^(3^2).
//   - A "-" that begins a formula or a group, or that a split leaves first, is 0 - ...; a "+"
//     there is dropped. So -2^2 = -(2^2), 2+-3 = -1 and 2--3 = 5, but 2*-3 is an error.
//   - A function call is a whole operand: name, "(", argument, ")".
//   - Every value is a single-precision float: operands are rounded to single precision and
//     so is every result. Division by zero, a negative number or NaN gives 0. Out of a
//     function's domain the result is 0: tan for v >= PI, asin and acos outside (-1, 1),
//     sqrt and ln for v <= 0, exp for v >= 100. rand(v) is a uniform value in [0, v]. A NaN
//     result is always the quiet NaN 0x7FC00000.
#pragma once

#include "tarncore/alloc.h"
#include "tarncore/errors.h"
#include "tarncore/string.h"

#include <cstdint>
#include <cstring>

namespace tc::formula {

// Operator codes of tokens (and of tree nodes).
enum : CV_Byte {
    kOpAdd = 1,
    kOpSubtract = 2,
    kOpMultiply = 3,
    kOpDivide = 4,
    kOpOpen = 5,
    kOpClose = 6,
    kOpPower = 7,
    kOpSin = 8,  // the functions, in this order
    kOpCos,
    kOpTan,
    kOpAsin,
    kOpAcos,
    kOpAtan,
    kOpSqrt,
    kOpAbs,
    kOpExp,
    kOpLn,
    kOpRand,  // 18
};

// Leaf kinds of operand tokens.
enum : CV_Byte {
    kLeafLiteral = 1,
    kLeafVariable1 = 2,  // 2 to 5: variable 1 to 4, by position
    kLeafPi = 6,
};

enum : CV_Byte { kOperand = 0, kOperator = 1 };

struct Token {
    CV_Byte kind;   // kOperand or kOperator
    CV_Byte code;   // leaf kind or operator code
    float value;    // literals and PI
};

// PI as a float: 3.1415927, bits 0x40490FDB.
inline constexpr float kPi = 3.14159265358979f;
// The scale of rand: 1/32767 as a float, 3.0518509e-5, bits 0x38000100.
inline constexpr float kRandScale = 1.0f / 32767.0f;

// Every NaN result of a formula is this one (bits 0x7FC00000).
inline constexpr float kCanonicalNaN = __builtin_nanf("");

// A formula of more tokens than this is refused with E_FAIL.
inline constexpr CV_UInt32 kMaxTokens = 1u << 20;

// A growable array of plain values on the library's heap.
template <class T>
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { CV_Free(m_data); }

    void Swap(Buffer& other) noexcept
    {
        T* d = m_data;
        m_data = other.m_data;
        other.m_data = d;
        CV_UInt32 n = m_size;
        m_size = other.m_size;
        other.m_size = n;
        n = m_capacity;
        m_capacity = other.m_capacity;
        other.m_capacity = n;
    }
    // Room for `count` elements; the contents are kept, also when this throws E_OUTOFMEMORY.
    void Reserve(CV_UInt32 count)
    {
        if (count <= m_capacity) return;
        if (count > 0x7FFFFFFFu / sizeof(T)) CV_Throw(CV_E_OUTOFMEMORY);
        T* data = static_cast<T*>(CV_CheckAlloc(CV_Alloc(static_cast<CV_UInt32>(count * sizeof(T)))));
        if (m_size) std::memcpy(data, m_data, m_size * sizeof(T));
        CV_Free(m_data);
        m_data = data;
        m_capacity = count;
    }
    void Resize(CV_UInt32 count)
    {
        Reserve(count);
        m_size = count;
    }
    void Append(const T& value)
    {
        if (m_size == m_capacity) Reserve(m_capacity < 16 ? 16 : m_capacity * 2);
        m_data[m_size++] = value;
    }
    void Clear() { m_size = 0; }

    T* Data() { return m_data; }
    const T* Data() const { return m_data; }
    CV_UInt32 Size() const { return m_size; }
    T& operator[](CV_UInt32 i) { return m_data[i]; }
    const T& operator[](CV_UInt32 i) const { return m_data[i]; }

private:
    T* m_data = nullptr;
    CV_UInt32 m_size = 0;
    CV_UInt32 m_capacity = 0;
};

// Splits `text` into tokens (see the rules above); `names` are the four variable names.
// Throws E_FAIL for a word of 31 bytes or more and for more than kMaxTokens tokens.
void Lex(const char* text, const CV_String names[4], Buffer<Token>& tokens);

// The value of a literal word: its leading decimal number ([digits][.digits][(e|E|d|D)digits],
// as the C run-time's atof reads it) rounded to double and then to float; 0 without digits.
float LiteralValue(const char* word, CV_UInt32 length);

// The arithmetic of one tree node. Every evaluator of this library goes through these, so that
// folding constants at parse time and evaluating later give the same bits.
float ApplyBinary(CV_Byte op, float left, float right);
float ApplyFunction(CV_Byte op, float argument);  // rand draws from the C run-time's rand()

// A parsed formula in postfix order.
class Program {
public:
    // Builds the program of `tokens`; throws E_FAIL on a syntax error, leaving this program
    // as it was.
    void Parse(const Token* tokens, CV_UInt32 count);
    // The value of the formula for variables[0..3]; 0 for an empty program. Allocates nothing.
    float Run(const float variables[4]);
    bool IsEmpty() const { return m_code.Size() == 0; }
    void Swap(Program& other) noexcept
    {
        m_code.Swap(other.m_code);
        m_stack.Swap(other.m_stack);
    }
    CV_UInt32 InstructionCount() const { return m_code.Size(); }

    struct Instruction {
        std::uint16_t op;
        std::uint16_t variable;
        float value;
    };

private:
    Buffer<Instruction> m_code;
    Buffer<float> m_stack;  // the value stack of Run
};

}  // namespace tc::formula
