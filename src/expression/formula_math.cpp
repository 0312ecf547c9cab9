// How the functions are computed (all arithmetic in double precision, round to nearest):
//
// - sin, cos, tan: arguments up to pi/4 are used as they are; below 4096 they are reduced by
//   k pi/2 in three parts (Cody and Waite; every product exact). Larger ones are reduced by the
//   integer method: the float is an integer M (24 bits) times 2^E, and M times a 128-bit window
//   of the bits of 2/pi, taken from the place that E selects, gives the quadrant and the
//   fraction of a quarter turn exactly enough for any float, however large (the bits before the
//   window only add whole turns). The reduced angle r, |r| <= pi/4, goes through Taylor
//   polynomials whose truncation error is below 2^-60.
// - atan: 1/x above 1, then the nearest c = i/8 and atan(x) = atan(c) + atan((x-c)/(1+xc)), with
//   atan(c) stored as two doubles and a Taylor polynomial on |t| < 1/16. asin and acos go
//   through atan: asin v = atan(v / sqrt((1-v)(1+v))), acos v = 2 atan(sqrt((1-v)/(1+v))).
// - log: a = 2^e m, m times a table value r_i near 1/m is 1 + z exactly with |z| < 2^-7, and
//   log a = e log 2 - log r_i + log(1 + z), summed as a double-double.
// - exp: e^(h+l) = 2^(k/32) e^r with r = h + l - k log 2 / 32 (in two parts, so the product is
//   exact), 2^(j/32) from a table of double-doubles, e^r from its Taylor series to degree 6.
// - pow: e^(b log a) with log a and the product as double-doubles; b = 2, 3, 4 and 1/2 as
//   products and a square root rounded once; other integer exponents up to 64 by repeated
//   double-double multiplication, so that exact results (4097^2 = 16785409, a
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

// log 2 in two parts; the first has 42 significant bits (exact times any float exponent).
constexpr double kLn2Hi42 = 0x1.62e42fefa3800p-1;
constexpr double kLn2Lo42 = 0x1.ef35793c76730p-45;
constexpr double kPiOver2Hi = 0x1.921fb54442d18p+0;
constexpr double kPiOver2Lo = 0x1.1a62633145c07p-54;

// 2^(j/32) for j = 0..31 as two doubles each.
constexpr double kExp2Table[32][2] = {
    {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54},
};
// log 2 / 32 in two parts (k * kLn2Over32Hi is exact for |k| < 2^13), and 32 / log 2.
constexpr double kLn2Over32Hi = 0x1.62e42fefa2000p-6;
constexpr double kLn2Over32Lo = 0x1.9ef35793c7673p-46;
constexpr double k32OverLn2 = 0x1.71547652b82fep+5;

