// The mathematics of the formula evaluator: the functions a formula can call and the power
// operator, on single-precision arguments, each result rounded once to single precision.
//
// These do not call the C run-time's sin, pow, ... : every C library computes them a little
// differently (and the x87 ones follow the FPU's precision setting, which Direct3D changes),
// and a stored formula must give the same picture on every machine. Each function here is
// computed in double precision (double-double where the error would otherwise grow: the
// logarithm under pow, the integer powers) with an error far below half a unit of the single-
// precision result, and then rounded once, so the result is the correctly rounded value of the
// exact function in all but a vanishing number of cases, and bit for bit the same on every
// target. The files of this folder are compiled with SSE2 arithmetic and without contraction on
// every target (see CMakeLists.txt), which is what makes "the same" hold.
#pragma once

namespace tc::formula {

float Sin(float v);
float Cos(float v);
float Tan(float v);    // the plain tangent; the formula's domain rule is applied by the caller
float Asin(float v);   // for -1 < v < 1
float Acos(float v);   // for -1 < v < 1
float Atan(float v);
float Exp(float v);
float Log(float v);    // natural logarithm, for v > 0
float Pow(float base, float exponent);  // C99's pow, special cases included

}  // namespace tc::formula
