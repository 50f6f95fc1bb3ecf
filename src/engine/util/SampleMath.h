#pragma once

// Small numeric shortcuts used on sample values.

namespace tw {

// a for t <= 0, b for t >= 1, else a + t * (b - a).
float DiffBlend(float a, float b, float t);

// 2 to the power |x| from digit tables: the units digit (tens and above are
// dropped) and the first four decimals each pick one factor; for x < 0 the
// result is 1 divided by that product.
float Pow2(float x);

// rand() / 2147483647.0: a value from 0 to 1.
double dRand();

// The classic fast inverse square root approximation (one Newton step).
float Q_rsqrt(float x);

} // namespace tw