// For the logarithm: r_i (24 bits) near 1/c_i with c_i = 1 + (i + 1/2)/128 (2/c_i from i = 53
// on, where the mantissa is halved; r_0 = 1), and -log r_i as two doubles.
struct LogEntry {
    double r, minusLogHi, minusLogLo;
};
constexpr LogEntry kLogTable[128] = {
    {0x1.0000000000000p+0, 0x0.0p+0, 0x0.0p+0},
    {0x1.fa11ca0000000p-1, 0x1.7dc49e7810addp-7, 0x1.8494a240c11b8p-61},
    {0x1.f6310a0000000p-1, 0x1.3cea5df46a5c8p-6, -0x1.765a22a70ef09p-61},
    {0x1.f25f640000000p-1, 0x1.b9fc0afaf91a1p-6, 0x1.ea334206f1a7fp-65},
    {0x1.ee9c800000000p-1, 0x1.1b0d90923d990p-5, -0x1.e9ae9df101997p-60},
    {0x1.eae8080000000p-1, 0x1.58a5b57c8e4dcp-5, 0x1.c6a8e74f1fcffp-61},
    {0x1.e741aa0000000p-1, 0x1.95c836cc8e3f4p-5, 0x1.e683b0fa78541p-61},
    {0x1.e3a9180000000p-1, 0x1.d276b22db0b5dp-5, -0x1.7870f0ef4ab4bp-59},
    {0x1.e01e020000000p-1, 0x1.075982498e472p-4, -0x1.fb25acff68f9dp-59},
    {0x1.dca01e0000000p-1, 0x1.253f6120a1419p-4, -0x1.8a1259e302f7ap-58},
    {0x1.d92f220000000p-1, 0x1.42edcd9a646f2p-4, -0x1.5f1582feaf49bp-58},
    {0x1.d5cac80000000p-1, 0x1.60658ad3750c4p-4, -0x1.188458ebcc614p-58},
    {0x1.d272ca0000000p-1, 0x1.7da76907b12cfp-4, -0x1.73b7eff915a12p-60},
    {0x1.cf26e60000000p-1, 0x1.9ab42252033afp-4, -0x1.c99e337dce8bep-63},
    {0x1.cbe6da0000000p-1, 0x1.b78c7d2b0edb1p-4, -0x1.fcf0f47751aabp-58},
    {0x1.c8b2660000000p-1, 0x1.d4313a96cb361p-4, 0x1.4b0dd7773d0fep-58},
    {0x1.c5894e0000000p-1, 0x1.f0a30391162cap-4, -0x1.80d0c48b83f68p-62},
    {0x1.c26b540000000p-1, 0x1.06714f3ca5972p-3, -0x1.4e7379db88c08p-59},
    {0x1.bf583e0000000p-1, 0x1.14785c6e742bep-3, -0x1.4477d42daf5b9p-57},
    {0x1.bc4fd60000000p-1, 0x1.2266f328a5acep-3, 0x1.e47c0717be8bbp-61},
    {0x1.b951e20000000p-1, 0x1.303d74c647fddp-3, 0x1.6b5199274c898p-57},
    {0x1.b65e2e0000000p-1, 0x1.3dfc2c26cc62bp-3, -0x1.93a8d9e3256b5p-62},
    {0x1.b374840000000p-1, 0x1.4ba37269a55f0p-3, -0x1.f367d96839876p-57},
    {0x1.b094b40000000p-1, 0x1.5933896982097p-3, 0x1.7116d231c3f5dp-57},
    {0x1.adbe880000000p-1, 0x1.66acd4072ad51p-3, -0x1.d201c9c47fc0fp-59},
    {0x1.aaf1d20000000p-1, 0x1.740f93fc037bap-3, 0x1.dfce1e9130fd3p-57},
    {0x1.a82e660000000p-1, 0x1.815c059c357ffp-3, -0x1.89e4bbf1dee80p-58},
    {0x1.a574100000000p-1, 0x1.8e92902886d46p-3, -0x1.169d814e56763p-57},
    {0x1.a2c2a80000000p-1, 0x1.9bb36547dfb89p-3, -0x1.8a1c998d17394p-61},
    {0x1.a01a020000000p-1, 0x1.a8becdf082f1cp-3, 0x1.493c82b98db76p-58},
    {0x1.9d79f20000000p-1, 0x1.b5b51740fb5abp-3, 0x1.f327f7825570fp-57},
    {0x1.9ae24e0000000p-1, 0x1.c2968890c18cbp-3, -0x1.6f6c364d84555p-64},
    {0x1.9852f00000000p-1, 0x1.cf6359209c5eep-3, 0x1.639a216c061e3p-57},
    {0x1.95cbb00000000p-1, 0x1.dc1bcdcabec8bp-3, 0x1.c34c632d8b75fp-57},
    {0x1.934c680000000p-1, 0x1.e8c0250aa5a60p-3, -0x1.2e03a39ca7345p-59},
    {0x1.90d4f20000000p-1, 0x1.f550a0ecb7b4bp-3, -0x1.5057e10ede540p-64},
    {0x1.8e65280000000p-1, 0x1.00e6c38ad501ep-2, 0x1.88d52b24cad58p-58},
    {0x1.8bfce80000000p-1, 0x1.071b860cd590dp-2, 0x1.f1707f98133d5p-58},
    {0x1.899c100000000p-1, 0x1.0d46b3d9ab750p-2, 0x1.a1f63b293b43ap-56},
    {0x1.87427c0000000p-1, 0x1.13686fa13a8b1p-2, -0x1.0a675a9140c2cp-58},
    {0x1.84f00c0000000p-1, 0x1.1980d34542370p-2, -0x1.10c2e4dad040fp-56},
    {0x1.82a4a00000000p-1, 0x1.1f8ffa248a2f3p-2, -0x1.49fdf99b6f5b1p-56},
    {0x1.8060180000000p-1, 0x1.2596011df763ap-2, -0x1.deed8ae041291p-59},
    {0x1.7e22560000000p-1, 0x1.2b93013789d31p-2, -0x1.64eb73873ef99p-56},
    {0x1.7beb3a0000000p-1, 0x1.31871a4144190p-2, -0x1.7135ba3e86ad9p-57},
    {0x1.79baa60000000p-1, 0x1.37726827fd863p-2, -0x1.6c589289f1453p-57},
    {0x1.7790820000000p-1, 0x1.3d54f7e81f71cp-2, -0x1.bea6701908e51p-56},
    {0x1.756cac0000000p-1, 0x1.432ef2f84e814p-2, -0x1.bc98b83e79d6fp-59},
    {0x1.734f0c0000000p-1, 0x1.490068ec009d2p-2, 0x1.c201e6ee8196ap-56},
    {0x1.7137860000000p-1, 0x1.4ec9758200275p-2, -0x1.7450d828f6d1ap-57},
    {0x1.6f26020000000p-1, 0x1.548a2aa6dd268p-2, -0x1.a89d025e1c2ffp-57},
    {0x1.6d1a620000000p-1, 0x1.5a42ac334cfe4p-2, 0x1.b38694373d63fp-57},
    {0x1.6b14900000000p-1, 0x1.5ff308ea793dbp-2, -0x1.7c60de1bc6f0bp-57},
    {0x1.6914740000000p+0, -0x1.602d09a7091eap-2, -0x1.12edc8315e6bbp-59},
    {0x1.6719f40000000p+0, -0x1.5a8caf83edf9bp-2, 0x1.dbb0a7f5b7836p-56},
    {0x1.6524f80000000p+0, -0x1.54f430c7be1a7p-2, 0x1.659fb9add722fp-57},
    {0x1.63356c0000000p+0, -0x1.4f638013a980cp-2, -0x1.a9a690bbcc2c5p-59},
    {0x1.614b360000000p+0, -0x1.49da7dbfcc41ap-2, -0x1.92cdaaef39fddp-56},
    {0x1.5f66440000000p+0, -0x1.4459202d39f3fp-2, -0x1.a2edbb1647005p-56},
    {0x1.5d867c0000000p+0, -0x1.3edf45841683dp-2, -0x1.61d6805503b2ep-56},
    {0x1.5babcc0000000p+0, -0x1.396ce231bbf51p-2, -0x1.b4ea63072b644p-57},
    {0x1.59d6200000000p+0, -0x1.3401e3eaecb92p-2, 0x1.e6aaa4dce4fd4p-57},
    {0x1.5805600000000p+0, -0x1.2e9e2b8e12286p-2, 0x1.e7dae5d9d17bep-58},
    {0x1.56397c0000000p+0, -0x1.2941b0b986b7ap-2, 0x1.44b72f6c32ba5p-56},
    {0x1.54725e0000000p+0, -0x1.23ec584deba46p-2, 0x1.69914b323a107p-57},
    {0x1.52aff60000000p+0, -0x1.1e9e183c899eep-2, -0x1.82b0fa819e349p-58},
    {0x1.50f22e0000000p+0, -0x1.1956d385bc2fap-2, -0x1.271d68d22dc07p-56},
    {0x1.4f38f60000000p+0, -0x1.14167e6767782p-2, -0x1.a3024d732193fp-56},
    {0x1.4d843c0000000p+0, -0x1.0edd064378081p-2, 0x1.2b5a4f75aeadap-56},
    {0x1.4bd3ee0000000p+0, -0x1.09aa57a26c6d4p-2, 0x1.029e8c9cfbeacp-56},
    {0x1.4a27fa0000000p+0, -0x1.047e5e31e83aap-2, -0x1.000d0a1e6cfc0p-57},
    {0x1.4880520000000p+0, -0x1.feb22276a07ccp-3, -0x1.a7de006adaa19p-57},
    {0x1.46dce40000000p+0, -0x1.f474b5c4df214p-3, -0x1.40e3058e4f930p-60},
    {0x1.453d9e0000000p+0, -0x1.ea4448d84aaf3p-3, -0x1.63c6e5e4c4a36p-57},
    {0x1.43a2740000000p+0, -0x1.e020d27235a90p-3, -0x1.fb529131e139ap-57},
    {0x1.420b520000000p+0, -0x1.d60a15710350ep-3, -0x1.3c40ecfb308e3p-58},
    {0x1.40782e0000000p+0, -0x1.cc001295b3c2fp-3, 0x1.2d2e64f67d3d6p-57},
    {0x1.3ee8f40000000p+0, -0x1.c20289a17f9b3p-3, -0x1.6d1aa31edfb45p-57},
    {0x1.3d5d9a0000000p+0, -0x1.b81178d3823b1p-3, 0x1.7ce1f12bb0ebcp-57},
    {0x1.3bd60e0000000p+0, -0x1.ae2ca9be72bcdp-3, 0x1.45a34ee98423fp-57},
    {0x1.3a52440000000p+0, -0x1.a4540b3e6aafcp-3, 0x1.28df6f14320e7p-58},
    {0x1.38d22e0000000p+0, -0x1.9a877e06baa1ep-3, 0x1.9207531a8a38bp-59},
    {0x1.3755be0000000p+0, -0x1.90c6e177cbcb7p-3, -0x1.b112d8651d7f3p-59},
    {0x1.35dce60000000p+0, -0x1.8712139d0e994p-3, -0x1.bd85f35f3d7f5p-57},
    {0x1.34679a0000000p+0, -0x1.7d68fe72f5ab3p-3, -0x1.5be80a20c7057p-57},
    {0x1.32f5ce0000000p+0, -0x1.73cb8adcfd12dp-3, -0x1.84e5c59ceb9c0p-57},
    {0x1.3187760000000p+0, -0x1.6a39a0a3bd37bp-3, 0x1.aacccb728d6b2p-57},
    {0x1.301c820000000p+0, -0x1.60b30b8309461p-3, -0x1.316ccf0cb73cdp-57},
    {0x1.2eb4ea0000000p+0, -0x1.5737cbb818cddp-3, 0x1.89b28f2355c72p-57},
    {0x1.2d50a00000000p+0, -0x1.4dc7b817bc1c7p-3, -0x1.6d82b87518f61p-57},
    {0x1.2bef980000000p+0, -0x1.4462b3bc9b3b6p-3, -0x1.3eb19007120d3p-57},
    {0x1.2a91ca0000000p+0, -0x1.3b08bc0d7f28ap-3, 0x1.f5c9d7d45cf8dp-58},
    {0x1.2937260000000p+0, -0x1.31b996aba4f81p-3, -0x1.84c74c26f6eebp-57},
    {0x1.27dfa40000000p+0, -0x1.28753ef11ab9ap-3, -0x1.f86b30d15ccbbp-57},
    {0x1.268b380000000p+0, -0x1.1f3b93bf25d3fp-3, -0x1.9164f985780d5p-58},
    {0x1.2539d80000000p+0, -0x1.160c80c4b27b0p-3, -0x1.42a900b31295bp-57},
    {0x1.23eb7a0000000p+0, -0x1.0ce7f0c4cc27dp-3, -0x1.8dd6138866b88p-57},
    {0x1.22a0120000000p+0, -0x1.03cdbf7d1ec0cp-3, 0x1.f1d2c8b30d9b8p-61},
    {0x1.2157980000000p+0, -0x1.f57bc799005dbp-4, 0x1.b361575007a38p-58},
    {0x1.2012020000000p+0, -0x1.e3708b530482ep-4, 0x1.60c9cb56f4ba4p-60},
    {0x1.1ecf440000000p+0, -0x1.d1797ba21935fp-4, -0x1.46d7c186c013ap-58},
    {0x1.1d8f560000000p+0, -0x1.bf9680f9fc9fcp-4, -0x1.b8d7724de6ee0p-61},
    {0x1.1c52300000000p+0, -0x1.adc78265aea86p-4, -0x1.6fb1ee5d321f4p-59},
    {0x1.1b17c60000000p+0, -0x1.9c0c2ba4d252ep-4, -0x1.ab85d2f52749dp-58},
    {0x1.19e0120000000p+0, -0x1.8a647d391dc19p-4, -0x1.20be7db33464ep-58},
    {0x1.18ab080000000p+0, -0x1.78d01f23d82cep-4, -0x1.1794b0e70c647p-59},
    {0x1.1778a20000000p+0, -0x1.674f0ee365a66p-4, 0x1.4ccd763dd2594p-58},
    {0x1.1648d60000000p+0, -0x1.55e10e20e0324p-4, -0x1.2807057d9d5acp-58},
    {0x1.151b9a0000000p+0, -0x1.4485dc8dbdfa6p-4, -0x1.e9a3457d2d1b8p-58},
    {0x1.13f0e80000000p+0, -0x1.333d734183f00p-4, -0x1.892a635ea15dcp-58},
    {0x1.12c8b80000000p+0, -0x1.2207ac8785473p-4, 0x1.d81ffdaab4b92p-59},
    {0x1.11a3020000000p+0, -0x1.10e4612cae81fp-4, 0x1.3508bb009e147p-61},
    {0x1.107fbc0000000p+0, -0x1.ffa694dab92fdp-5, -0x1.13070c1be888fp-62},
    {0x1.0f5ee00000000p+0, -0x1.dda8b7c67ee35p-5, -0x1.4e6cad449a15cp-59},
    {0x1.0e40660000000p+0, -0x1.bbced3a68f3bdp-5, -0x1.eee84097532f6p-59},
    {0x1.0d24460000000p+0, -0x1.9a188df73de25p-5, 0x1.59d680ba78807p-61},
    {0x1.0c0a780000000p+0, -0x1.7885892357793p-5, -0x1.a5ef60dabcdbap-59},
    {0x1.0af2f80000000p+0, -0x1.5715df403ce3fp-5, -0x1.5103600213f73p-59},
    {0x1.09ddba0000000p+0, -0x1.35c8b2ca13042p-5, 0x1.d9085d1ce7fbcp-59},
    {0x1.08cabc0000000p+0, -0x1.149e5680059fap-5, 0x1.934388bf4acb8p-61},
    {0x1.07b9f20000000p+0, -0x1.e72bccc13cd9fp-6, -0x1.db665acb49c07p-61},
    {0x1.06ab5a0000000p+0, -0x1.a55f624c5c427p-6, -0x1.f306a56bda5b1p-60},
    {0x1.059eea0000000p+0, -0x1.63d615c690bd6p-6, 0x1.a0ed4d3ca1f1fp-60},
    {0x1.04949c0000000p+0, -0x1.228f827ea2d0ep-6, 0x1.06bfe19fe49f7p-60},
    {0x1.038c6c0000000p+0, -0x1.c3177b4c75deep-7, 0x1.7f38df42be44ep-62},
    {0x1.0286500000000p+0, -0x1.4192bb96832bfp-7, 0x1.c55162cf66d18p-61},
    {0x1.0182440000000p+0, -0x1.8121bb458686fp-8, 0x1.1f479ca8f73b5p-64},
    {0x1.0080400000000p+0, -0x1.003fd55d5885ep-9, 0x1.8f993666949d8p-65},
};

