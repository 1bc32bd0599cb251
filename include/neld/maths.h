/* The exported elementary functions and their constants table. */
#ifndef NELD_MATHS_H
#define NELD_MATHS_H

#include "neld/types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { NeldInitCount = 33 };

/* XYZ-to-RGB matrix (0-8), exponential numerator (9-11) and denominator (12-15), a zero (16),
 * ln k for k = 1 to 16 (17-32). */
NELD_EXPORT extern const double NeldInit[NeldInitCount];

/* coef[0] x^N + ... + coef[N], by Horner's rule. */
NELD_EXPORT double polevl(double x, const double* coef, int32_t n);
NELD_EXPORT double EXP_NEW(double x);
/* Natural logarithm of |x|. */
NELD_EXPORT double LOG(double x);
NELD_EXPORT double POW_NEW(double x, double y);

#ifdef __cplusplus
}
#endif

#endif
