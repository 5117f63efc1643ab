// The fuzz targets' own checks: a failed one ends the run at once, so that
// libFuzzer keeps the input and the replay test fails on it.
#ifndef TESTS_FUZZ_FUZZ_CHECK_H
#define TESTS_FUZZ_FUZZ_CHECK_H

#include <stdio.h>
#include <stdlib.h>

#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);       \
            abort();                                                                            \
        }                                                                                       \
    } while (0)

#endif