// pi/2 in three parts of 40, 40 and 53 bits, and 2/pi (medium-size trigonometric arguments).
constexpr double kPiOver2Part1 = 0x1.921fb54442000p+0;
constexpr double kPiOver2Part2 = 0x1.a308d31318000p-41;
constexpr double kPiOver2Part3 = 0x1.8a2e03707344ap-81;
constexpr double kTwoOverPiDouble = 0x1.45f306dc9c883p-1;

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

// e^(hi + lo), |lo| at most a few units in the last place of hi, -120 <= hi <= 100:
// 2^(k/32) from the table times e^r, |r| <= log 2 / 64, from its Taylor series to degree 6.
double ExpCore(double hi, double lo)
{
    double kd = hi * k32OverLn2;
    int k = static_cast<int>(kd + (kd >= 0 ? 0.5 : -0.5));
    double r = (hi - k * kLn2Over32Hi) + (lo - k * kLn2Over32Lo);  // the first difference is exact
    double r2 = r * r;
    double p = r + r2 * (0.5 + r * InverseFactorial(3)) +
               (r2 * r2) * ((InverseFactorial(4) + r * InverseFactorial(5)) + r2 * InverseFactorial(6));  // e^r - 1
    const double* t = kExp2Table[k & 31];
    return (t[0] + (t[0] * p + t[1])) * PowerOfTwo(k >> 5);
}

