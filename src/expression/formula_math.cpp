// How the functions are computed (all arithmetic in double precision, round to nearest):
//
// - sin, cos, tan: arguments up to pi/4 are used as they are. Larger ones are reduced by the
//   integer method: the float is an integer M (24 bits) times 2^E, and M times a 128-bit window
//   of the bits of 2/pi, taken from the place that E selects, gives the quadrant and the
//   fraction of a quarter turn exactly enough for any float, however large (the bits before the
//   window only add whole turns). The reduced angle r, |r| <= pi/4, goes through Taylor
//   polynomials whose truncation error is below 2^-60.
// - atan: 1/x above 1, then the nearest c = i/8 and atan(x) = atan(c) + atan((x-c)/(1+xc)), with
//   atan(c) stored as two doubles and a Taylor polynomial on |t| < 1/16. asin and acos go
//   through atan: asin v = atan(v / sqrt((1-v)(1+v))), acos v = 2 atan(sqrt((1-v)/(1+v))).
// - log: a = 2^e m with m in [sqrt(1/2), sqrt(2)), log m = 2 atanh(s) with s = (m-1)/(m+1),
//   kept as a double-double (s itself with its rounding error), plus e log 2.
// - exp: e^(h+l) = 2^k e^r with r = h + l - k log 2 (log 2 in two parts, so k log 2 is exact),
//   e^r from its Taylor series to degree 13.
// - pow: e^(b log a) with log a and the product as double-doubles; integer exponents from 2 to
//   64 by repeated double-double multiplication, so that exact results (4097^2 = 16785409, a
//   tie between two floats) round exactly as the exact value does.
#include "expression/formula_math.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tc::formula {
namespace {

typedef std::uint32_t U32;
typedef std::uint64_t U64;

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

inline U32 Bits(float f)
{
    U32 b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

inline U64 Bits(double d)
{
    U64 b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

inline double FromBits(U64 b)
{
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// 2^k for -1022 <= k <= 1023.
inline double PowerOfTwo(int k) { return FromBits(static_cast<U64>(k + 1023) << 52); }

// --- Error-free transformations (Knuth, Dekker) ------------------------------------------------

// a + b = s + err exactly.
inline double TwoSum(double a, double b, double& err)
{
    double s = a + b;
    double bb = s - a;
    err = (a - (s - bb)) + (b - bb);
    return s;
}

// Splits a into hi + lo, each of at most 26 significant bits.
inline void Split(double a, double& hi, double& lo)
{
    double c = 134217729.0 * a;  // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
}

// a * b = p + err exactly (no fused multiply-add needed).
inline double TwoProduct(double a, double b, double& err)
{
    double p = a * b;
    double ah, al, bh, bl;
    Split(a, ah, al);
    Split(b, bh, bl);
    err = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
    return p;
}

// (ah + al) * (bh + bl) as a normalised double-double.
inline void MultiplyDD(double ah, double al, double bh, double bl, double& hi, double& lo)
{
    double e;
    double p = TwoProduct(ah, bh, e);
    e += ah * bl + al * bh;
    hi = p + e;
    lo = e - (hi - p);
}

// --- Constants ---------------------------------------------------------------------------------

constexpr double kInvLn2 = 0x1.71547652b82fep+0;
// log 2 in two parts; the first has 32 significant bits (k * kLn2Hi is exact for |k| < 2^21).
constexpr double kLn2Hi = 0x1.62e42fee00000p-1;
constexpr double kLn2Lo = 0x1.a39ef35793c76p-33;
// log 2 in two parts; the first has 42 significant bits (exact times any float exponent).
constexpr double kLn2Hi42 = 0x1.62e42fefa3800p-1;
constexpr double kLn2Lo42 = 0x1.ef35793c76730p-45;
constexpr double kSqrt2 = 0x1.6a09e667f3bcdp+0;
constexpr double kPiOver2Hi = 0x1.921fb54442d18p+0;
constexpr double kPiOver2Lo = 0x1.1a62633145c07p-54;

// atan(i/8) for i = 0..8 as two doubles each.
constexpr double kAtanHi[9] = {0.0,
                               0x1.fd5ba9aac2f6ep-4,
                               0x1.f5b75f92c80ddp-3,
                               0x1.6f61941e4def1p-2,
                               0x1.dac670561bb4fp-2,
                               0x1.1e00babdefeb4p-1,
                               0x1.4978fa3269ee1p-1,
                               0x1.700a7c5784634p-1,
                               0x1.921fb54442d18p-1};
constexpr double kAtanLo[9] = {0.0,
                               -0x1.cd37686760c17p-59,
                               0x1.8ab6e3cf7afbdp-57,
                               -0x1.c63aae6f6e918p-56,
                               0x1.a2b7f222f65e2p-56,
                               -0x1.928df287a668fp-58,
                               0x1.2419a87f2a458p-56,
                               -0x1.8c34d25aadef6p-56,
                               0x1.1a62633145c07p-55};

// The bits of 2/pi after the binary point, preceded by one word of zeros so that a window may
// start up to 31 bits before the point (arguments below 1 start there).
constexpr U32 kTwoOverPi[11] = {0x00000000, 0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0, 0xDB629599,
                                0x3C439041, 0xFE5163AB, 0xDEBBC561, 0xB7246E3A, 0x424DD2E0};

// 1/n! as the compiler rounds it.
constexpr double Factorial(int n) { return n <= 1 ? 1.0 : n * Factorial(n - 1); }
constexpr double InverseFactorial(int n) { return 1.0 / Factorial(n); }

// --- exp and log -------------------------------------------------------------------------------

// e^(hi + lo), |lo| at most a few units in the last place of hi, -120 <= hi <= 100.
double ExpCore(double hi, double lo)
{
    double kd = hi * kInvLn2;
    int k = static_cast<int>(kd + (kd >= 0 ? 0.5 : -0.5));
    double r = (hi - k * kLn2Hi) + (lo - k * kLn2Lo);  // the first difference is exact
    double q = InverseFactorial(13);
    q = q * r + InverseFactorial(12);
    q = q * r + InverseFactorial(11);
    q = q * r + InverseFactorial(10);
    q = q * r + InverseFactorial(9);
    q = q * r + InverseFactorial(8);
    q = q * r + InverseFactorial(7);
    q = q * r + InverseFactorial(6);
    q = q * r + InverseFactorial(5);
    q = q * r + InverseFactorial(4);
    q = q * r + InverseFactorial(3);
    q = q * r + InverseFactorial(2);
    q = q * r + 1.0;
    return (1.0 + r * q) * PowerOfTwo(k);
}

// log a for a positive finite double with at most 24 significant bits (any float), as hi + lo.
double LogCore(double a, double& lo)
{
    U64 bits = Bits(a);
    int e = static_cast<int>(bits >> 52) - 1023;
    double m = FromBits((bits & 0x000FFFFFFFFFFFFFull) | (static_cast<U64>(1023) << 52));
    if (m > kSqrt2) {
        m *= 0.5;
        ++e;
    }
    double f = m - 1.0;   // exact
    double d = 2.0 + f;   // exact: f has at most 25 significant bits
    double s = f / d;
    double pe;
    double p = TwoProduct(s, d, pe);
    double sLo = ((f - p) - pe) / d;  // s + sLo = f / d to about 2^-106
    double z = s * s;
    // 2 atanh(s) = 2s + s z (2/3 + z (2/5 + ...)); |s| < 0.1716, so z^12 / 25 < 2^-70.
    double t = 2.0 / 25;
    t = t * z + 2.0 / 23;
    t = t * z + 2.0 / 21;
    t = t * z + 2.0 / 19;
    t = t * z + 2.0 / 17;
    t = t * z + 2.0 / 15;
    t = t * z + 2.0 / 13;
    t = t * z + 2.0 / 11;
    t = t * z + 2.0 / 9;
    t = t * z + 2.0 / 7;
    t = t * z + 2.0 / 5;
    t = t * z + 2.0 / 3;
    double tail = s * z * t;
    double err;
    double hi = TwoSum(e * kLn2Hi42, 2.0 * s, err);  // both products exact
    double low = err + (e * kLn2Lo42 + (2.0 * sLo + tail));
    double sum = hi + low;
    lo = low - (sum - hi);
    return sum;
}

// a^n for a positive finite a and 2 <= n <= 64, in double-double; the result is rounded once.
double IntegerPower(double a, int n)
{
    int exponent = static_cast<int>(Bits(a) >> 52) - 1023;  // a in [2^exponent, 2^(exponent+1))
    if (exponent * n >= 128) return kInfinity;              // beyond every float
    if ((exponent + 1) * n <= -150) return 0.0;             // below half the smallest float
    double rh = 1.0, rl = 0.0, bh = a, bl = 0.0;
    for (;;) {
        if (n & 1) MultiplyDD(rh, rl, bh, bl, rh, rl);
        n >>= 1;
        if (!n) break;
        MultiplyDD(bh, bl, bh, bl, bh, bl);
    }
    return rh + rl;
}

// --- Trigonometry ------------------------------------------------------------------------------

// |x| for a finite float x above pi/4 in magnitude (given as its bits without the sign):
// |x| = (4j + quadrant) pi/2 + r with |r| <= pi/4.
void ReduceLarge(U32 absBits, double& r, int& quadrant)
{
    U32 m = (absBits & 0x007FFFFF) | 0x00800000;
    int e = static_cast<int>(absBits >> 23) - 150;  // |x| = m 2^e, e >= -24
    // Bits i < e - 1 of 2/pi only add multiples of 4 quarter turns. The window takes the 128
    // bits from bit e - 1 on; in the table bit i sits at 31 + i.
    int start = e - 1 + 31;
    int word = start >> 5, shift = start & 31;
    U32 w[4];
    for (int k = 0; k < 4; ++k)
        w[k] = shift ? (kTwoOverPi[word + k] << shift) | (kTwoOverPi[word + k + 1] >> (32 - shift))
                     : kTwoOverPi[word + k];
    // p = m * window (152 bits, most significant word first); |x| 2/pi = p / 2^126 (mod 4).
    U32 p[5];
    U64 carry = 0;
    for (int k = 3; k >= 0; --k) {
        U64 t = static_cast<U64>(m) * w[k] + carry;
        p[k + 1] = static_cast<U32>(t);
        carry = t >> 32;
    }
    p[0] = static_cast<U32>(carry);
    quadrant = static_cast<int>(p[1] >> 30) & 3;
    U32 f[4] = {p[1] & 0x3FFFFFFF, p[2], p[3], p[4]};  // the fraction, 126 bits
    bool negative = (f[0] & 0x20000000) != 0;        // half a quarter turn or more: round up
    if (negative) {
        quadrant = (quadrant + 1) & 3;
        U64 borrow = 1;  // 2^126 - f = ~f + 1 within 126 bits
        for (int k = 3; k >= 0; --k) {
            U64 t = static_cast<U64>(static_cast<U32>(~f[k])) + borrow;
            f[k] = static_cast<U32>(t);
            borrow = t >> 32;
        }
        f[0] &= 0x3FFFFFFF;
    }
    double fraction = ((static_cast<double>(f[0]) * 0x1p32 + f[1]) * 0x1p32 + f[2]) * 0x1p32 + f[3];
    fraction *= 0x1p-126;
    r = fraction * kPiOver2Hi + fraction * kPiOver2Lo;
    if (negative) r = -r;
}

// x = (4j + quadrant) pi/2 + r, |r| <= pi/4, for a finite float x.
void Reduce(float x, double& r, int& quadrant)
{
    U32 absBits = Bits(x) & 0x7FFFFFFF;
    if (absBits <= 0x3F490FDB) {  // |x| <= pi/4 (as a float)
        r = x;
        quadrant = 0;
        return;
    }
    ReduceLarge(absBits, r, quadrant);
    if (x < 0) {
        r = -r;
        quadrant = (4 - quadrant) & 3;
    }
}

// sin r for |r| <= pi/4: Taylor to r^19 (the next term is below 2^-63 r).
double SinKernel(double r)
{
    double z = r * r;
    double p = -InverseFactorial(19);
    p = p * z + InverseFactorial(17);
    p = p * z - InverseFactorial(15);
    p = p * z + InverseFactorial(13);
    p = p * z - InverseFactorial(11);
    p = p * z + InverseFactorial(9);
    p = p * z - InverseFactorial(7);
    p = p * z + InverseFactorial(5);
    p = p * z - InverseFactorial(3);
    return r + r * z * p;
}

// cos r for |r| <= pi/4: Taylor to r^18.
double CosKernel(double r)
{
    double z = r * r;
    double p = -InverseFactorial(18);
    p = p * z + InverseFactorial(16);
    p = p * z - InverseFactorial(14);
    p = p * z + InverseFactorial(12);
    p = p * z - InverseFactorial(10);
    p = p * z + InverseFactorial(8);
    p = p * z - InverseFactorial(6);
    p = p * z + InverseFactorial(4);
    return 1.0 + (z * z * p - 0.5 * z);
}

// atan x for x >= 0 (infinity included).
double AtanPositive(double x)
{
    bool inverted = x > 1.0;
    double y = inverted ? 1.0 / x : x;
    int i = static_cast<int>(y * 8.0 + 0.5);
    double t = y;
    if (i > 0) {
        double c = i * 0.125;
        t = (y - c) / (1.0 + y * c);  // y - c is exact
    }
    // |t| <= 1/16: Taylor to t^17.
    double z = t * t;
    double p = -1.0 / 17;
    p = p * z + 1.0 / 15;
    p = p * z - 1.0 / 13;
    p = p * z + 1.0 / 11;
    p = p * z - 1.0 / 9;
    p = p * z + 1.0 / 7;
    p = p * z - 1.0 / 5;
    p = p * z + 1.0 / 3;
    double a = t - t * z * p;
    double result = i > 0 ? kAtanHi[i] + (kAtanLo[i] + a) : a;
    if (inverted) result = (kPiOver2Hi - result) + kPiOver2Lo;
    return result;
}

}  // namespace

float Sin(float v)
{
    if ((Bits(v) & 0x7FFFFFFF) >= 0x7F800000) return v - v;  // NaN for infinity and NaN
    if (v == 0) return v;                                    // keeps the sign of zero
    double r;
    int q;
    Reduce(v, r, q);
    double s = (q & 1) ? CosKernel(r) : SinKernel(r);
    return static_cast<float>(q & 2 ? -s : s);
}

float Cos(float v)
{
    if ((Bits(v) & 0x7FFFFFFF) >= 0x7F800000) return v - v;
    double r;
    int q;
    Reduce(v, r, q);
    double c = (q & 1) ? SinKernel(r) : CosKernel(r);
    return static_cast<float>((q == 1 || q == 2) ? -c : c);
}

float Tan(float v)
{
    if ((Bits(v) & 0x7FFFFFFF) >= 0x7F800000) return v - v;
    if (v == 0) return v;
    double r;
    int q;
    Reduce(v, r, q);
    double s = SinKernel(r), c = CosKernel(r);
    return static_cast<float>((q & 1) ? -c / s : s / c);
}

float Atan(float v)
{
    if (v != v) return v;
    double a = AtanPositive(std::fabs(static_cast<double>(v)));
    return static_cast<float>(v < 0 || (v == 0 && std::signbit(v)) ? -a : a);
}

float Asin(float v)
{
    if (!(v > -1.0f && v < 1.0f)) return kNaN;
    double x = v;
    double z = x / std::sqrt((1.0 - x) * (1.0 + x));
    double a = AtanPositive(std::fabs(z));
    return static_cast<float>(std::signbit(v) ? -a : a);
}

float Acos(float v)
{
    if (!(v > -1.0f && v < 1.0f)) return kNaN;
    double x = v;
    return static_cast<float>(2.0 * AtanPositive(std::sqrt((1.0 - x) / (1.0 + x))));
}

float Exp(float v)
{
    if (v != v) return v;
    if (v > 100.0f) return kInfinity;
    if (v < -120.0f) return 0.0f;
    return static_cast<float>(ExpCore(v, 0.0));
}

float Log(float v)
{
    if (v != v) return v;
    if (v < 0) return kNaN;
    if (v == 0) return -kInfinity;
    if (v == kInfinity) return kInfinity;
    double lo;
    double hi = LogCore(v, lo);
    return static_cast<float>(hi + lo);
}

float Pow(float a, float b)
{
    if (b == 0) return 1.0f;
    if (a == 1.0f) return 1.0f;
    if (a != a || b != b) return a + b;
    float absB = std::fabs(b);
    if (absB == kInfinity) {
        float absA = std::fabs(a);
        if (absA == 1.0f) return 1.0f;
        return (absA < 1.0f) == (b > 0) ? 0.0f : kInfinity;
    }
    bool isInteger = true, isOdd = false;
    if (absB < 16777216.0f) {  // at and above 2^24 every float is an even integer
        int n = static_cast<int>(b);
        isInteger = static_cast<float>(n) == b;
        isOdd = isInteger && (n & 1);
    }
    if (std::fabs(a) == kInfinity) {
        if (a > 0) return b > 0 ? kInfinity : 0.0f;
        if (isOdd) return b > 0 ? -kInfinity : -0.0f;
        return b > 0 ? kInfinity : 0.0f;
    }
    if (a == 0) {
        if (b < 0) return isOdd ? std::copysign(kInfinity, a) : kInfinity;
        return isOdd ? a : 0.0f;
    }
    bool negate = false;
    if (a < 0) {
        if (!isInteger) return kNaN;
        negate = isOdd;
        a = -a;
    }
    double result;
    if (b == 1.0f) {
        result = a;
    } else if (isInteger && b >= 2.0f && b <= 64.0f) {
        result = IntegerPower(a, static_cast<int>(b));
    } else {
        double lo;
        double hi = LogCore(a, lo);
        double pe;
        double p = TwoProduct(b, hi, pe);
        double yLo = pe + b * lo;
        double y = p + yLo;
        yLo -= y - p;
        if (y > 100.0) result = kInfinity;
        else if (y < -120.0) result = 0.0;
        else result = ExpCore(y, yLo);
    }
    return static_cast<float>(negate ? -result : result);
}

}  // namespace tc::formula