// log a for a positive finite double with at most 24 significant bits (any float), as hi + lo:
// a = 2^e m, m r_i = 1 + z exactly (|z| < 2^-7), log a = e log 2 - log r_i + log(1 + z).
double LogCore(double a, double& lo)
{
    U64 bits = Bits(a);
    int e = static_cast<int>(bits >> 52) - 1023;
    int i = static_cast<int>(bits >> 45) & 127;
    double m = FromBits((bits & 0x000FFFFFFFFFFFFFull) | (static_cast<U64>(1023) << 52));
    if (i >= 53) {  // m in [1.414, 2): use m/2, so that log m/2 is small near a = 1 from below
        m *= 0.5;
        ++e;
    }
    const LogEntry& entry = kLogTable[i];
    double z = m * entry.r - 1.0;  // exact: 24 by 24 bits, then within a factor 2 of 1
    // log(1 + z) - z = -z^2/2 + z^3/3 - ... - z^8/8 + z^9/9 (the next term is below 2^-63 z).
    double z2 = z * z;
    double tail = z2 * ((-0.5 + z * (1.0 / 3)) + z2 * (-0.25 + z * 0.2) +
                        (z2 * z2) * ((-1.0 / 6 + z * (1.0 / 7)) + z2 * (-0.125 + z * (1.0 / 9))));
    double err1, err2;
    double hi = TwoSum(e * kLn2Hi42, entry.minusLogHi, err1);  // e * kLn2Hi42 is exact
    hi = TwoSum(hi, z, err2);
    double low = (err1 + err2) + ((e * kLn2Lo42 + entry.minusLogLo) + tail);
    double sum = hi + low;
    lo = low - (sum - hi);
    return sum;
}

// a^n for a positive finite a and 5 <= n <= 64, in double-double; the result is rounded once.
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
    if (absBits < 0x45800000) {  // |x| < 4096: k < 2^12, so k times each part of pi/2 is exact
        double kd = static_cast<double>(x) * kTwoOverPiDouble;
        int k = static_cast<int>(kd + (kd >= 0 ? 0.5 : -0.5));
        r = ((x - k * kPiOver2Part1) - k * kPiOver2Part2) - k * kPiOver2Part3;  // the first is exact
        quadrant = k & 3;
        return;
    }
    ReduceLarge(absBits, r, quadrant);
    if (x < 0) {
        r = -r;
        quadrant = (4 - quadrant) & 3;
    }
}

// sin r for |r| <= pi/4: Taylor to r^19 (the next term is below 2^-63 r), in two halves that
// the processor evaluates side by side.
double SinKernel(double r)
{
    double z = r * r;
    double z2 = z * z;
    double z4 = z2 * z2;
    double low = (-InverseFactorial(3) + z * InverseFactorial(5)) + z2 * (-InverseFactorial(7) + z * InverseFactorial(9));
    double high = (-InverseFactorial(11) + z * InverseFactorial(13)) + z2 * (-InverseFactorial(15) + z * InverseFactorial(17)) -
                  z4 * InverseFactorial(19);
    return r + (r * z) * (low + z4 * high);
}

// cos r for |r| <= pi/4: Taylor to r^18.
double CosKernel(double r)
{
    double z = r * r;
    double z2 = z * z;
    double z4 = z2 * z2;
    double low = (InverseFactorial(4) - z * InverseFactorial(6)) + z2 * (InverseFactorial(8) - z * InverseFactorial(10));
    double high = (InverseFactorial(12) - z * InverseFactorial(14)) + z2 * (InverseFactorial(16) - z * InverseFactorial(18));
    return 1.0 + (z2 * (low + z4 * high) - 0.5 * z);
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
    // Small integer powers hold for every a (zeros, infinities and NaN included) and come out
    // rounded once: a^2 is exact in double precision, so are the products that make a^3, a^4.
    if (b == 2.0f) return static_cast<float>(static_cast<double>(a) * a);
    if (b == 3.0f) return static_cast<float>(static_cast<double>(a) * a * a);
    if (b == 4.0f) {
        double square = static_cast<double>(a) * a;
        return static_cast<float>(square * square);
    }
    if (b == 1.0f) return a;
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
    if (b == 0.5f) {
        result = std::sqrt(static_cast<double>(a));  // a > 0 here: the same value, correctly rounded
    } else if (isInteger && b >= 5.0f && b <= 64.0f) {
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
